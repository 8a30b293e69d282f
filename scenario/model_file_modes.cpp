// The model's judgement of the modes of the files that hold messages and
// sessions: a spool or a cache that a run creates has mode 0600, as far as
// the run's umask lets it (kez asks for 0600 as it creates the file; the
// umask can only clear bits), and a spool's log and shared memory that a run
// creates take the spool's mode. Files that lay there before keep theirs:
// they are not judged.
#include <charconv>

#include "scenario/model.hpp"

namespace scenario {
namespace {

constexpr unsigned k_private_mode = 0600;
constexpr std::string_view k_spool_name = "/spool.db";
constexpr std::string_view k_spool_companions[] = {"-wal", "-shm"};

std::string octal(unsigned bits) {
  char digits[8] = {};
  const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, bits, 8);
  return "0" + std::string(digits, written.ptr);
}

// The spool that `entry` is the log or shared memory of; empty when it is
// none's.
std::string companion_of(std::string_view entry) {
  for (const std::string_view suffix : k_spool_companions) {
    if (entry.ends_with(suffix) &&
        entry.substr(0, entry.size() - suffix.size()).ends_with(k_spool_name)) {
      return std::string(entry.substr(0, entry.size() - suffix.size()));
    }
  }
  return {};
}

}  // namespace

Verdict ContractModel::files_made_private(const RunEvidence& run) {
  const std::map<std::string, unsigned>& modes = run.output.file_modes;
  for (const auto& [entry, bits] : modes) {
    if (run.before.contains(entry)) continue;
    const std::string spool = companion_of(entry);
    if (!spool.empty()) {
      const auto of_spool = modes.find(spool);
      if (of_spool == modes.end() || bits == of_spool->second) continue;
      return Disagreement{"a spool's log and shared memory take the spool's mode",
                          "the run created " + entry + ", which should take the mode of " + spool +
                              ", " + octal(of_spool->second),
                          "it has mode " + octal(bits)};
    }
    const bool private_file = entry.ends_with(k_spool_name) || entry == k_cache_entry;
    const unsigned expected = k_private_mode & ~run.output.umask;
    if (!private_file || bits == expected) continue;
    return Disagreement{"kez creates spools and the cache with mode 0600",
                        "the run created " + entry + ", which should have mode " + octal(expected) +
                            " (0600 as a umask of " + octal(run.output.umask) + " lets it)",
                        "it has mode " + octal(bits)};
  }
  return std::nullopt;
}

}  // namespace scenario

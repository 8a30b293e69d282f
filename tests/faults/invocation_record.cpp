/*
 * Turns an InvocationRecord into a single CBOR map and back. save_record builds the map with the
 * `_value` helpers, and load_record takes it apart with their `_of` counterparts, so the two
 * helpers of a pair must agree on layout and the two functions on key names. A mismatch, like a
 * damaged file, surfaces as a JSON exception, which load_record rethrows with the file's name.
 * load_records applies load_record to a directory and sorts the result. The environment queries
 * work on the raw "NAME=VALUE" entries and share one matching rule.
 */
#include "tests/faults/invocation_record.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace faults {

namespace {

using nlohmann::json;

// Bytes travel as CBOR byte strings: stdin, outputs and files need not be
// UTF-8, which a JSON text string would insist on.
json bytes_value(std::string_view bytes) {
  return json::binary(json::binary_t::container_type(bytes.begin(), bytes.end()));
}

// get_binary throws when the value is of another type, so a text string where bytes belong is
// refused rather than converted.
std::string bytes_of(const json& value) {
  const auto& binary = value.get_binary();
  return std::string(binary.begin(), binary.end());
}

// An object keyed by path. The kind is stored as its enumerator's number, so renumbering the
// enumerators would change what already written records mean.
json tree_value(const testkit::FileTree& tree) {
  json entries = json::object();
  for (const auto& [path, entry] : tree) {
    entries[path] = {{"kind", static_cast<int>(entry.kind)}, {"bytes", bytes_value(entry.bytes)}};
  }
  return entries;
}

testkit::FileTree tree_of(const json& value) {
  testkit::FileTree tree;
  for (const auto& [path, entry] : value.items()) {
    tree.emplace(
        path, testkit::TreeEntry{static_cast<testkit::TreeEntry::Kind>(entry.at("kind").get<int>()),
                                 bytes_of(entry.at("bytes"))});
  }
  return tree;
}

json spools_value(const std::map<std::string, std::vector<testkit::SpoolRow>>& spools) {
  json value = json::object();
  for (const auto& [path, spool] : spools) {
    json rows = json::array();
    for (const testkit::SpoolRow& row : spool) {
      // The braces make one nested array of six columns: id at 0, from_id at 1, body at 2, then
      // created_at, ttl_seconds and delivered at 5. Nothing in the record names them, so spools_of
      // must read them in this same order.
      rows.push_back({row.id, bytes_value(row.from_id), bytes_value(row.body), row.created_at,
                      row.ttl_seconds, row.delivered});
    }
    value[path] = std::move(rows);
  }
  return value;
}

std::map<std::string, std::vector<testkit::SpoolRow>> spools_of(const json& value) {
  std::map<std::string, std::vector<testkit::SpoolRow>> spools;
  for (const auto& [path, spool] : value.items()) {
    std::vector<testkit::SpoolRow> rows;
    for (const json& row : spool) {
      // Positional twice over: the index picks the column that spools_value wrote, and the place
      // in the braces picks the SpoolRow member.
      rows.push_back(testkit::SpoolRow{row.at(0).get<std::int64_t>(), bytes_of(row.at(1)),
                                       bytes_of(row.at(2)), row.at(3).get<std::int64_t>(),
                                       row.at(4).get<std::int64_t>(),
                                       row.at(5).get<std::int64_t>()});
    }
    spools.emplace(path, std::move(rows));
  }
  return spools;
}

json strings_value(const std::vector<std::string>& strings) {
  json value = json::array();
  for (const std::string& text : strings) value.push_back(bytes_value(text));
  return value;
}

std::vector<std::string> strings_of(const json& value) {
  std::vector<std::string> strings;
  for (const json& item : value) strings.push_back(bytes_of(item));
  return strings;
}

// The '=' must come right after the name: for "HOME", the entry "HOMER=x" has 'R' at index 4 and
// does not match, while "HOME=" does. The size test comes first so that the index stays inside the
// entry.
bool names_variable(std::string_view entry, std::string_view name) {
  return entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=';
}

}  // namespace

std::optional<std::string> InvocationRecord::environment_value(std::string_view name) const {
  for (const std::string& entry : environment) {
    // Skips the name and its '=': "HOME=/a" gives substr(5), "/a". "HOME=" gives an empty string,
    // which keeps a variable set to nothing apart from an unset one.
    if (names_variable(entry, name)) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::size_t InvocationRecord::environment_count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(environment.begin(), environment.end(),
                    [&](const std::string& entry) { return names_variable(entry, name); }));
}

std::string InvocationRecord::subcommand() const {
  return argv.size() > 1 ? argv[1] : "";
}

void save_record(const InvocationRecord& record, const std::filesystem::path& file) {
  // Becomes an object because each element is a pair that starts with a string; a single element
  // of another shape would turn the whole value into an array, and load_record's lookups by key
  // would throw.
  const json value = {
      {"argv", strings_value(record.argv)},
      {"stdin", bytes_value(record.stdin_bytes)},
      {"environment", strings_value(record.environment)},
      {"working_dir", bytes_value(record.working_dir)},
      {"parent_pid", record.parent_pid},
      {"open_fds", record.open_fds},
      {"home", bytes_value(record.home)},
      {"home_tree", tree_value(record.home_tree)},
      {"spools", spools_value(record.spools)},
      {"started_wall_ns", record.started_wall_ns},
      {"started_monotonic_ns", record.started_monotonic_ns},
      {"ended_monotonic_ns", record.ended_monotonic_ns},
      {"stdout", bytes_value(record.stdout_bytes)},
      {"stderr", bytes_value(record.stderr_bytes)},
      {"exit_code", record.exit_code},
  };
  const std::vector<std::uint8_t> encoded = json::to_cbor(value);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(encoded.data()),
            static_cast<std::streamsize>(encoded.size()));
  // Closing flushes what is still buffered, so the test after it covers a failed open, write or
  // flush alike.
  out.close();
  if (!out) throw std::runtime_error("write record '" + file.string() + "': failed");
}

InvocationRecord load_record(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("open record '" + file.string() + "': failed");
  const std::vector<std::uint8_t> encoded{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
  // Covers decoding and every field lookup: an empty or truncated file, a missing key and a wrong
  // type all throw a json::exception, and callers see only a runtime_error.
  try {
    const json value = json::from_cbor(encoded);
    InvocationRecord record;
    record.argv = strings_of(value.at("argv"));
    record.stdin_bytes = bytes_of(value.at("stdin"));
    record.environment = strings_of(value.at("environment"));
    record.working_dir = bytes_of(value.at("working_dir"));
    record.parent_pid = value.at("parent_pid").get<std::int64_t>();
    record.open_fds = value.at("open_fds").get<std::vector<int>>();
    record.home = bytes_of(value.at("home"));
    record.home_tree = tree_of(value.at("home_tree"));
    record.spools = spools_of(value.at("spools"));
    record.started_wall_ns = value.at("started_wall_ns").get<std::int64_t>();
    record.started_monotonic_ns = value.at("started_monotonic_ns").get<std::int64_t>();
    record.ended_monotonic_ns = value.at("ended_monotonic_ns").get<std::int64_t>();
    record.stdout_bytes = bytes_of(value.at("stdout"));
    record.stderr_bytes = bytes_of(value.at("stderr"));
    record.exit_code = value.at("exit_code").get<int>();
    return record;
  } catch (const json::exception& error) {
    throw std::runtime_error("read record '" + file.string() + "': " + error.what());
  }
}

std::vector<InvocationRecord> load_records(const std::filesystem::path& directory) {
  std::vector<InvocationRecord> records;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    // Other files are passed over, but one unreadable ".cbor" file makes the whole load throw.
    if (entry.path().extension() == ".cbor") records.push_back(load_record(entry.path()));
  }
  // Directory order is unspecified, hence the sort. It goes by the monotonic clock, as the wall
  // clock can be set back between two runs; records with equal starts come in no particular order.
  std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return a.started_monotonic_ns < b.started_monotonic_ns;
  });
  return records;
}

}  // namespace faults

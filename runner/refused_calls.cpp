#include "runner/refused_calls.hpp"

#include <algorithm>
#include <array>

namespace runner {
namespace {

constexpr std::string_view k_refused_mark = " (INJECTED)";

// Calls whose file is a path argument, written in quotes (a directory descriptor before it
// shows its own path in angle brackets); every other call's file is its descriptor's.
constexpr std::array<std::string_view, 11> k_path_calls = {
    "open",  "openat",  "creat", "unlink",   "unlinkat", "rename",
    "mkdir", "mkdirat", "rmdir", "renameat", "renameat2"};

// The text between `open` and `close` from `from` on in `line`; empty when there is none.
std::string_view between(std::string_view line, std::size_t from, char open, char close) {
  const std::size_t start = line.find(open, from);
  if (start == std::string_view::npos) return {};
  const std::size_t end = line.find(close, start + 1);
  if (end == std::string_view::npos) return {};
  return line.substr(start + 1, end - start - 1);
}

// One line of the trace: `name(arguments) = result (cause) (INJECTED)`; "[pid N] " before it
// when the tracer follows more than one process.
RefusedCall read_refused(std::string_view line) {
  line.remove_suffix(k_refused_mark.size());
  if (line.starts_with("[pid ")) line.remove_prefix(std::min(line.find("] ") + 2, line.size()));
  RefusedCall refused;
  const std::size_t arguments = line.find('(');
  refused.call = std::string(line.substr(0, arguments));
  if (arguments != std::string_view::npos) {
    const bool by_path =
        std::find(k_path_calls.begin(), k_path_calls.end(), refused.call) != k_path_calls.end();
    refused.path = std::string(by_path ? between(line, arguments, '"', '"')
                                       : between(line, arguments, '<', '>'));
  }
  if (line.ends_with(")")) {
    const std::size_t open = line.rfind('(');
    refused.cause = std::string(line.substr(open + 1, line.size() - open - 2));
  }
  return refused;
}

}  // namespace

std::vector<RefusedCall> refused_calls(std::string_view trace) {
  std::vector<RefusedCall> calls;
  while (!trace.empty()) {
    const std::size_t end = trace.find('\n');
    const std::string_view line = trace.substr(0, end);
    if (line.ends_with(k_refused_mark)) calls.push_back(read_refused(line));
    if (end == std::string_view::npos) break;
    trace.remove_prefix(end + 1);
  }
  return calls;
}

}  // namespace runner

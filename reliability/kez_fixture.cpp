/*
 * Builds throw-away homes for kez and the commands that run it there. Tests first register an
 * agent, which writes its files through the shared file writer, then build a command and start it
 * themselves; nothing here launches a process. The command builders share one helper, so each run
 * gets the same program and home variables.
 */
#include "reliability/kez_fixture.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

namespace reliability {

const std::filesystem::path& kez_path() {
  static const std::filesystem::path path = RELIABILITY_KEZ_PATH;
  return path;
}

KezHome::KezHome() : m_dir("kez-reliability-") {}

std::filesystem::path KezHome::create_perch(std::string_view agent_id,
                                            std::string_view session_id) const {
  const std::filesystem::path path = perch(agent_id);
  // Existing directories are no error, so a second call for the same agent replaces info.json and
  // keeps the other files, such as a spool.
  std::filesystem::create_directories(path / "inbox");
  nlohmann::ordered_json info;
  info["kez_id"] = agent_id;
  info["started"] = "12:00:00 PDT";
  info["mode"] = "listen";
  // The test's own process id, which stays alive as long as the test runs.
  info["pid"] = ::getpid();
  info["session_id"] = session_id;
  info["state"] = "listener";
  write_file(path / "info.json", info.dump());
  write_file(path / "ready", "");
  return path;
}

testkit::Command KezHome::kez(std::vector<std::string> args,
                              std::optional<std::string> session_env) const {
  testkit::Command command;
  command.program = kez_path();
  command.args = std::move(args);
  command.env = {{"HOME", home().string()},
                 {"USERPROFILE", home().string()},
                 {"ZEB_HOME", (home() / ".zeb").string()},
                 {"KEZ_SESSION_ID", std::move(session_env)}};
  return command;
}

testkit::Command KezHome::deliver(std::string_view agent_id, std::string_view sender_id) const {
  return kez({"deliver", std::string(agent_id), std::string(sender_id)}, std::nullopt);
}

testkit::Command KezHome::hook_check(std::optional<std::string> session_env) const {
  return kez({"hook-check"}, std::move(session_env));
}

testkit::Command KezHome::hook_idle(std::optional<std::string> session_env) const {
  return kez({"hook-idle"}, std::move(session_env));
}

std::string hook_event(std::string_view session_id, std::string_view event_name) {
  // Keys keep insertion order, and dump escapes a line feed inside an id as \n, so the event stays
  // on one line.
  nlohmann::ordered_json event;
  event["session_id"] = session_id;
  if (!event_name.empty()) {
    event["hook_event_name"] = event_name;
  }
  return event.dump();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so the single check below catches a failed open, write or
  // flush.
  stream.close();
  if (!stream) {
    throw std::system_error(errno, std::generic_category(), "write '" + path.string() + "'");
  }
}

}  // namespace reliability

#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "testkit/process.hpp"
#include "testkit/temp_dir.hpp"

namespace reliability {

// The kez under test, an absolute path fixed by the build.
const std::filesystem::path& kez_path();

// A throw-away home for kez: <home>/.zeb is ZEB_HOME, <home>/.zeb/kezery holds the perches.
// Removed with everything in it when destroyed.
class KezHome {
 public:
  KezHome();

  const std::filesystem::path& home() const { return m_dir.path(); }
  std::filesystem::path kezery() const { return home() / ".zeb" / "kezery"; }
  std::filesystem::path perch(std::string_view agent_id) const { return kezery() / agent_id; }
  std::filesystem::path session_cache() const { return kezery() / ".session-cache"; }

  // Registers an agent the way a live host does: the perch with an empty inbox, an info.json
  // naming the agent and its session, and an empty `ready`. Returns the perch path.
  std::filesystem::path create_perch(std::string_view agent_id, std::string_view session_id) const;

  // `kez deliver <agent> <sender>` with HOME, USERPROFILE and ZEB_HOME of this home and no
  // KEZ_SESSION_ID.
  testkit::Command deliver(std::string_view agent_id, std::string_view sender_id) const;
  // `kez hook-check` / `kez hook-idle`; KEZ_SESSION_ID is set to `session_env` when given and
  // removed from the child's environment otherwise.
  testkit::Command hook_check(std::optional<std::string> session_env = std::nullopt) const;
  testkit::Command hook_idle(std::optional<std::string> session_env = std::nullopt) const;

 private:
  testkit::Command kez(std::vector<std::string> args, std::optional<std::string> session_env) const;

  testkit::TempDir m_dir;
};

// The compact hook event `{"session_id":...}` (with "hook_event_name" when given).
std::string hook_event(std::string_view session_id, std::string_view event_name = {});

// Writes `bytes` to `path`, creating or truncating it. Throws std::system_error naming it.
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace reliability

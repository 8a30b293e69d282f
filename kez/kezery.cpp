/*
 * Works out where kez keeps its data and builds paths by joining text, without touching the file
 * system.
 */
#include "kezery.hpp"

#include "errors.hpp"
#include "platform/process_environment.hpp"

namespace kez {

std::string kezery_dir() {
  const auto zeb_home = environment_variable("ZEB_HOME");
  if (zeb_home && !zeb_home->empty()) return join_path(*zeb_home, "kezery");
  if (const auto home = home_directory()) return join_path(join_path(*home, ".zeb"), "kezery");
  throw RuntimeFailure(std::string("find the data directory: neither ZEB_HOME nor ") +
                       home_variable_names() + " is set");
}

std::string perch_path(std::string_view kezery, std::string_view agent_id) {
  return join_path(kezery, agent_id);
}

std::string join_path(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory);
  // An empty directory gets the slash too, so "" and "x" give "/x"; "/z/" and "kezery" give
  // "/z/kezery", with no second slash.
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

}  // namespace kez

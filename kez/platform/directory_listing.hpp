#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kez {

// The names in directory `path` ("." and ".." left out), in the order the system lists them;
// empty when the directory cannot be opened.
std::optional<std::vector<std::string>> list_directory(const std::string& path);

}  // namespace kez

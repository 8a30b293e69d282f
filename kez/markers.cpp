/*
 * Creates and removes marker files through the platform's file functions.
 */
#include "markers.hpp"

#include "platform/file_system.hpp"

namespace kez {

void create_marker(const std::string& path) {
  open_or_create_file(path);
}

void remove_marker(const std::string& path) {
  remove_file(path);
}

}  // namespace kez

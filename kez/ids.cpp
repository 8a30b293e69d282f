#include "ids.hpp"

#include <string>

#include "errors.hpp"

namespace kez {

namespace {

bool is_id_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

bool is_valid_id(std::string_view id) {
  if (id.empty() || id.size() > k_max_id_length || id.front() == '.') return false;
  for (char c : id) {
    if (!is_id_character(c)) return false;
  }
  return true;
}

void require_valid_id(std::string_view id, std::string_view role) {
  if (is_valid_id(id)) return;
  std::string message = "invalid ";
  message.append(role).append(" id '");
  // The id is shown only up to the limit, so a huge argument does not flood stderr.
  message.append(id.substr(0, k_max_id_length + 1));
  message.append("': use 1 to 128 letters, digits, '.', '_' or '-', not starting with '.'");
  throw RefusedInput(message);
}

}  // namespace kez

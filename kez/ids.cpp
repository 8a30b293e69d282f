#include "ids.hpp"

#include <cstdio>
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
  // The id is shown only up to the limit, so a huge argument does not flood stderr, and with
  // control characters as \xNN, so that the message stays one line that nothing can forge.
  for (char c : id.substr(0, k_max_id_length + 1)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      message.append(escaped);
    } else {
      message.push_back(c);
    }
  }
  message.append("': use 1 to 128 letters, digits, '.', '_' or '-', not starting with '.'");
  throw RefusedInput(message);
}

}  // namespace kez

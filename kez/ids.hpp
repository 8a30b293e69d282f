#pragma once

#include <cstddef>
#include <string_view>

namespace kez {

inline constexpr std::size_t k_max_id_length = 128;

// Whether `id` may name an agent or a sender: 1 to 128 characters of letters, digits, '.',
// '_' and '-', not starting with '.'. An agent id is a path component, so this excludes "",
// ".", "..", hidden names and anything holding '/'.
bool is_valid_id(std::string_view id);

// Throws RefusedInput ("invalid <role> id '<id>': ...") unless is_valid_id(id).
void require_valid_id(std::string_view id, std::string_view role);

}  // namespace kez

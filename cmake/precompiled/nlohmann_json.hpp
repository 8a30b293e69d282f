// nlohmann::json as the developer's loop precompiles it (cmake/PrecompiledHeaders.cmake):
// the header, and the uses of it that the suite and kez make, so that Clang instantiates
// their templates once, in the precompiled header, rather than in every file that includes
// it (-fpch-instantiate-templates). Most of that time goes to the library's type traits for
// each kind of value a json is built from or read as. Nothing here is called; a use missing
// from the list is still compiled, only in the file that makes it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kez_precompiled {

template <class Json>
void use_json() {
  Json value;
  value["text"] = "text";
  value["string"] = std::string();
  value["view"] = std::string_view();
  value["int"] = 1;
  value["int64"] = std::int64_t{1};
  value["bool"] = true;
  value["array"] = Json::array();
  value["array"].push_back("item");
  const Json built = Json{{"name", 1}, {"other", "text"}};
  (void)built["name"];
  (void)value.dump();
  (void)value.dump(-1, ' ', false, Json::error_handler_t::replace);
  (void)Json::parse(std::string_view());
  (void)Json::parse(std::string());
  (void)value.value("key", Json());
  (void)value.value("key", std::string());
  (void)(value == "text");
  (void)(value != "text");
  (void)value.contains("key");
  (void)value.template get<std::string>();
  (void)value.template get<std::int64_t>();
  for (const auto& item : value.items()) {
    (void)item.key();
  }
}

inline void use_both_json_kinds() {
  use_json<nlohmann::json>();
  use_json<nlohmann::ordered_json>();
}

}  // namespace kez_precompiled

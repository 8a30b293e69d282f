/*
 * Runs kezery_dir against a table of values for the variables it may consult and compares the
 * path, or the message of the RuntimeFailure when there is no path to be had. The fixture saves
 * the process's variables as it is built and writes them back after the test, so the rows may
 * overwrite them. What the rows without a usable HOME expect is chosen at compile time.
 */
#include "kezery.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "errors.hpp"
#include "platform/process_environment.hpp"
#include "test_support.hpp"

namespace kez {
namespace {

// Windows users seldom have HOME: there the profile directory stands in for it.
#ifdef _WIN32
constexpr bool k_profile_is_home = true;
constexpr const char* k_no_home_message =
    "find the data directory: neither ZEB_HOME nor HOME or USERPROFILE is set";
#else
constexpr bool k_profile_is_home = false;
constexpr const char* k_no_home_message =
    "find the data directory: neither ZEB_HOME nor HOME is set";
#endif

using Value = std::optional<std::string>;

struct KezeryRow {
  const char* description;
  Value zeb_home;
  Value home;
  Value user_profile;
  Value expected;  // none: no data directory can be found
};

// Sets the three variables for one row and puts the process's own values back afterwards.
class KezeryDir : public ::testing::Test {
 protected:
  void TearDown() override {
    for (std::size_t i = 0; i < k_names.size(); ++i)
      testing::set_environment(k_names[i], m_saved[i]);
  }
  // Sets all three each time, so that no value of the previous row carries over.
  void set(const KezeryRow& row) {
    testing::set_environment("ZEB_HOME", row.zeb_home);
    testing::set_environment("HOME", row.home);
    testing::set_environment("USERPROFILE", row.user_profile);
  }

  static constexpr std::array<const char*, 3> k_names = {"ZEB_HOME", "HOME", "USERPROFILE"};
  // Read while the fixture is constructed, before the test body sets anything. The order must
  // match k_names, since TearDown pairs the two by index.
  std::array<Value, 3> m_saved = {environment_variable("ZEB_HOME"), environment_variable("HOME"),
                                  environment_variable("USERPROFILE")};
};

TEST_F(KezeryDir, FollowsZebHomeThenTheHomeDirectory) {
  // Other platforms do not consult USERPROFILE, so there the two rows that use this expect the
  // exception.
  const Value from_profile = k_profile_is_home ? Value("/p/.zeb/kezery") : std::nullopt;
  const KezeryRow rows[] = {
      {"ZEB_HOME wins", "/z", "/h", "/p", "/z/kezery"},
      {"an empty ZEB_HOME counts as unset", "", "/h", "/p", "/h/.zeb/kezery"},
      {"HOME before the profile", std::nullopt, "/h", "/p", "/h/.zeb/kezery"},
      {"no HOME", std::nullopt, std::nullopt, "/p", from_profile},
      {"an empty HOME counts as unset", std::nullopt, "", "/p", from_profile},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const KezeryRow& row : rows) {
    set(row);
    if (row.expected) {
      EXPECT_EQ(kezery_dir(), *row.expected) << row.description;
      continue;
    }
    try {
      const std::string found = kezery_dir();
      ADD_FAILURE() << row.description << ": found " << found;
    } catch (const RuntimeFailure& error) {
      EXPECT_EQ(std::string(error.what()), k_no_home_message) << row.description;
    }
  }
}

}  // namespace
}  // namespace kez

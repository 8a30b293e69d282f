/*
 * Checks the id rule from both sides: one table runs each id through is_valid_id and
 * require_valid_id, so that the two must agree, and two single tests pin the text of the refusal.
 */
#include "ids.hpp"

#include <gtest/gtest.h>

#include <string>

#include "errors.hpp"

namespace kez {
namespace {

struct IdCase {
  std::string id;
  bool valid;
};

class IdValidation : public ::testing::TestWithParam<IdCase> {};

TEST_P(IdValidation, AcceptsOnlySafePathComponents) {
  const auto& [id, valid] = GetParam();
  EXPECT_EQ(is_valid_id(id), valid) << "id: '" << id << "'";
  if (valid) {
    EXPECT_NO_THROW(require_valid_id(id, "agent"));
  } else {
    EXPECT_THROW(require_valid_id(id, "agent"), RefusedInput);
  }
}

// 128 and 129 letters sit on either side of k_max_id_length. The NUL case gives its length, 3,
// because a string made from the bare literal would end at the NUL and be the valid id "a".
INSTANTIATE_TEST_SUITE_P(
    Table, IdValidation,
    ::testing::Values(IdCase{"chain-agent", true}, IdCase{"a", true}, IdCase{"Agent_1.v2-x", true},
                      IdCase{std::string(128, 'a'), true}, IdCase{"a.", true}, IdCase{"", false},
                      IdCase{std::string(129, 'a'), false}, IdCase{".", false}, IdCase{"..", false},
                      IdCase{".hidden", false}, IdCase{"../x", false}, IdCase{"a/b", false},
                      IdCase{"a b", false}, IdCase{"a\nb", false},
                      IdCase{std::string("a\0b", 3), false}, IdCase{"\xC3\xA9t\xC3\xA9", false},
                      IdCase{"a*", false}));

TEST(RequireValidId, NamesTheRoleAndTheId) {
  try {
    require_valid_id("../x", "sender");
    FAIL() << "no exception";
  } catch (const RefusedInput& error) {
    EXPECT_NE(std::string(error.what()).find("invalid sender id '../x'"), std::string::npos)
        << error.what();
  }
}

TEST(RequireValidId, ShowsControlCharactersEscapedOnOneLine) {
  try {
    require_valid_id("line\nagent\x01\x7F", "agent");
    FAIL() << "no exception";
  } catch (const RefusedInput& error) {
    // The doubled backslashes are single ones in the message: the line feed, byte 0x0A, comes out
    // as four characters.
    EXPECT_NE(std::string(error.what()).find("invalid agent id 'line\\x0Aagent\\x01\\x7F'"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace kez

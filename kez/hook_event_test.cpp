/*
 * Checks the steps that turn a hook's input into a session id: parsing the event, choosing between
 * event and environment, and refusing ids the cache cannot hold. A table drives the parsing cases
 * and compares both members each time, so input that reads as no event must leave both empty.
 * Nesting is tested apart, with generated text on either side of the depth bound.
 */
#include "hook_event.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kez {
namespace {

struct EventCase {
  std::string json;
  std::optional<std::string> session_id;
  std::optional<std::string> event_name;
};

class HookEventParsing : public ::testing::TestWithParam<EventCase> {};

TEST_P(HookEventParsing, ReadsSessionAndEventName) {
  HookEvent event = parse_hook_event(GetParam().json);
  EXPECT_EQ(event.session_id, GetParam().session_id) << GetParam().json;
  EXPECT_EQ(event.hook_event_name, GetParam().event_name) << GetParam().json;
}

// Here {} expects no value. The unclosed object and the one with trailing text hold a readable id
// yet expect none, because the handler's result is taken only after a complete parse.
INSTANTIATE_TEST_SUITE_P(
    Table, HookEventParsing,
    ::testing::Values(
        EventCase{R"({"session_id":"test-session-msg-002"})", "test-session-msg-002", {}},
        EventCase{R"({"session_id":"s","hook_event_name":"Stop"})", "s", "Stop"},
        EventCase{R"({"hook_event_name":"Stop","session_id":"s","prompt":"x","n":[1]})", "s",
                  "Stop"},
        EventCase{R"({"session_id":42,"hook_event_name":null})", {}, {}},
        EventCase{R"({"session_id":""})", {}, {}}, EventCase{"", {}, {}},
        EventCase{"not json", {}, {}}, EventCase{R"({"session_id":"s")", {}, {}},
        EventCase{R"(["session_id","s"])", {}, {}}, EventCase{"\"s\"", {}, {}},
        // Only top-level members count; a later duplicate replaces an earlier one.
        EventCase{R"({"tool_input":{"session_id":"inner"},"hook_event_name":"Stop"})", {}, "Stop"},
        EventCase{R"({"a":[{"session_id":"inner"}],"session_id":"outer"})", "outer", {}},
        EventCase{R"({"session_id":"first","session_id":"second"})", "second", {}},
        EventCase{R"({"session_id":"first","session_id":7})", {}, {}},
        EventCase{R"({"session_id":{"x":"s"}})", {}, {}},
        EventCase{R"({"session_id":"s"} trailing)", {}, {}}));

// An event whose deepest value lies `depth` levels down, the event object counting as one.
std::string event_nested(std::size_t depth) {
  // The object is one level and the brackets add depth - 1 more, so depth must be at least 1 or
  // the unsigned subtraction wraps.
  return R"({"session_id":"s","deep":)" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

TEST(HookEventParsing, RefusesNestingPastTheBoundWithoutBuildingIt) {
  EXPECT_EQ(parse_hook_event(event_nested(64)).session_id, "s");
  // The 64th bracket opens level 65, where the handler stops the parse; the id it had already read
  // is dropped with it.
  EXPECT_EQ(parse_hook_event(event_nested(65)).session_id, std::nullopt);
  // Eight million brackets: refused at the bound, not parsed into a tree of that depth.
  EXPECT_EQ(parse_hook_event(std::string(8 << 20, '[')).session_id, std::nullopt);
}

TEST(ChooseSessionId, PrefersTheEventAndFallsBackToTheEnvironment) {
  HookEvent with_session{"from-event", {}};
  EXPECT_EQ(choose_session_id(with_session, "from-env"), "from-event");
  EXPECT_EQ(choose_session_id(HookEvent{}, "from-env"), "from-env");
  EXPECT_EQ(choose_session_id(HookEvent{}, ""), std::nullopt);
  EXPECT_EQ(choose_session_id(HookEvent{}, nullptr), std::nullopt);
}

TEST(UsableSessionId, RejectsWhatWouldBreakTheLineBasedCache) {
  EXPECT_TRUE(is_usable_session_id("test-session-cache-006"));
  // Bytes above 0x7F must pass: compared as signed char they would be negative and count as
  // control characters.
  EXPECT_TRUE(is_usable_session_id("with space and \xC3\xA9"));
  EXPECT_FALSE(is_usable_session_id(""));
  EXPECT_FALSE(is_usable_session_id("a\nb"));
  EXPECT_FALSE(is_usable_session_id("a\tb"));
  EXPECT_FALSE(is_usable_session_id(std::string(257, 's')));
}

}  // namespace
}  // namespace kez

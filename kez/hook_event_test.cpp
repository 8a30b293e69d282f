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
        EventCase{R"(["session_id","s"])", {}, {}}, EventCase{"\"s\"", {}, {}}));

TEST(ChooseSessionId, PrefersTheEventAndFallsBackToTheEnvironment) {
  HookEvent with_session{"from-event", {}};
  EXPECT_EQ(choose_session_id(with_session, "from-env"), "from-event");
  EXPECT_EQ(choose_session_id(HookEvent{}, "from-env"), "from-env");
  EXPECT_EQ(choose_session_id(HookEvent{}, ""), std::nullopt);
  EXPECT_EQ(choose_session_id(HookEvent{}, nullptr), std::nullopt);
}

TEST(UsableSessionId, RejectsWhatWouldBreakTheLineBasedCache) {
  EXPECT_TRUE(is_usable_session_id("test-session-cache-006"));
  EXPECT_TRUE(is_usable_session_id("with space and \xC3\xA9"));
  EXPECT_FALSE(is_usable_session_id(""));
  EXPECT_FALSE(is_usable_session_id("a\nb"));
  EXPECT_FALSE(is_usable_session_id("a\tb"));
  EXPECT_FALSE(is_usable_session_id(std::string(257, 's')));
}

}  // namespace
}  // namespace kez

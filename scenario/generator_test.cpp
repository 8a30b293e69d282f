#include "scenario/generator.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "runner/utf8_sequence.hpp"
#include "scenario/cut_message.hpp"
#include "scenario/measure.hpp"
#include "scenario/refusal.hpp"
#include "scenario/system_files.hpp"
#include "scenario/tell.hpp"

namespace scenario {
namespace {

std::string told(const Scenario& story) {
  std::string text;
  for (const Registration& agent : story.agents) text += agent.agent + " " + agent.session + "\n";
  for (const Step& step : story.steps) text += tell_step(step);
  return text;
}

// Whether step `index` is the second of two agents' registrations of one
// session, with a hook-check for it between them or not.
bool second_registration(const Scenario& story, std::size_t index) {
  if (index == 0) return false;
  const Step& step = story.steps[index];
  std::size_t first = index - 1;
  if (first > 0 && story.steps[first].kind == StepKind::hook_check &&
      story.steps[first].session == step.session) {
    --first;
  }
  const Step& before = story.steps[first];
  return step.kind == StepKind::restart && before.kind == StepKind::restart &&
         before.session == step.session && before.agent != step.agent;
}

TEST(Generator, ASeedDrawsOneStory) {
  EXPECT_EQ(told(draw_scenario(20)), told(draw_scenario(20)));
  EXPECT_NE(told(draw_scenario(20)), told(draw_scenario(21)));
}

// What few draws reach, every story holds: a session two agents register
// one after the other (a hook-check between them or not), a row that expires as it is laid, a
// deliver with a time to live to an agent with a perch, and a PostToolUse whose tool names another
// session.
TEST(Generator, EveryStoryHoldsTheStatesFewDrawsReach) {
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    const Scenario story = draw_scenario(seed);
    bool shared = false, expiring = false, ttl = false, nested = false;
    for (std::size_t index = 0; index < story.steps.size(); ++index) {
      const Step& step = story.steps[index];
      shared |= second_registration(story, index);
      expiring |= step.kind == StepKind::spool_row && step.age == RowAge::expiring;
      ttl |= step.kind == StepKind::deliver && step.ttl_seconds && !is_hostile_agent_id(step.agent);
      nested |= step.kind == StepKind::hook_check && step.event.contains("tool_input") &&
                step.event["tool_input"].contains("session_id") &&
                step.event["tool_input"]["session_id"] != step.session;
    }
    EXPECT_TRUE(shared && expiring && ttl && nested)
        << "seed " << seed << ": shared " << shared << ", expiring " << expiring << ", ttl " << ttl
        << ", nested " << nested;
    EXPECT_GE(story.steps.size(), k_fewest_steps) << seed;
    EXPECT_GE(story.agents.size(), 2u) << seed;
    EXPECT_LE(story.agents.size(), 4u) << seed;
    EXPECT_EQ(story.steps.front().event.value("hook_event_name", ""), "SessionStart") << seed;
  }
}

// Each state that few draws reach comes from its own step, not by the luck
// of the random draws: with the weights of the kinds that could reach it by
// chance set to zero, every story still holds it.
TEST(Generator, EveryStoryHoldsTheStatesFewDrawsReachWithoutTheirKindsDrawn) {
  struct Row {
    const char* state;
    StepWeights weights;
    bool (*holds)(const Scenario& story);
  };
  StepWeights no_deliver, no_spool_row, no_shared, no_hooks;
  no_deliver.deliver = 0;
  no_spool_row.spool_row = 0;
  no_shared.shared_session = 0;
  no_shared.restart = 0;
  no_hooks.hook_check = 0;
  const Row rows[] = {
      {"a deliver with a time to live to an agent with a perch", no_deliver,
       [](const Scenario& story) {
         return std::any_of(story.steps.begin(), story.steps.end(), [](const Step& step) {
           return step.kind == StepKind::deliver && step.ttl_seconds &&
                  !is_hostile_agent_id(step.agent) && step.agent != "agent-without-perch";
         });
       }},
      {"a row that expires as it is laid", no_spool_row,
       [](const Scenario& story) {
         return std::any_of(story.steps.begin(), story.steps.end(), [](const Step& step) {
           return step.kind == StepKind::spool_row && step.age == RowAge::expiring;
         });
       }},
      {"a session two agents register one after the other", no_shared,
       [](const Scenario& story) {
         for (std::size_t index = 1; index < story.steps.size(); ++index) {
           if (second_registration(story, index)) return true;
         }
         return false;
       }},
      {"a PostToolUse whose tool names another session", no_hooks,
       [](const Scenario& story) {
         return std::any_of(story.steps.begin(), story.steps.end(), [](const Step& step) {
           return step.kind == StepKind::hook_check && step.event.contains("tool_input") &&
                  step.event["tool_input"].contains("session_id") &&
                  step.event["tool_input"]["session_id"] != step.session;
         });
       }},
  };
  for (const Row& row : rows) {
    for (std::uint64_t seed = 0; seed < 100; ++seed) {
      EXPECT_TRUE(row.holds(draw_scenario(seed, row.weights)))
          << "seed " << seed << " holds no " << row.state;
    }
  }
}

// A kind whose weight is zero is never drawn at random: without random
// delivers, a story's delivers are the two that it must hold, the one with
// a time to live and the one shown at a PostToolUse.
TEST(Generator, AKindOfWeightZeroIsNeverDrawn) {
  StepWeights no_deliver;
  no_deliver.deliver = 0;
  for (std::uint64_t seed = 0; seed < 100; ++seed) {
    const Scenario story = draw_scenario(seed, no_deliver);
    EXPECT_EQ(std::count_if(story.steps.begin(), story.steps.end(),
                            [](const Step& step) { return step.kind == StepKind::deliver; }),
              2)
        << "seed " << seed;
  }
}

// The stories of surprises deliver bodies that XML cannot hold, each from a
// plain sender to an agent of the story: refused for their body alone. The
// model case's stories hold none (their seeds tell the stories they told).
TEST(Generator, BodiesThatXmlCannotHoldAreSurprisesFromPlainSendersToAgentsOfTheStory) {
  std::size_t drawn = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (const Step& step : story.steps) {
      if (step.kind != StepKind::deliver || !forbidden_character_refusal(step.body)) continue;
      ++drawn;
      EXPECT_TRUE(is_plain_id(step.sender)) << "seed " << seed << ": " << tell_step(step);
      EXPECT_TRUE(std::any_of(story.agents.begin(), story.agents.end(),
                              [&](const Registration& r) { return r.agent == step.agent; }))
          << "seed " << seed << ": " << tell_step(step);
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_FALSE(forbidden_character_refusal(step.body)) << "seed " << seed;
    }
  }
  EXPECT_GE(drawn, 20U);
}

// Whether `value` holds a JSON null anywhere.
bool holds_null(const nlohmann::ordered_json& value) {
  if (value.is_null()) return true;
  if (!value.is_structured()) return false;
  return std::any_of(value.begin(), value.end(), [](const auto& item) { return holds_null(item); });
}

// The stories of surprises build states no other draw reaches: hooks that
// nothing tells a session, events told apart from KEZ_SESSION_ID whose tool
// answered with a null amid the other kinds of JSON value, and a
// .has-messages left on a perch that no message has reached (no spool.db),
// drained at once.
TEST(Generator, SurprisesTellHooksNoSessionOrOneApartAmidEveryKindOfValueAndLeaveMarkersOver) {
  std::size_t told_none = 0;
  std::size_t apart_amid_nulls = 0;
  std::size_t marker_before_spool = 0;
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    std::set<std::string> spooled;
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.kind == StepKind::deliver || step.kind == StepKind::spool_row) {
        spooled.insert(step.agent);
      }
      if (step.session_given == SessionGiven::neither) {
        ++told_none;
        EXPECT_EQ(session_variable(step), std::nullopt) << "seed " << seed;
        EXPECT_FALSE(event_on_stdin(step).value("session_id", nlohmann::ordered_json()).is_string())
            << "seed " << seed << ": " << tell_step(step);
      }
      if (step.session_given == SessionGiven::variable_elsewhere && holds_null(step.event)) {
        ++apart_amid_nulls;
      }
      if (step.kind == StepKind::marker_edit && step.marker == MarkerEdit::leave_has_messages &&
          !spooled.contains(step.agent) && i + 1 < story.steps.size() &&
          story.steps[i + 1].kind == StepKind::hook_check) {
        ++marker_before_spool;
      }
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_EQ(step.session_given, SessionGiven::event_and_variable) << "seed " << seed;
    }
  }
  EXPECT_GE(told_none, 10U);
  EXPECT_GE(apart_amid_nulls, 5U);
  EXPECT_GE(marker_before_spool, 5U);
}

// Every draw of ids at the edges delivers from each sender id there: 1, 128
// and 129 characters long, the first and last character of each range, and
// one holding control characters.
TEST(Generator, SurprisesDeliverFromEverySenderIdAtAnEdge) {
  std::set<std::size_t> lengths;
  bool every_range = false;
  bool control = false;
  for (std::uint64_t seed = 0; seed < 20; ++seed) {
    for (const Step& step : draw_scenario_of_surprises(seed).steps) {
      if (step.kind != StepKind::deliver) continue;
      lengths.insert(step.sender.size());
      every_range = every_range || step.sender == "Az.9_a-0Z";
      control = control || step.sender.find('\n') != std::string::npos;
    }
  }
  for (const std::size_t length : {std::size_t{1}, k_longest_id, k_longest_id + 1}) {
    EXPECT_TRUE(lengths.contains(length)) << "no sender id of " << length << " characters";
  }
  EXPECT_TRUE(every_range);
  EXPECT_TRUE(control);
}

// A full disk, where the system can limit file sizes: hook-checks under each
// limit after messages for the agent, each story's limited runs followed by a
// hook-check with room again; other stories never limit a run.
TEST(Generator, SurprisesFillTheDiskUnderDrainsAndDeliveriesAndThenMakeRoom) {
  std::set<std::uint64_t> limits;
  std::size_t limited_checks = 0;
  std::size_t limited_deliveries = 0;
  for (std::uint64_t seed = 0; seed < 100; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (!step.file_size_limit) continue;
      limits.insert(*step.file_size_limit);
      ++(step.kind == StepKind::deliver ? limited_deliveries : limited_checks);
      EXPECT_TRUE(step.kind == StepKind::deliver || step.kind == StepKind::hook_check)
          << "seed " << seed << ": " << tell_step(step);
      ASSERT_LT(i + 1, story.steps.size()) << "seed " << seed;
      const Step& next = story.steps[i + 1];
      EXPECT_TRUE(next.file_size_limit || next.kind == StepKind::hook_check)
          << "seed " << seed << ": " << tell_step(next);
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_EQ(step.file_size_limit, std::nullopt) << "seed " << seed;
    }
  }
  if (!system_limits_file_size()) {
    EXPECT_TRUE(limits.empty());
    return;
  }
  EXPECT_EQ(limits, (std::set<std::uint64_t>{0, 32 * 1024, 64 * 1024}));
  EXPECT_GE(limited_checks, 20U);
  EXPECT_GE(limited_deliveries, 5U);
}

// Drawing takes nothing from the standard library's distributions: the
// same seed tells the same opening on every system.
TEST(Generator, TheDrawsAreTheStandardEngines) {
  const Scenario story = draw_scenario(1);
  ASSERT_FALSE(story.steps.empty());
  EXPECT_EQ(story.agents.size(), 4u);
  EXPECT_EQ(story.steps.size(), 51u);
  EXPECT_EQ(story.steps.front().session, "sess-a1");
}

TEST(Generator, AStorySeedOfIndexZeroIsTheCaseSeed) {
  EXPECT_EQ(story_seed(1234567, 0), 1234567u);
  EXPECT_NE(story_seed(1234567, 1), story_seed(1234567, 2));
  EXPECT_NE(story_seed(1234567, 1), 1234567u);
}

// The stories of any k_lead_cycle in a row, from a run's first or later on,
// hold each residue of their seeds once: each leads with another lead. The
// first story is the case seed's.
TEST(Generator, StorySeedsInARowTakeEveryResidue) {
  for (const std::uint64_t case_seed : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{63},
                                        std::uint64_t{987654321}, ~std::uint64_t{0}}) {
    EXPECT_EQ(story_seed(case_seed, 0), case_seed);
    for (const std::size_t first : {std::size_t{0}, std::size_t{1}, std::size_t{100}}) {
      std::set<std::uint64_t> residues, seeds;
      for (std::size_t index = first; index < first + k_lead_cycle; ++index) {
        residues.insert(story_seed(case_seed, index) % k_lead_cycle);
        seeds.insert(story_seed(case_seed, index));
      }
      EXPECT_EQ(residues.size(), k_lead_cycle) << case_seed << " from story " << first;
      EXPECT_EQ(seeds.size(), k_lead_cycle) << case_seed << " from story " << first;
    }
  }
}

// Whether `step` is a run of kez of `kind` for `agent`: a deliver to it, or
// a hook for the session its perch names as the hook runs.
bool runs_for(const Step& step, StepKind kind, const std::string& agent,
              const std::string& session) {
  if (step.kind != kind) return false;
  return kind == StepKind::deliver ? step.agent == agent : step.session == session;
}

// Each thing the system can plant at each site, laid after a message for
// its agent and met, before it is taken away, by a deliver, a hook-check
// and a hook-idle for that agent: what `stories` laid so.
std::set<std::pair<PlantSite, Planted>> plants_met_by_every_run(
    const std::vector<Scenario>& stories) {
  std::set<std::pair<PlantSite, Planted>> met;
  for (const Scenario& story : stories) {
    std::map<std::string, std::string> named;
    for (const Registration& agent : story.agents) named[agent.agent] = agent.session;
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.kind == StepKind::restart) named[step.agent] = step.session;
      if (step.kind != StepKind::plant || i == 0) continue;
      const Step& before = story.steps[i - 1];
      if (before.kind != StepKind::deliver || before.agent != step.agent) continue;
      std::set<StepKind> runs;
      for (std::size_t j = i + 1; j < story.steps.size(); ++j) {
        const Step& run = story.steps[j];
        if (run.kind == StepKind::unplant) break;
        for (const StepKind kind : {StepKind::deliver, StepKind::hook_check, StepKind::hook_idle}) {
          if (runs_for(run, kind, step.agent, named[step.agent])) runs.insert(kind);
        }
      }
      if (runs.size() == 3) met.insert({step.site, step.planted});
    }
  }
  return met;
}

// Whether the system makes `planted` (links and FIFOs only where it makes them).
bool system_makes(Planted planted) {
  return system_makes_links_and_fifos() || !is_link_or_fifo(planted);
}

// Any k_lead_cycle stories of a run, whatever its seed, lead with every
// lead: each thing the system can plant at each site, after a message for
// the agent and met by each kind of run, and each kind of step, the rarest
// told here by a state only it builds.
TEST(Generator, AnyStoriesOfARunInARowLeadWithEveryRareState) {
  constexpr PlantSite k_sites[] = {PlantSite::has_messages,  PlantSite::idle_ready,
                                   PlantSite::spool,         PlantSite::info_json,
                                   PlantSite::session_cache, PlantSite::cache_temporary};
  constexpr Planted k_planted[] = {Planted::link_outside,      Planted::dangling_link,
                                   Planted::link_to_directory, Planted::fifo,
                                   Planted::directory,         Planted::oversized,
                                   Planted::foreign_spool,     Planted::refusing_spool,
                                   Planted::garbage,           Planted::cache_line_outside,
                                   Planted::fresh_file,        Planted::stale_file,
                                   Planted::stale_link,        Planted::stale_fifo};
  std::set<std::pair<PlantSite, Planted>> plantable;
  for (const PlantSite site : k_sites) {
    for (const Planted planted : k_planted) {
      if (can_plant(planted, site) && system_makes(planted)) plantable.insert({site, planted});
    }
  }
  struct Kind {
    const char* state;
    bool (*built)(const Step& step);
  };
  const Kind kinds[] = {
      {"a command line kez's table does not list",
       [](const Step& step) { return step.kind == StepKind::other_command; }},
      {"a body past what deliver reads",
       [](const Step& step) { return step.body.size() > k_most_body_bytes; }},
      {"a body whose writing takes the whole turn",
       [](const Step& step) { return step.body.starts_with("At the limit: "); }},
      {"an event cut short after its session_id",
       [](const Step& step) { return step.session_given == SessionGiven::event_cut_short; }},
      {"an event a byte past the size kez reads",
       [](const Step& step) { return step.event_bytes == k_most_event_bytes + 1; }},
      {"an event whose session_id is an empty array",
       [](const Step& step) {
         return step.session_not_a_string && step.session_not_a_string->is_array() &&
                step.session_not_a_string->empty();
       }},
      {"a sender id of each range's edges",
       [](const Step& step) { return step.sender == "Az.9_a-0Z"; }},
      {"a body holding every character at an edge of UTF-8",
       [](const Step& step) { return step.body.starts_with("Edges: "); }},
      {"an empty spool", [](const Step& step) { return step.kind == StepKind::empty_spool; }},
  };
  for (const std::uint64_t case_seed :
       {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{4242}, ~std::uint64_t{0} - 7}) {
    for (const std::size_t first : {std::size_t{0}, std::size_t{37}}) {
      std::vector<std::uint64_t> seeds;
      for (std::size_t index = first; index < first + k_lead_cycle; ++index) {
        seeds.push_back(story_seed(case_seed, index));
      }
      std::vector<Scenario> stories;
      for (const std::uint64_t seed : seeds) stories.push_back(draw_scenario_of_surprises(seed));
      const std::set<std::pair<PlantSite, Planted>> met = plants_met_by_every_run(stories);
      for (const auto& [site, planted] : plantable) {
        EXPECT_TRUE(met.contains({site, planted}))
            << "case seed " << case_seed << ", stories " << first << " on: no "
            << planted_text(planted) << " at " << plant_entry(site, "<agent>")
            << " after a message and met by every run";
      }
      for (const Kind& kind : kinds) {
        EXPECT_TRUE(std::any_of(stories.begin(), stories.end(),
                                [&](const Scenario& story) {
                                  return std::any_of(story.steps.begin(), story.steps.end(),
                                                     kind.built);
                                }))
            << "case seed " << case_seed << ", stories " << first << " on: no " << kind.state;
      }
      // Where the system makes links, every perch of a story moved out of
      // the kezery, the longest name's too.
      const bool every_perch_moved =
          std::any_of(stories.begin(), stories.end(), [](const Scenario& story) {
            return std::all_of(
                story.agents.begin(), story.agents.end(), [&](const Registration& agent) {
                  return std::any_of(story.steps.begin(), story.steps.end(), [&](const Step& step) {
                    return step.kind == StepKind::perch_moved && step.agent == agent.agent;
                  });
                });
          });
      EXPECT_EQ(every_perch_moved, system_makes_links_and_fifos())
          << "case seed " << case_seed << ", stories " << first << " on";
    }
  }
}

// The surprises lay rows no turn holds whole (some from a sender id over half
// the turn), deliver bodies whose one writing takes the whole turn and one
// character more, and run kez with command lines its table does not list and
// ones asking for its usage; a hook-check follows each, to show what waits.
TEST(Generator, SurprisesLayRowsTooLongDeliverAtTheTurnsEdgeAndMistypeCommandLines) {
  std::size_t too_long = 0, long_sender = 0, at_the_limit = 0, one_past = 0, usage_errors = 0,
              usage = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i + 1 < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.kind == StepKind::spool_row && fits_no_turn(shown_form({step.sender, step.body}))) {
        ++too_long;
        long_sender += step.sender.size() > k_sender_shown_whole;
        EXPECT_TRUE(
            std::any_of(story.steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, story.steps.end(),
                        [](const Step& later) { return later.kind == StepKind::hook_check; }))
            << "seed " << seed;
      }
      if (step.kind == StepKind::deliver && step.body.starts_with("At the limit: ")) {
        const std::size_t written = plain_context_characters({{step.sender, step.body}});
        at_the_limit += written == host_reading::k_context_characters;
        one_past += written == host_reading::k_context_characters + 1;
      }
      if (step.kind == StepKind::other_command) {
        ++(asks_for_usage(step.arguments) ? usage : usage_errors);
        std::size_t next = i + 1;
        while (next + 1 < story.steps.size() && story.steps[next].kind == StepKind::other_command) {
          ++next;
        }
        EXPECT_EQ(story.steps[next].kind, StepKind::hook_check) << "seed " << seed;
      }
    }
  }
  EXPECT_GE(too_long, 20U);
  EXPECT_GE(long_sender, 5U);
  EXPECT_GE(at_the_limit, 5U);
  EXPECT_GE(one_past, 5U);
  EXPECT_GE(usage_errors, 20U);
  EXPECT_GE(usage, 10U);
}

// Where the system can build a state, the stories draw it `least` times at
// least; where it cannot, never.
void expect_drawn_where_the_system_can(bool can, std::size_t drawn, std::size_t least) {
  if (can) {
    EXPECT_GE(drawn, least);
  } else {
    EXPECT_EQ(drawn, 0U);
  }
}

// Whether a hook-check comes after step `i` of `story`.
bool hook_check_after(const Scenario& story, std::size_t i) {
  return std::any_of(story.steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, story.steps.end(),
                     [](const Step& later) { return later.kind == StepKind::hook_check; });
}

// Whether `text` ends in a UTF-8 sequence that its end cuts short: a lead
// byte and fewer continuation bytes than it asks for.
bool ends_cut_short(std::string_view text) {
  std::size_t lead = text.size();
  while (lead > 0 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead == 0) return false;
  const runner::Utf8Sequence sequence = runner::utf8_sequence_at(text.substr(lead - 1));
  return sequence.length == 0 && sequence.ill_formed_length == text.size() - (lead - 1);
}

// The surprises deliver bodies holding every character at an edge of UTF-8
// and bodies that are no UTF-8 (refused), and lay rows that are none, whose
// bodies end in a sequence cut short, take the whole turn as kez shows them
// or fit no turn, each shown by a later hook-check; the model case's
// stories hold no such text.
TEST(Generator, SurprisesDeliverAndLayTextAtEveryEdgeOfUtf8) {
  std::size_t edges = 0, refused = 0, rows = 0, whole_turns = 0, too_long = 0;
  for (std::uint64_t seed = 0; seed < 100; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    std::set<std::string> refused_bodies;
    bool story_edges = false;
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.kind == StepKind::deliver) {
        story_edges |= step.body.starts_with("Edges: ") && runner::is_utf8(step.body);
        edges += step.body.starts_with("Edges: ") && runner::is_utf8(step.body);
        if (!runner::is_utf8(step.body)) refused_bodies.insert(step.body);
        refused += !runner::is_utf8(step.body);
      }
      if (step.kind != StepKind::spool_row || runner::is_utf8(step.body)) continue;
      ++rows;
      const std::size_t written = plain_context_characters({shown_form({step.sender, step.body})});
      if (written == host_reading::k_context_characters) {
        ++whole_turns;
      } else if (fits_no_turn(shown_form({step.sender, step.body}))) {
        ++too_long;
      } else {
        EXPECT_TRUE(ends_cut_short(step.body)) << "seed " << seed << ": " << tell_step(step);
      }
      EXPECT_TRUE(hook_check_after(story, i)) << "seed " << seed;
    }
    // Each sequence that is no UTF-8 in a body of its own, every one refused.
    if (story_edges) {
      EXPECT_GE(refused_bodies.size(), 30U) << "seed " << seed;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_TRUE(runner::is_utf8(step.body) && runner::is_utf8(step.sender)) << "seed " << seed;
    }
  }
  EXPECT_GE(edges, 10U);
  EXPECT_GE(refused, 10U);
  EXPECT_GE(rows, 10U);
  EXPECT_GE(whole_turns, 5U);
  EXPECT_EQ(too_long, whole_turns);
}

// The surprises now and then register an agent with an info.json whose
// session_id is no string, and before it registers again as it should, a
// hook-check for another agent's new session looks through the perches past
// it; the model case's stories register every agent as they should.
TEST(Generator, SurprisesRegisterBrokenInfoJsonsThatAHookLooksPast) {
  std::size_t broken = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.kind != StepKind::restart || !step.session_not_a_string) continue;
      ++broken;
      EXPECT_FALSE(step.session_not_a_string->is_string()) << "seed " << seed;
      const auto again =
          std::find_if(story.steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, story.steps.end(),
                       [&](const Step& later) {
                         return later.kind == StepKind::restart && later.agent == step.agent;
                       });
      ASSERT_NE(again, story.steps.end()) << "seed " << seed << ": " << tell_step(step);
      EXPECT_FALSE(again->session_not_a_string) << "seed " << seed;
      EXPECT_EQ(again->session, step.session) << "seed " << seed;
      EXPECT_TRUE(
          std::any_of(story.steps.begin() + static_cast<std::ptrdiff_t>(i), again,
                      [&](const Step& between) { return between.kind == StepKind::hook_check; }))
          << "seed " << seed;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_FALSE(step.kind == StepKind::restart && step.session_not_a_string) << "seed " << seed;
    }
  }
  EXPECT_GE(broken, 5U);
}

// The surprises now and then start the first hook for a session an agent
// has just registered with a file at its own cache temporary's name: a
// hook that looks through the perches and records what it found. The
// model case's stories leave no such file.
TEST(Generator, SurprisesLeaveAFileUnderTheHooksOwnPidAfterARegistration) {
  std::size_t left = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (!step.leftover_temporary) continue;
      ++left;
      ASSERT_GT(i, 0U);
      const Step& before = story.steps[i - 1];
      EXPECT_TRUE(step.kind == StepKind::hook_check || step.kind == StepKind::hook_idle)
          << "seed " << seed << ": " << tell_step(step);
      EXPECT_EQ(before.kind, StepKind::restart) << "seed " << seed << ": " << tell_step(before);
      EXPECT_EQ(step.session, before.session) << "seed " << seed;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_FALSE(step.leftover_temporary) << "seed " << seed;
    }
  }
  expect_drawn_where_the_system_can(system_leaves_files_under_a_pid(), left, 5);
}

// The surprises now and then have the system refuse a run a call, every
// kind of refusal where the system can trace runs: a hook for a session or
// a deliver to the perch the refusal names, and a hook-check after it that
// shows what stayed pending. The model case's stories never do.
TEST(Generator, SurprisesHaveTheSystemRefuseRunsACall) {
  std::set<Refused> kinds;
  std::size_t refused = 0;
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.refused == Refused::none) continue;
      ++refused;
      kinds.insert(step.refused);
      EXPECT_TRUE(runs_the_tool(step.kind)) << "seed " << seed;
      EXPECT_TRUE(hook_check_after(story, i)) << "seed " << seed;
      const bool of_a_perch =
          step.refused == Refused::spool_open || step.refused == Refused::log_write ||
          step.refused == Refused::log_write_and_marker || step.refused == Refused::host_wait;
      EXPECT_EQ(step.refused_agent.empty(), !of_a_perch) << "seed " << seed;
      if (step.refused == Refused::spool_open) EXPECT_EQ(step.agent, step.refused_agent);
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_EQ(step.refused, Refused::none) << "seed " << seed;
    }
  }
  const bool can = !system_call_refuser().empty();
  expect_drawn_where_the_system_can(can, refused, 20);
  expect_drawn_where_the_system_can(can, kinds.size(), 7);
}

// The surprises now and then race a hook-check with a deliver to its own
// agent, where the system can hold the hook's removal of .has-messages back:
// over a message queued before, and over a spool without its table yet laid
// just before, a plain raced body, and a hook-check after it. The model
// case's stories never do.
TEST(Generator, SurprisesRaceADrainWithADeliverToItsAgent) {
  std::size_t over_a_message = 0;
  std::size_t over_an_empty_spool = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.raced_by_deliver_to.empty()) continue;
      EXPECT_EQ(step.kind, StepKind::hook_check) << "seed " << seed;
      EXPECT_TRUE(hook_check_after(story, i)) << "seed " << seed;
      EXPECT_TRUE(std::all_of(
          step.body.begin(), step.body.end(),
          [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == ' '; }))
          << "seed " << seed << ": " << step.body;
      ASSERT_GT(i, 0U);
      const Step& before = story.steps[i - 1];
      EXPECT_EQ(before.agent, step.raced_by_deliver_to) << "seed " << seed;
      (before.kind == StepKind::empty_spool ? over_an_empty_spool : over_a_message) += 1;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_TRUE(step.raced_by_deliver_to.empty()) << "seed " << seed;
    }
  }
  const bool can = !system_call_refuser().empty();
  expect_drawn_where_the_system_can(can, over_a_message, 10);
  expect_drawn_where_the_system_can(can, over_an_empty_spool, 5);
}

// The surprises now and then have a host stop reading a hook-check's stdout,
// where the system sizes pipes: after a message longer than a page, with a
// hook-check after it. The model case's stories never do.
TEST(Generator, SurprisesHaveAHostStopReadingAHookCheck) {
  std::size_t stopped = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (!step.host_stops_reading) continue;
      ++stopped;
      EXPECT_EQ(step.kind, StepKind::hook_check) << "seed " << seed;
      EXPECT_TRUE(hook_check_after(story, i)) << "seed " << seed;
      ASSERT_GT(i, 0U);
      EXPECT_EQ(story.steps[i - 1].kind, StepKind::deliver) << "seed " << seed;
      EXPECT_GT(story.steps[i - 1].body.size(), 4096U) << "seed " << seed;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_FALSE(step.host_stops_reading) << "seed " << seed;
    }
  }
  expect_drawn_where_the_system_can(system_sizes_pipes(), stopped, 5);
}

// The surprises now and then have another program put a spool back in a
// rollback journal and hold it past the wait as a delivery starts, after a
// message that made the spool, with a hook-check after it.
TEST(Generator, SurprisesHoldASpoolInARollbackJournalPastTheWait) {
  std::size_t held = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.spool_held != SpoolHeld::past_the_wait_in_rollback_journal) continue;
      ++held;
      EXPECT_EQ(step.kind, StepKind::deliver) << "seed " << seed;
      EXPECT_EQ(step.held_agent, step.agent) << "seed " << seed;
      EXPECT_TRUE(hook_check_after(story, i)) << "seed " << seed;
      ASSERT_GT(i, 0U);
      EXPECT_EQ(story.steps[i - 1].kind, StepKind::deliver) << "seed " << seed;
      EXPECT_EQ(story.steps[i - 1].agent, step.agent) << "seed " << seed;
    }
  }
  EXPECT_GE(held, 5U);
}

// The surprises now and then run every run of a story as an ordinary user
// (where the suite is root): all the story's runs of kez, and nothing else;
// the model case's stories never do.
TEST(Generator, SurprisesNowAndThenRunAWholeStoryAsAnOrdinaryUser) {
  std::size_t stories = 0;
  for (std::uint64_t seed = 0; seed < 100; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    const bool any = std::any_of(story.steps.begin(), story.steps.end(),
                                 [](const Step& step) { return step.as_user; });
    if (any) ++stories;
    for (const Step& step : story.steps) {
      EXPECT_EQ(step.as_user, any && runs_the_tool(step.kind)) << "seed " << seed;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_FALSE(step.as_user) << "seed " << seed;
    }
  }
  expect_drawn_where_the_system_can(system_runs_tools_as_another_user(), stories, 10);
  EXPECT_LE(stories, 50U) << "most stories run as the suite does";
}

// The surprises now and then register one session twice a nanosecond apart
// across a second's edge, where file times keep nanoseconds: the second of
// two agents' registrations, whose name sorts after the first's, so that a
// tie would go to the first. The model case's stories never do.
TEST(Generator, SurprisesRegisterASessionTwiceANanosecondApartAcrossASecond) {
  std::size_t across = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (!step.registered_across_a_second) continue;
      ++across;
      EXPECT_FALSE(step.registered_at_once) << "seed " << seed;
      ASSERT_TRUE(second_registration(story, i)) << "seed " << seed << ": " << tell_step(step);
      const Step& first = story.steps[story.steps[i - 1].kind == StepKind::restart ? i - 1 : i - 2];
      EXPECT_LT(first.agent, step.agent) << "seed " << seed;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_FALSE(step.registered_across_a_second) << "seed " << seed;
    }
  }
  expect_drawn_where_the_system_can(system_keeps_nanosecond_file_times(), across, 5);
}

// The surprises now and then crowd the kezery past a host's common limit on
// open descriptors for one hook-check of a session no cache line settles: a
// new registration's, with a message waiting. Where the system sets no such
// limit, never; the model case's stories never do.
TEST(Generator, SurprisesCrowdTheKezeryPastTheDescriptorsAHookMayHold) {
  std::size_t crowded = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.crowd == 0 && !step.open_file_limit) continue;
      ++crowded;
      EXPECT_EQ(step.kind, StepKind::hook_check) << "seed " << seed;
      EXPECT_GT(step.crowd, k_hosts_open_file_limit) << "seed " << seed;
      EXPECT_EQ(step.open_file_limit, k_hosts_open_file_limit) << "seed " << seed;
      ASSERT_GE(i, 2U);
      EXPECT_EQ(story.steps[i - 1].kind, StepKind::deliver) << "seed " << seed;
      EXPECT_EQ(story.steps[i - 2].kind, StepKind::restart) << "seed " << seed;
      EXPECT_EQ(story.steps[i - 2].session, step.session) << "seed " << seed;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_EQ(step.crowd, 0U) << "seed " << seed;
    }
  }
  expect_drawn_where_the_system_can(system_limits_open_files(), crowded, 5);
}

// The surprises lay rows cut by one character, of the body or of a sender
// id over half the turn, three sizes a character apart, each fitting no
// turn and shown by a hook-check of its own; the model case's stories never.
TEST(Generator, SurprisesLayRowsWhoseCutLeavesOneCharacterOfTheBodyOrSenderUnshown) {
  std::size_t body_by_one = 0, sender_by_one = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.kind != StepKind::spool_row || !step.body.starts_with("Cut by one: ")) continue;
      EXPECT_TRUE(fits_no_turn({step.sender, step.body})) << "seed " << seed;
      EXPECT_GT(step.sender.size(), k_sender_shown_whole) << "seed " << seed;
      ++(step.sender.size() > 5'500 ? body_by_one : sender_by_one);
      const std::ptrdiff_t checks =
          std::count_if(story.steps.begin() + static_cast<std::ptrdiff_t>(i) + 1, story.steps.end(),
                        [](const Step& later) { return later.kind == StepKind::hook_check; });
      EXPECT_GE(checks, 1) << "seed " << seed;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_FALSE(step.body.starts_with("Cut by one: ")) << "seed " << seed;
    }
  }
  EXPECT_GE(body_by_one, 9U);
  EXPECT_GE(sender_by_one, 9U);
}

// The surprises now and then move an agent's perch out of the kezery, a
// link left at its name, where the system makes links: once at most for
// each agent, right before it registers a new session that a later hook
// looks for. The model case's stories never do.
TEST(Generator, SurprisesMovePerchesOutOfTheKezeryBeforeARegistration) {
  std::size_t moved = 0;
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    std::set<std::string> agents;
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.kind != StepKind::perch_moved) continue;
      ++moved;
      EXPECT_TRUE(agents.insert(step.agent).second) << "seed " << seed << ": moved twice";
      ASSERT_LT(i + 1, story.steps.size());
      EXPECT_EQ(story.steps[i + 1].kind, StepKind::restart) << "seed " << seed;
      EXPECT_EQ(story.steps[i + 1].agent, step.agent) << "seed " << seed;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_NE(step.kind, StepKind::perch_moved) << "seed " << seed;
    }
  }
  expect_drawn_where_the_system_can(system_makes_links_and_fifos(), moved, 5);
}

// The surprises now and then run a deliver, a hook-check and a hook-idle for
// one agent with a directory for their stdin, where the system gives one,
// and a hook-check after them; the model case's stories never do.
TEST(Generator, SurprisesGiveRunsADirectoryForTheirStdin) {
  std::size_t stories = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    std::set<StepKind> kinds;
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (!step.stdin_directory) continue;
      kinds.insert(step.kind);
      EXPECT_TRUE(hook_check_after(story, i)) << "seed " << seed;
    }
    if (!kinds.empty()) {
      ++stories;
      EXPECT_EQ(kinds,
                (std::set<StepKind>{StepKind::deliver, StepKind::hook_check, StepKind::hook_idle}))
          << "seed " << seed;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_FALSE(step.stdin_directory) << "seed " << seed;
    }
  }
  expect_drawn_where_the_system_can(system_opens_directories_as_stdin(), stories, 10);
}

// The surprises run hook-checks on events at both sides of the size kez
// reads, 64 MiB and a byte more, always both in one story, and one a
// megabyte past it; the model case's stories send every event as it is.
TEST(Generator, SurprisesSendEventsAtBothSidesOfTheSizeKezReads) {
  std::size_t stories = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    std::size_t at = 0, over = 0, far = 0;
    for (const Step& step : story.steps) {
      if (step.event_bytes == 0) continue;
      EXPECT_EQ(step.kind, StepKind::hook_check) << "seed " << seed << ": " << tell_step(step);
      at += step.event_bytes == k_most_event_bytes;
      over += step.event_bytes == k_most_event_bytes + 1;
      far += step.event_bytes == k_most_event_bytes + (std::size_t{1} << 20);
    }
    EXPECT_EQ(at, over) << "seed " << seed;
    EXPECT_EQ(at, far) << "seed " << seed;
    stories += at > 0;
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_EQ(step.event_bytes, 0U) << "seed " << seed;
    }
  }
  EXPECT_GE(stories, 5U);
}

// The surprises hold an agent's spool while a deliver or a hook-check runs:
// always after a message was queued for it, so that the spool exists, and
// with a hook-check for the agent after; a deliver held for a moment finds
// the spool in a rollback journal. The model case's stories hold none.
TEST(Generator, SurprisesHoldASpoolThatExistsWhileKezRuns) {
  std::size_t moments = 0, rollback_deliveries = 0, past = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.spool_held == SpoolHeld::none) continue;
      EXPECT_TRUE(step.kind == StepKind::deliver || step.kind == StepKind::hook_check)
          << "seed " << seed << ": " << tell_step(step);
      EXPECT_TRUE(std::any_of(
          story.steps.begin(), story.steps.begin() + static_cast<std::ptrdiff_t>(i),
          [&](const Step& earlier) {
            return earlier.kind == StepKind::deliver && earlier.agent == step.held_agent;
          }))
          << "seed " << seed << ": " << tell_step(step);
      EXPECT_TRUE(hook_check_after(story, i)) << "seed " << seed;
      past += step.spool_held == SpoolHeld::past_the_wait;
      moments += step.spool_held != SpoolHeld::past_the_wait;
      rollback_deliveries += step.kind == StepKind::deliver &&
                             step.spool_held == SpoolHeld::moment_in_rollback_journal;
    }
    for (const Step& step : draw_scenario(seed).steps) {
      EXPECT_EQ(step.spool_held, SpoolHeld::none) << "seed " << seed;
    }
  }
  EXPECT_GE(moments, 20U);
  EXPECT_GE(rollback_deliveries, 10U);
  EXPECT_GE(past, 3U);
}

// The surprises leave an empty spool.db only in the perch of an agent that no
// step reached before, so that no spool lies there yet, and a hook-check for
// it follows.
TEST(Generator, SurprisesLeaveAnEmptySpoolWhereNoneLies) {
  std::size_t drawn = 0;
  for (std::uint64_t seed = 0; seed < 200; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      const Step& step = story.steps[i];
      if (step.kind != StepKind::empty_spool) continue;
      ++drawn;
      EXPECT_TRUE(
          std::none_of(story.steps.begin(), story.steps.begin() + static_cast<std::ptrdiff_t>(i),
                       [&](const Step& earlier) {
                         return earlier.agent == step.agent || earlier.held_agent == step.agent;
                       }))
          << "seed " << seed << ": " << tell_step(step);
      EXPECT_TRUE(hook_check_after(story, i)) << "seed " << seed;
    }
  }
  EXPECT_GE(drawn, 10U);
}

// The surprises now and then read a turn that a row too long for it fills
// through a pipe of one page, where the system makes one; only hook-checks.
TEST(Generator, SurprisesReadLongTurnsThroughAPipeOfOnePage) {
  std::size_t small = 0;
  for (std::uint64_t seed = 0; seed < 100; ++seed) {
    for (const Step& step : draw_scenario_of_surprises(seed).steps) {
      if (!step.stdout_pipe_small) continue;
      ++small;
      EXPECT_EQ(step.kind, StepKind::hook_check) << "seed " << seed;
    }
    for (const Step& step : draw_scenario(seed).steps) EXPECT_FALSE(step.stdout_pipe_small);
  }
  expect_drawn_where_the_system_can(system_sizes_pipes(), small, 20);
}

// One agent of each story of surprises has an id of 20 to 128 characters,
// as a host may name an agent after its task, every id one the contract
// takes; where the system makes links, such an agent's perch is now and then
// moved out of the kezery. The model case's agents keep their short ids.
TEST(Generator, SurprisesNameAnAgentWithALongIdAndMoveItsPerch) {
  std::set<std::size_t> lengths;
  std::size_t moved = 0;
  for (std::uint64_t seed = 0; seed < 300; ++seed) {
    const Scenario story = draw_scenario_of_surprises(seed);
    std::size_t long_ids = 0;
    for (const Registration& agent : story.agents) {
      EXPECT_TRUE(is_plain_id(agent.agent)) << "seed " << seed << ": " << agent.agent;
      if (agent.agent.size() < 20) continue;
      ++long_ids;
      lengths.insert(agent.agent.size());
    }
    EXPECT_EQ(long_ids, 1U) << "seed " << seed;
    for (const Step& step : story.steps) {
      moved += step.kind == StepKind::perch_moved && step.agent.size() >= 20;
    }
    for (const Registration& agent : draw_scenario(seed).agents) {
      EXPECT_LT(agent.agent.size(), 20U) << "seed " << seed;
    }
  }
  EXPECT_EQ(*lengths.begin(), 20U);
  EXPECT_EQ(*lengths.rbegin(), k_longest_id);
  EXPECT_GE(lengths.size(), 60U);
  expect_drawn_where_the_system_can(system_makes_links_and_fifos(), moved, 5);
}

}  // namespace
}  // namespace scenario

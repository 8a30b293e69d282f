// Telling a story: its steps as the suite's transcript shows runs, and the
// failure text of a story the tool strays from its model in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "scenario/shrink.hpp"
#include "scenario/story.hpp"

namespace scenario {

// One step, ending in a line feed: a run as its command, the environment
// that matters (HOME, USERPROFILE and ZEB_HOME are every run's) and its
// input; or what the host or another program did.
std::string tell_step(const Step& step);

// The failure text after "the hook chain strayed from its model": the
// shortest story, numbered, the run it fails at with what the tool printed,
// what the model expected, what the tool did, its choices, and the command
// `replay` that plays it again. `replay_kept_to_model` says that a last play
// of the story kept to the model; `drawn_steps` is how long its seed's story
// was as drawn.
std::string tell(const Shrunk& shrunk, bool replay_kept_to_model, std::size_t drawn_steps,
                 std::string_view replay);

}  // namespace scenario

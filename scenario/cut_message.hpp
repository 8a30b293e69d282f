// A message too long for one turn, as kez shows it cut: its body from its
// start, then a line feed and a note of what was not shown, all within the
// turn; its sender id whole unless that alone takes about half the turn, and
// then cut from its start too, the note saying so.
#pragma once

#include <cstddef>
#include <string>

#include "host_reading/host_reading.hpp"

namespace scenario {

// Whether no well-formed writing of `message`, alone in a turn, fits the
// host's limit: the tool must cut it.
bool fits_no_turn(const host_reading::ShownMessage& message);

// A sender id that takes no more than this many characters written plainly
// is shown whole in a cut message: half the turn, less the wrapper, the
// element and the longest note.
constexpr std::size_t k_sender_shown_whole = 4'800;

// The note that ends a cut message's body: "\n[kez: message cut to fit one
// turn; 5,130 of 15,000 characters not shown]", the body's part only when
// some of it is missing, "; sender id cut: N of M characters not shown" when
// the sender id is cut.
std::string cut_note(std::size_t body_missing, std::size_t body_total, std::size_t sender_missing,
                     std::size_t sender_total, bool sender_cut);

// What is wrong with `shown` as the cut form of `message`, both as the agent
// reads them (stored characters in their shown form); empty when nothing is.
std::string cut_problem(const host_reading::ShownMessage& message,
                        const host_reading::ShownMessage& shown);

}  // namespace scenario

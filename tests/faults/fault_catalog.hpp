// The ways fake_kez can misbehave, each under a name that FAKE_KEZ_FAULT
// selects. A fault concerns one subcommand (or every one); every other call
// is handed to the real kez unchanged.
#pragma once

#include <string_view>
#include <vector>

#include "tests/faults/tool_invocation.hpp"

namespace faults {

// Performs `invocation` with the fault named `fault_name` ("" or "none": the
// sound tool). Throws std::invalid_argument for a name it does not know, and
// whatever running the real kez or editing the perch throws.
Outcome perform(std::string_view fault_name, const Invocation& invocation);

// Every fault name that perform() knows, "none" first.
std::vector<std::string_view> fault_names();

// Whether the fault named `fault_name` has a call of `subcommand` close its
// stdin unread the moment it starts, before it records or does anything else
// (an agent host lets a hook leave its event unread). Throws
// std::invalid_argument for a name it does not know.
bool leaves_stdin_unread(std::string_view fault_name, std::string_view subcommand);

// Text that a fault adds to a hook-check's stdout, for the tests that expect
// it back in a failure message.
inline constexpr std::string_view k_noise_text = " \tnoise\n";
// Every character with the Unicode White_Space property, in UTF-8.
inline constexpr std::string_view k_every_white_space =
    "\t\n\v\f\r \u0085\u00A0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009"
    "\u200A\u2028\u2029\u202F\u205F\u3000";
// Blank-looking characters of which only U+200B lacks White_Space.
inline constexpr std::string_view k_zero_width_space_text = "\u00A0\u200B\u3000";
// Ill-formed UTF-8: a stray FF, a truncated 3-byte sequence, an encoded
// surrogate, a truncated 4-byte sequence and an overlong 2-byte form.
inline constexpr std::string_view k_ill_formed_utf8 =
    "\xFF"
    "\xE2\x82"
    "x"
    "\xED\xA0\x80"
    "\xF0\x9F\x98"
    "\xC0\xAF";
// What deliver prints on stderr when it fails by fault.
inline constexpr std::string_view k_deliver_failure = "kez: deliver failed by fault injection\n";
// How much each flooded stream receives.
inline constexpr std::size_t k_flood_bytes = 1024 * 1024;
// How long a left-behind holder, or a hung call's helper, sleeps: far longer
// than any test waits.
inline constexpr std::string_view k_holder_seconds = "1000";

}  // namespace faults

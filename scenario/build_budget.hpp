// What a scenario case may spend on this build: a story costs some 0.2 s of
// CPU in a plain build on Linux, several times that in a sanitizer's build,
// and seconds where starting a process costs tens of milliseconds (Windows,
// and Wine running the Windows build on Linux).
#pragma once

#include <chrono>
#include <cstddef>

#include "scenario/scenario_case.hpp"

namespace scenario {

// Whether this build runs under AddressSanitizer or ThreadSanitizer.
bool sanitized_build();

// A case's budget on this build: new stories start for 2 s (4 s in a
// sanitizer's build), on twice the machine's threads, a soak for a hundred
// times that; shrinking plays 200 stories at most, for 20 s at most (120 s in
// a sanitizer's build: the time the same plays take in a plain build, so
// that a seed tells the same story in both). `least` stories are played
// however long they take, or 4 of them where a story is costly; a case that
// runs beside a costlier one may ask for 1, so that the two together do not
// double the suite's time.
CaseBudget this_build_budget(std::size_t least);

// How long one run of the tool may take in stories where a tool that waits
// on a FIFO or a lock would hang: far past the 5 s kez may wait for a lock.
std::chrono::seconds this_build_run_limit();

}  // namespace scenario

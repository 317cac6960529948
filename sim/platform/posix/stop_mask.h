// The signal mask a wait runs with once stop requests are caught: SIGTERM and
// SIGINT stay blocked except inside the wait, so that one cannot slip in
// between the check and the wait. Null (the mask of the moment) before.
#pragma once

#include <csignal>

namespace orvane::sim {

const sigset_t* stop_wait_mask();

} // namespace orvane::sim

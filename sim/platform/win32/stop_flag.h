// Whether a stop was asked for; waits look at it between their slices.
#pragma once

namespace orvane::sim {

bool stop_flag_set();

} // namespace orvane::sim

// The clock the simulated card stamps its datagrams with: one that a host on
// this machine reads too, natively or under Wine. Implemented in posix/ and
// win32/.
#pragma once

#include <cstdint>

namespace orvane::sim {

// Nanoseconds of CLOCK_MONOTONIC_RAW (not slewed; under Wine the clock behind
// QueryPerformanceCounter), or of QueryPerformanceCounter on Windows.
[[nodiscard]] std::uint64_t send_time_ns();

} // namespace orvane::sim

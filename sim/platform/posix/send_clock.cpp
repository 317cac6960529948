/*
 * Reads the raw monotonic clock as one count: 2 s and 5 ns give 2,000,000,005.
 */
#include "send_clock.h"

#include <ctime>

namespace orvane::sim {

std::uint64_t send_time_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace orvane::sim

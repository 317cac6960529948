/*
 * Converts the performance counter to nanoseconds, reading its frequency only once.
 */
#include "send_clock.h"

#include <windows.h>

namespace orvane::sim {

std::uint64_t send_time_ns()
{
    static const std::uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<std::uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<std::uint64_t>(now.QuadPart);
    // Whole seconds and remainder are scaled apart to avoid overflow: at 10,000,000 Hz, 25,000,001
    // ticks give 2,500,000,100.
    return ticks / frequency * 1'000'000'000u + ticks % frequency * 1'000'000'000u / frequency;
}

} // namespace orvane::sim

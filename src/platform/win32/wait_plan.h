// How the Winsock backend makes a wait of a given length, apart from Windows
// so that its rule is tested on every system. Windows waits in whole
// milliseconds: rounded down, a wait never ends after its deadline, and what
// is left under one millisecond passes in looks that do not wait (the caller
// waits again for what is left), instead of in one millisecond more.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvane::platform::udp::os {

struct WaitPlan {
    std::uint32_t milliseconds = 0; // for the system's wait; 0 only looks
    bool yield_first = false;       // a look gives the processor away first
};

inline constexpr std::uint32_t longest_wait_ms = 0x7FFFFFFE; // below INFINITE

[[nodiscard]] constexpr WaitPlan plan_wait(std::chrono::nanoseconds timeout) noexcept
{
    const auto whole = std::chrono::floor<std::chrono::milliseconds>(timeout).count();
    if (whole <= 0) return {0, true};
    return {whole < longest_wait_ms ? static_cast<std::uint32_t>(whole) : longest_wait_ms, false};
}

} // namespace orvane::platform::udp::os

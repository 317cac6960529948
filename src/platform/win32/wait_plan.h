// How the Winsock backend makes a wait of a given length, apart from Windows
// so that its rule is tested on every system. Windows waits in whole
// milliseconds. A wait is rounded up only where that ends it at most
// `late_allowed` after what was asked, as Linux's default timer slack lets a
// wait end; otherwise it is rounded down, and what is left under one
// millisecond passes in looks that do not wait (the caller waits again for
// what is left), instead of in most of a millisecond more.
#pragma once

#include <chrono>
#include <cstdint>

namespace orvane::platform::udp {

struct WaitPlan {
    std::uint32_t milliseconds = 0; // for the system's wait; 0 only looks
    bool yield_first = false;       // a look gives the processor away first
};

inline constexpr std::chrono::microseconds late_allowed{50};
inline constexpr std::uint32_t longest_wait_ms = 0x7FFFFFFE; // below INFINITE

[[nodiscard]] constexpr std::uint32_t whole_ms(std::chrono::milliseconds length) noexcept
{
    return length.count() < longest_wait_ms ? static_cast<std::uint32_t>(length.count()) : longest_wait_ms;
}

[[nodiscard]] constexpr WaitPlan plan_wait(std::chrono::nanoseconds timeout) noexcept
{
    const auto up = std::chrono::ceil<std::chrono::milliseconds>(timeout);
    if (up.count() > 0 && up - timeout <= late_allowed) return {whole_ms(up), false};
    const auto down = std::chrono::floor<std::chrono::milliseconds>(timeout);
    if (down.count() <= 0) return {0, true};
    return {whole_ms(down), false};
}

} // namespace orvane::platform::udp

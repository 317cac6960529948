// The local time of day, for lines that people read.
#pragma once

#include <cstdint>

namespace orvane::platform {

struct TimeOfDay {
    std::uint8_t hours = 0; // 0 to 23
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
    std::uint16_t milliseconds = 0; // 0 to 999
};

// Now, in the machine's local time zone.
[[nodiscard]] TimeOfDay local_time_of_day() noexcept;

} // namespace orvane::platform

// Under Wine, GetLocalTime follows the Linux host's zone; the zone rules of a
// Windows machine (its own settings, their changes while loaded) show only there.
#include "platform/local_time.h"

#include <windows.h>

namespace orvane::platform {

TimeOfDay local_time_of_day() noexcept
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {static_cast<std::uint8_t>(now.wHour), static_cast<std::uint8_t>(now.wMinute),
            static_cast<std::uint8_t>(now.wSecond), now.wMilliseconds};
}

} // namespace orvane::platform

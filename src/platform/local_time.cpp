/*
 * Reads the system clock once and splits it into local hour, minute, second and millisecond,
 * through GetLocalTime on Windows and localtime_r elsewhere.
 */
#include "platform/local_time.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <chrono>
#include <ctime>
#endif

namespace orvane::platform {

TimeOfDay local_time_of_day() noexcept
{
#ifdef _WIN32
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return {static_cast<std::uint8_t>(now.wHour), static_cast<std::uint8_t>(now.wMinute),
            static_cast<std::uint8_t>(now.wSecond), now.wMilliseconds};
#else
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    const auto whole_seconds = floor<seconds>(since_epoch); // to_time_t may round up
    // Flooring keeps this within 0 to 999 even before the epoch: -0.3 s floors to -1 s and leaves
    // 700 ms.
    const auto ms = duration_cast<milliseconds>(since_epoch - whole_seconds).count();
    const auto whole = static_cast<std::time_t>(whole_seconds.count());
    std::tm local{};
    // A failed conversion returns the member defaults, which read as midnight.
    if (localtime_r(&whole, &local) == nullptr) return {};
    return {static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min),
            static_cast<std::uint8_t>(local.tm_sec), static_cast<std::uint16_t>(ms)};
#endif
}

} // namespace orvane::platform

/*
 * Takes one clock reading and splits it into whole seconds, which localtime_r converts to local
 * time, and the milliseconds left over.
 */
#include "platform/local_time.h"

#include <chrono>
#include <ctime>

namespace orvane::platform {

TimeOfDay local_time_of_day() noexcept
{
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    const auto whole_seconds = floor<seconds>(since_epoch); // to_time_t may round up
    // A reading of 12.345 s gives 12 whole seconds and 345 ms.
    const auto ms = duration_cast<milliseconds>(since_epoch - whole_seconds).count();
    const auto whole = static_cast<std::time_t>(whole_seconds.count());
    std::tm local{};
    // Failure reads as midnight.
    if (localtime_r(&whole, &local) == nullptr) return {};
    return {static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min),
            static_cast<std::uint8_t>(local.tm_sec), static_cast<std::uint16_t>(ms)};
}

} // namespace orvane::platform

#include "gripper/clock.h"

#include <thread>

namespace orvane::gripper {
namespace {

class SystemClock final : public Clock {
public:
    constexpr SystemClock() = default;

    void wait_at_least(std::chrono::milliseconds wait) override
    {
        // sleep_until may wake early on some systems.
        const auto until = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_until(until);
    }

    platform::TimeOfDay time_of_day() override { return platform::local_time_of_day(); }
};

// Constant-initialised: nothing runs at load.
constinit SystemClock the_system_clock;

} // namespace

Clock& system_clock() noexcept
{
    return the_system_clock;
}

} // namespace orvane::gripper

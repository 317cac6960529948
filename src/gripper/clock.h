// How the gripper's operations pass time and tell it: close waits on the
// steady clock, and a read's log line takes the local time of day. A test
// hands the operations a clock of its own to run them in virtual time.
#pragma once

#include <chrono>

#include "platform/local_time.h"

namespace orvane::gripper {

class Clock {
public:
    // Returns once at least `wait` has passed.
    virtual void wait_at_least(std::chrono::milliseconds wait) = 0;
    [[nodiscard]] virtual platform::TimeOfDay time_of_day() = 0;

protected:
    // Never deleted through this: the library's clock lives as long as the
    // library, and with nothing to destroy it needs no exit-time call.
    ~Clock() = default;
};

// The steady clock and the machine's local time.
[[nodiscard]] Clock& system_clock() noexcept;

} // namespace orvane::gripper

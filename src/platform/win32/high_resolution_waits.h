// Whether endpoints opened from now on wait for a read on a high-resolution
// waitable timer of their own (the default), or as the wait plan says, the
// way they do where the timer cannot be made. For the benchmark that
// measures both in one run.
#pragma once

namespace orvane::platform::udp {

void wait_on_timers(bool use) noexcept;

} // namespace orvane::platform::udp

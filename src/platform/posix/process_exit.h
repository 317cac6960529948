// Whether the unload hook runs for dlclose or for the end of the process:
// the system runs it for both and does not say which.
#pragma once

namespace orvane::platform {

// True once the process has begun to exit. Known only after prepare().
[[nodiscard]] bool process_exiting() noexcept;

} // namespace orvane::platform

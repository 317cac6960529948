#include "platform/unload_hook_call.h"

#include <bit>

namespace orvane::platform {

void call_from_unload_hook(void* function, std::int32_t argument) noexcept
{
    // dlclose runs the unload hook without a loader lock that a thread of the
    // other library would need to end, so the call can run right here.
    using Function = std::uint32_t (*)(std::int32_t);
    (void)std::bit_cast<Function>(function)(argument);
}

} // namespace orvane::platform

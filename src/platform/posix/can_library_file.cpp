#include "platform/can_interface.h"

#include <bit>

namespace orvane::platform::can_interface {

std::string_view default_library_file() noexcept
{
    return "libntcan.so";
}

} // namespace orvane::platform::can_interface

namespace orvane::platform::can_interface {

void close_channel_at_unload(void* canClose, std::int32_t handle) noexcept
{
    // dlclose runs the unload hook without a loader lock that a thread of the
    // interface library would need to end, so the close can run right here.
    using Close = std::uint32_t (*)(std::int32_t);
    (void)std::bit_cast<Close>(canClose)(handle);
}

} // namespace orvane::platform::can_interface

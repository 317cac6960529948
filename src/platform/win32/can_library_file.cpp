// The name Windows searches for; Wine finds it the same way in its own paths.
#include "platform/can_interface.h"

namespace orvane::platform::can_interface {

std::string_view default_library_file() noexcept
{
    return "ntcan.dll";
}

} // namespace orvane::platform::can_interface

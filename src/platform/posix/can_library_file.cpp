#include "platform/can_interface.h"

namespace orvane::platform::can_interface {

std::string_view default_library_file() noexcept
{
    return "libntcan.so";
}

} // namespace orvane::platform::can_interface

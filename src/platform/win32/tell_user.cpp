// Under Wine the box shows in Wine's own desktop, or not at all without a
// display; how it takes the foreground over the host shows only on Windows.
#include "platform/tell_user.h"

#include <windows.h>

#include <string>

namespace orvane::platform {

void tell_user(std::string_view message) noexcept
{
    const std::string text(message);
    MessageBoxA(nullptr, text.c_str(), "Orvane", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

} // namespace orvane::platform

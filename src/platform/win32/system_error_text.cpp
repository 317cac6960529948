// FormatMessage's texts come from Wine's own tables under Wine; the wording
// (and the language) a Windows machine gives shows only there.
#include "platform/system_error_text.h"

#include <windows.h>

namespace orvane::platform {

std::string_view system_error_text(int error, std::span<char> buffer) noexcept
{
    if (buffer.empty()) return {};
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
    DWORD length = FormatMessageA(flags, nullptr, static_cast<DWORD>(error), 0, buffer.data(),
                                  static_cast<DWORD>(buffer.size()), nullptr);
    while (length != 0 && (buffer[length - 1] == ' ' || buffer[length - 1] == '\r' || buffer[length - 1] == '\n'))
        --length;
    return {buffer.data(), length};
}

} // namespace orvane::platform

#include "platform/system_error_text.h"

#include <cstring>

namespace orvane::platform {
namespace {

// The GNU and the XSI strerror_r differ in their result; both are covered.
[[maybe_unused]] const char* error_text(int result, const char* buffer) noexcept
{
    return result == 0 ? buffer : "";
}
[[maybe_unused]] const char* error_text(const char* result, const char* /*buffer*/) noexcept
{
    return result != nullptr ? result : "";
}

} // namespace

std::string_view system_error_text(int error, std::span<char> buffer) noexcept
{
    if (buffer.empty()) return {};
    buffer[0] = '\0';
    return error_text(::strerror_r(error, buffer.data(), buffer.size()), buffer.data());
}

} // namespace orvane::platform

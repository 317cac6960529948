// The system's own text for one of its error numbers (errno, GetLastError or
// WSAGetLastError), written into a caller's buffer so that a failure path
// need not allocate.
#pragma once

#include <span>
#include <string_view>

namespace orvane::platform {

// One line without trailing whitespace, cut to the buffer; empty when the
// system has no text for `error`. The view may point into `buffer`.
[[nodiscard]] std::string_view system_error_text(int error, std::span<char> buffer) noexcept;

} // namespace orvane::platform

// What the library needs before its first device call and can fail (on
// Windows, starting Windows Sockets). It may wait on the loader lock, so it
// never runs from a load hook: the library runs it lazily, once.
#pragma once

#include <string>

namespace orvane::platform {

// On failure `why` says why.
[[nodiscard]] bool prepare(std::string& why) noexcept;

} // namespace orvane::platform

// Loading a shared library at run time and finding its functions.
#pragma once

#include <string>

namespace orvane::platform {

// The library `file` (a bare name is searched for the way the system searches
// for libraries; a path is taken as it stands). Returns its handle, or nullptr
// with the system's own reason in `why`. Every successful load is matched by
// one unload_library.
[[nodiscard]] void* load_library(const std::string& file, std::string& why);

// The address of the exported function `name`, or nullptr when there is none.
[[nodiscard]] void* find_function(void* library, const char* name) noexcept;

void unload_library(void* library) noexcept;

} // namespace orvane::platform

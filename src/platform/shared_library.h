// Loading a shared library at run time and finding its functions.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

// The system's file name of the shared library `name`: "lib<name>.so" on
// Linux, "<name>.dll" on Windows.
[[nodiscard]] std::string shared_library_file(std::string_view name);

// The library `file`, a path taken as it stands or a bare name searched for:
// on Windows in the folder of the module holding this code, the host
// application's folder, the system folder and PATH, never the current
// directory, and loaded by the full path found; elsewhere the way the
// system's loader searches. Returns its handle, or nullptr with the reason in
// `why` (the system's own, or the folders searched). Every successful load is
// matched by one unload_library.
[[nodiscard]] void* load_library(const std::string& file, std::string& why);

// The address of the exported function `name`, or nullptr when there is none.
[[nodiscard]] void* find_function(void* library, const char* name) noexcept;

void unload_library(void* library) noexcept;

} // namespace orvane::platform

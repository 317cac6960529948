// The loaded module that holds this code.
#pragma once

namespace orvane::platform {

// Handle of the loaded module that holds this code (the HMODULE on Windows,
// the dlopen handle elsewhere), or nullptr when there is none.
[[nodiscard]] void* own_module() noexcept;

} // namespace orvane::platform

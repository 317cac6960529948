// What the library needs to know about the module it lives in.
#pragma once

#include <string>
#include <string_view>

namespace orvane::platform {

// Handle of the loaded module that holds this code (the HMODULE on Windows,
// the dlopen handle elsewhere), or nullptr when there is none.
[[nodiscard]] void* own_module() noexcept;

// Tells the person at the machine: a message box on Windows, standard error elsewhere.
void tell_user(std::string_view message) noexcept;

// Preparation that may fail or wait on the loader lock, so it never runs from
// the load hook: the library runs it lazily, once. On failure `why` says why.
[[nodiscard]] bool prepare(std::string& why) noexcept;

// Registers a release to run when the library is unloaded, last registered first.
void at_unload(void (*release)()) noexcept;

// Runs the registered releases; the unload hook calls it.
void run_unload_releases() noexcept;

} // namespace orvane::platform

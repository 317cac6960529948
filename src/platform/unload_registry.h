// What the library does after it is loaded and before it is unloaded. The
// load hooks may not wait on the loader lock, so preparation runs lazily and
// the unload hook only runs the releases registered here.
#pragma once

#include <string>

namespace orvane::platform {

// Preparation that may fail or wait on the loader lock, so it never runs from
// the load hook: the library runs it lazily, once. On failure `why` says why.
[[nodiscard]] bool prepare(std::string& why) noexcept;

// Registers a release to run when the library is unloaded, last registered first.
void at_unload(void (*release)()) noexcept;

// Runs the registered releases; the unload hook calls it.
void run_unload_releases() noexcept;

} // namespace orvane::platform

// Calling into another library from this library's unload hook.
#pragma once

#include <cstdint>

namespace orvane::platform {

// Calls `function`, an export of another library that takes one 32-bit
// argument and returns 32 bits, with `argument`, on behalf of the unload
// hook: right there where the hook may call into another library (Linux);
// on Windows on a detached thread of its own, once the loader lock is free.
// Nobody waits for the call, and its result is dropped.
void call_from_unload_hook(void* function, std::int32_t argument) noexcept;

} // namespace orvane::platform

// Calling another library's function on behalf of the unload hook. Wine
// cannot show the loader lock of a real machine: a Windows review checks
// that nothing below waits on it.
#include "platform/unload_hook_call.h"

#include <windows.h>

#include <bit>

namespace orvane::platform {

// The unload notification runs under the loader lock. A function that joins
// a thread of its own (an interface library's close of a channel, say) would
// deadlock there: that thread needs the lock to end. So the call runs on a
// thread of its own that starts right in `function` (it takes one 32-bit
// argument and returns 32 bits, as a thread's start routine does), once the
// loader lock is free; nothing of this library runs on it, so it may run
// after this library is gone, as long as the other library stays loaded.
// Nobody waits for it. If no thread can be made, the call is not made.
void call_from_unload_hook(void* function, std::int32_t argument) noexcept
{
    const auto start = std::bit_cast<LPTHREAD_START_ROUTINE>(function);
    const auto parameter = reinterpret_cast<void*>(static_cast<std::intptr_t>(argument));
    HANDLE thread = CreateThread(nullptr, 0, start, parameter, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}

} // namespace orvane::platform

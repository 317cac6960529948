// The name the library is searched for (see load_library), and closing a
// channel left open when the host unloads the library. Wine cannot show the
// loader lock of a real machine: a Windows review checks that nothing below
// waits on it.
#include <windows.h>

#include <bit>
#include <cstdint>

#include "platform/can_interface.h"

namespace orvane::platform::can_interface {

std::string_view default_library_file() noexcept
{
    return "ntcan.dll";
}

// The unload notification runs under the loader lock. An interface library
// whose canClose joins a thread of its own would deadlock there: that thread
// needs the lock to end. So the close runs on a thread of its own that starts
// right in the interface library's canClose (it takes one 32-bit argument
// and returns 32 bits, as a thread's start routine does), once the loader
// lock is free; nothing of this library runs on it, so it may run after this
// library is gone, and the interface library is never unloaded. Nobody waits
// for it. If no thread can be made, the channel stays open until the process
// ends, as the system then closes it.
void close_channel_at_unload(void* canClose, std::int32_t handle) noexcept
{
    const auto start = std::bit_cast<LPTHREAD_START_ROUTINE>(canClose);
    const auto argument = reinterpret_cast<void*>(static_cast<std::intptr_t>(handle));
    HANDLE thread = CreateThread(nullptr, 0, start, argument, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
}

} // namespace orvane::platform::can_interface

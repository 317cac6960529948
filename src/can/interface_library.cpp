#include "can/interface_library.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <mutex>

#include "platform/shared_library.h"
#include "platform/sync.h"
#include "platform/unload_hook_call.h"
#include "platform/unload_registry.h"

namespace orvane::can {
namespace {

using platform::find_function;
using platform::load_library;
using platform::unload_library;

#if defined(__i386__)
// Calls `function` with `count` 32-bit arguments whichever convention it
// follows: the stack pointer is kept in a callee-saved register across the
// call and restored from it, so a callee that removes its arguments (stdcall)
// and one that leaves them (cdecl) both return to a correct stack. The
// arguments start on a 16-byte boundary, as either kind of callee may assume.
extern "C" __attribute__((naked, used)) std::uint32_t
orvane_call_either_convention(void* /*function*/, const std::uint32_t* /*arguments*/, std::uint32_t /*count*/)
{
    asm("pushl %ebp\n\t"
        "movl %esp, %ebp\n\t"
        "pushl %esi\n\t"
        "pushl %edi\n\t"
        "movl 16(%ebp), %ecx\n\t" // count
        "leal 0(,%ecx,4), %eax\n\t"
        "subl %eax, %esp\n\t"
        "andl $-16, %esp\n\t"
        "movl 12(%ebp), %esi\n\t" // arguments, copied in order from the stack pointer up
        "movl %esp, %edi\n\t"
        "cld\n\t"
        "rep movsl\n\t"
        "calll *8(%ebp)\n\t"
        "leal -8(%ebp), %esp\n\t" // whatever the callee left on the stack is dropped here
        "popl %edi\n\t"
        "popl %esi\n\t"
        "popl %ebp\n\t"
        "ret");
}

std::uint32_t word(std::int32_t value) noexcept
{
    return static_cast<std::uint32_t>(value);
}
std::uint32_t word(std::uint32_t value) noexcept
{
    return value;
}
std::uint32_t word(void* pointer) noexcept
{
    return static_cast<std::uint32_t>(std::bit_cast<std::uintptr_t>(pointer));
}

template <class... Arguments> Result call(void* function, Arguments... arguments) noexcept
{
    const std::uint32_t words[] = {word(arguments)...};
    return orvane_call_either_convention(function, words, sizeof...(Arguments));
}
#else
// One calling convention on this target.
template <class... Arguments> Result call(void* function, Arguments... arguments) noexcept
{
    return std::bit_cast<Result (*)(Arguments...)>(function)(arguments...);
}
#endif

// The library itself is never released, not even at unload: freeing a
// library from the unload notification is unsafe on Windows, a channel
// closed at unload may still be closing on Windows (see
// close_channels_left_open), and the system releases it with the process.
struct Binding {
    platform::Mutex mutex;
    std::string file{default_library_file()};
    void* library = nullptr;
    Interface interface;
    std::atomic<const Interface*> ready{nullptr};
    // The last attempt's failure, reported again by the routines that do not
    // bind: a read after a failed init costs no search for the library.
    bool attempted = false;
    std::int32_t failure_code = 0;
    std::string failure_why;
    // Channels opened and not closed, for the unload; a handle past the
    // last slot is not tracked.
    platform::Mutex channels_mutex;
    std::array<std::int32_t, 64> open_channels{};
    std::size_t open_channel_count = 0;
};

Binding& binding()
{
    static platform::UntilUnload<Binding> instance;
    return *instance;
}

// Closes what the host left open when the library is unloaded (never at
// process exit: nothing is called into the interface library then). On
// Windows each close runs on a thread of its own after the unload hook, with
// nobody waiting; when no thread can be made, the channel stays open until
// the process ends and the system closes it.
void close_channels_left_open() noexcept
{
    Binding& b = binding();
    const Interface* can = b.ready.load(std::memory_order_acquire);
    if (can == nullptr) return;
    const std::lock_guard<platform::Mutex> hold(b.channels_mutex);
    for (std::size_t i = 0; i < b.open_channel_count; ++i)
        platform::call_from_unload_hook(can->entries[Interface::canClose_entry], b.open_channels[i]);
    b.open_channel_count = 0;
}

void note_channel(std::int32_t handle, bool open) noexcept
{
    Binding& b = binding();
    const std::lock_guard<platform::Mutex> hold(b.channels_mutex);
    auto* const begin = b.open_channels.begin();
    auto* const end = begin + b.open_channel_count;
    auto* const found = std::find(begin, end, handle);
    if (open && found == end && b.open_channel_count < b.open_channels.size()) {
        *end = handle;
        ++b.open_channel_count;
    } else if (!open && found != end) {
        *found = *(end - 1);
        --b.open_channel_count;
    }
}

// Binds under the binding's mutex. On failure `code` and `why` say what is missing.
bool bind(Binding& b, std::int32_t& code, std::string& why)
{
    std::string system_reason;
    b.library = load_library(b.file, system_reason);
    if (b.library == nullptr) {
        code = code::library_missing;
        why = "cannot load the CAN interface library " + b.file + ": " + system_reason;
        return false;
    }
    std::string missing;
    std::size_t missing_count = 0;
    for (std::size_t i = 0; i < Interface::function_count; ++i) {
        b.interface.entries[i] = find_function(b.library, Interface::function_names[i]);
        if (b.interface.entries[i] != nullptr) continue;
        missing += (missing_count++ == 0 ? "" : ", ");
        missing += Interface::function_names[i];
    }
    if (missing_count > 0) {
        // A library without all seven is not one to open channels with: a
        // channel it opened might never be closed.
        unload_library(b.library);
        b.library = nullptr;
        b.interface = {};
        code = code::function_missing;
        why = "the CAN interface library " + b.file +
              (missing_count == 1 ? " has no function " : " has no functions ") + missing;
        return false;
    }
    static platform::Once registered;
    platform::call_once(registered, []() noexcept { platform::at_unload(&close_channels_left_open); });
    return true;
}

} // namespace

std::string default_library_file()
{
    return platform::shared_library_file("ntcan");
}

const Interface* bound(ErrorRecord& error, std::string_view routine, Attempt attempt)
{
    if (arrived_with_error(error)) return nullptr;
    Binding& b = binding();
    if (const Interface* ready = b.ready.load(std::memory_order_acquire)) return ready;
    const std::lock_guard<platform::Mutex> hold(b.mutex);
    if (const Interface* ready = b.ready.load(std::memory_order_relaxed)) return ready;
    if (attempt == Attempt::bind_again || !b.attempted) {
        b.attempted = true;
        b.failure_code = 0;
        b.failure_why.clear();
        if (bind(b, b.failure_code, b.failure_why)) {
            b.ready.store(&b.interface, std::memory_order_release);
            return &b.interface;
        }
    }
    record_failure(error, routine, b.failure_code, b.failure_why);
    return nullptr;
}

void rebind_for_tests(std::string file)
{
    Binding& b = binding();
    const std::lock_guard<platform::Mutex> hold(b.mutex);
    b.ready.store(nullptr, std::memory_order_release);
    unload_library(b.library);
    b.library = nullptr;
    b.interface = {};
    b.attempted = false;
    b.file = file.empty() ? default_library_file() : std::move(file);
    const std::lock_guard<platform::Mutex> hold_channels(b.channels_mutex);
    b.open_channel_count = 0;
}

Result Interface::canOpen(std::int32_t net, std::uint32_t flags, std::int32_t tx_queue_size, std::int32_t rx_queue_size,
                          std::int32_t tx_timeout, std::int32_t rx_timeout, std::int32_t* handle) const noexcept
{
    const Result result = call(entries[canOpen_entry], net, flags, tx_queue_size, rx_queue_size, tx_timeout, rx_timeout,
                               static_cast<void*>(handle));
    if (result == 0) note_channel(*handle, true);
    return result;
}

Result Interface::canSetBaudrate(std::int32_t handle, std::uint32_t baud_rate_code) const noexcept
{
    return call(entries[canSetBaudrate_entry], handle, baud_rate_code);
}

Result Interface::canIdAdd(std::int32_t handle, std::int32_t identifier) const noexcept
{
    return call(entries[canIdAdd_entry], handle, identifier);
}

Result Interface::canIdDelete(std::int32_t handle, std::int32_t identifier) const noexcept
{
    return call(entries[canIdDelete_entry], handle, identifier);
}

Result Interface::canWrite(std::int32_t handle, void* messages, std::int32_t* count, void* overlapped) const noexcept
{
    return call(entries[canWrite_entry], handle, messages, static_cast<void*>(count), overlapped);
}

Result Interface::canRead(std::int32_t handle, void* messages, std::int32_t* count, void* overlapped) const noexcept
{
    return call(entries[canRead_entry], handle, messages, static_cast<void*>(count), overlapped);
}

Result Interface::canClose(std::int32_t handle) const noexcept
{
    const Result result = call(entries[canClose_entry], handle);
    if (result == 0) note_channel(handle, false);
    return result;
}

} // namespace orvane::can

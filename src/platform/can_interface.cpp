#include "platform/can_interface.h"

#include <atomic>
#include <bit>
#include <mutex>

#include "platform/shared_library.h"
#include "platform/unload_registry.h"

namespace orvane::platform::can_interface {
namespace {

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

// Never released at unload: freeing a library from the unload notification is
// unsafe on Windows, and the system releases it with the process.
struct Binding {
    std::mutex mutex;
    std::string file{default_library_file()};
    void* library = nullptr;
    Interface interface;
    std::atomic<const Interface*> ready{nullptr};
};

Binding& binding()
{
    static UntilUnload<Binding> instance;
    return *instance;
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
    return true;
}

} // namespace

const Interface* bound(ErrorRecord& error, std::string_view routine)
{
    if (error.status) return nullptr;
    Binding& b = binding();
    if (const Interface* ready = b.ready.load(std::memory_order_acquire)) return ready;
    const std::lock_guard<std::mutex> hold(b.mutex);
    if (const Interface* ready = b.ready.load(std::memory_order_relaxed)) return ready;
    std::int32_t failure = 0;
    std::string why;
    if (!bind(b, failure, why)) {
        record_failure(error, routine, failure, why);
        return nullptr;
    }
    b.ready.store(&b.interface, std::memory_order_release);
    return &b.interface;
}

void rebind_for_tests(std::string file)
{
    Binding& b = binding();
    const std::lock_guard<std::mutex> hold(b.mutex);
    b.ready.store(nullptr, std::memory_order_release);
    unload_library(b.library);
    b.library = nullptr;
    b.interface = {};
    b.file = file.empty() ? std::string(default_library_file()) : std::move(file);
}

Result Interface::canOpen(std::int32_t net, std::uint32_t flags, std::int32_t tx_queue_size, std::int32_t rx_queue_size,
                          std::int32_t tx_timeout, std::int32_t rx_timeout, std::int32_t* handle) const noexcept
{
    return call(entries[canOpen_entry], net, flags, tx_queue_size, rx_queue_size, tx_timeout, rx_timeout,
                static_cast<void*>(handle));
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
    return call(entries[canClose_entry], handle);
}

} // namespace orvane::platform::can_interface

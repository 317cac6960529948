// The CAN interface library, bound at run time on first use: ntcan.dll on
// Windows, libntcan.so elsewhere. The seven functions are declared here from
// their documented argument lists; each returns the library's result code,
// 0 on success. The binding keeps the channels opened through it and not
// closed, and closes them when this library is unloaded.
//
// On 32-bit x86 the library's functions are expected to remove their own
// arguments (stdcall), but a library that leaves them (cdecl) works as well:
// every call restores the stack pointer itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_record.h"

namespace orvane::can {

// Codes of a routine that found the library or one of its functions missing.
// They cannot be mistaken for the library's own result codes, whose high bits
// are set, nor for the UDP layer's.
namespace code {
inline constexpr std::int32_t library_missing = ORVANE_ERROR_CAN_LIBRARY_MISSING;
inline constexpr std::int32_t function_missing = ORVANE_ERROR_CAN_FUNCTION_MISSING;
} // namespace code

// The file bound when no other has been chosen.
[[nodiscard]] std::string default_library_file();

using Result = std::uint32_t;

class Interface {
public:
    enum Function : std::size_t {
        canOpen_entry,
        canSetBaudrate_entry,
        canIdAdd_entry,
        canIdDelete_entry,
        canWrite_entry,
        canRead_entry,
        canClose_entry,
        function_count
    };
    static constexpr std::array<const char*, function_count> function_names = {
        "canOpen", "canSetBaudrate", "canIdAdd", "canIdDelete", "canWrite", "canRead", "canClose"};

    // `handle` receives the channel handle on success.
    Result canOpen(std::int32_t net, std::uint32_t flags, std::int32_t tx_queue_size, std::int32_t rx_queue_size,
                   std::int32_t tx_timeout, std::int32_t rx_timeout, std::int32_t* handle) const noexcept;
    Result canSetBaudrate(std::int32_t handle, std::uint32_t baud_rate_code) const noexcept;
    Result canIdAdd(std::int32_t handle, std::int32_t identifier) const noexcept;
    Result canIdDelete(std::int32_t handle, std::int32_t identifier) const noexcept;
    // `messages` points to `*count` frame records; `overlapped` is null for a blocking call.
    Result canWrite(std::int32_t handle, void* messages, std::int32_t* count, void* overlapped) const noexcept;
    Result canRead(std::int32_t handle, void* messages, std::int32_t* count, void* overlapped) const noexcept;
    Result canClose(std::int32_t handle) const noexcept;

    std::array<void*, function_count> entries{};
};

// Whether a routine that finds the library unbound tries to bind it:
// opening a channel does (so that a library installed later is found);
// the others report the last attempt's failure again, so that a read
// after a failed open costs no search.
enum class Attempt { bind_again, last_failure };

// The bound interface. Binds on the first call and, after a failed attempt,
// again on a call with Attempt::bind_again; once bound it stays bound until
// the library is unloaded. Returns nullptr, and writes nothing, when `error`
// already reports an error. When the library or one of its functions cannot
// be bound, returns nullptr and writes the failure into `error`, under
// `routine`'s name, with code::library_missing or code::function_missing.
[[nodiscard]] const Interface* bound(ErrorRecord& error, std::string_view routine,
                                     Attempt attempt = Attempt::last_failure);

// For tests: drops the current binding and binds `file` at the next use
// (the default file when empty). Not while calls into the interface run.
void rebind_for_tests(std::string file);

} // namespace orvane::can

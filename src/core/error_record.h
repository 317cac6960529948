// The error record every routine takes and passes on, and the rules by which
// a chain of steps keeps its first failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "orvane_errors.h"

namespace orvane {

struct ErrorRecord {
    bool status = false; // true: the record reports an error
    std::int32_t code = 0;
    std::string source; // where and why; empty when there is none

    friend bool operator==(const ErrorRecord&, const ErrorRecord&) = default;
};

enum class TrimLocation : int { both = 0, start_of_string = 1, end_of_string = 2 };

// Removes leading and/or trailing spaces, tabs, carriage returns and line feeds.
[[nodiscard]] std::string_view Trim_Whitespace(std::string_view string,
                                               TrimLocation location = TrimLocation::both) noexcept;

// The record for a failure of `calling_routine`: `error_in` unchanged when it
// reports an error already or when `error_code` is 0; otherwise status true,
// the code, and a source of the routine's name, "<ERR>", a line feed and the
// message (trailing whitespace removed; nothing after the name when the
// message is empty).
[[nodiscard]] ErrorRecord Error_Cluster_From_Error_Code(std::string_view calling_routine, std::int32_t error_code = 0,
                                                        std::string_view error_message = "",
                                                        const ErrorRecord& error_in = {});

// The no-error record, whatever came in.
[[nodiscard]] ErrorRecord Clear_Errors(const ErrorRecord& error_in = {});

// Writes a failure into `error` in place, by the rule of
// Error_Cluster_From_Error_Code. Reuses the record's storage, so a kept
// record fails again without allocating.
void record_failure(ErrorRecord& error, std::string_view calling_routine, std::int32_t error_code,
                    std::string_view error_message);

// Clears `error` in place when it reports `expected_code` (a time-out that is
// normal when polling); the source keeps its storage for the next time.
// Returns whether it cleared.
bool clear_expected(ErrorRecord& error, std::int32_t expected_code) noexcept;

// The test a routine makes before its first step: a record that arrives
// reporting an error makes it call nothing and leave its outputs as they
// were, or return its preset ones.
[[nodiscard]] constexpr bool arrived_with_error(const ErrorRecord& error) noexcept
{
    return error.status;
}

// What a step reports: success, or a failure with its code and message.
struct StepResult {
    std::int32_t code = 0;         // 0: success
    std::string_view message = ""; // must outlive the step's return
    [[nodiscard]] bool failed() const noexcept { return code != 0; }
};

[[nodiscard]] constexpr StepResult step_ok() noexcept
{
    return {};
}
[[nodiscard]] constexpr StepResult step_failed(std::int32_t code, std::string_view message) noexcept
{
    return {code, message};
}

// A step that opens, sends, receives or configures: it does nothing when the
// record already reports an error, and its failure becomes the record.
template <class Step> void run_step(ErrorRecord& error, std::string_view routine, Step&& step)
{
    if (arrived_with_error(error)) return;
    const StepResult result = step();
    if (result.failed()) record_failure(error, routine, result.code, result.message);
}

// A step that releases (closing a UDP endpoint): it runs whatever the record
// says, and its failure is kept only when the record holds none yet.
template <class Step> void run_always(ErrorRecord& error, std::string_view routine, Step&& step)
{
    const StepResult result = step();
    if (result.failed() && !error.status) record_failure(error, routine, result.code, result.message);
}

// A call into an interface library whose non-zero result code is the error:
// not made while the record reports an error; the code passes bit for bit.
template <class Call>
void run_library_call(ErrorRecord& error, std::string_view routine, std::string_view message, Call&& call)
{
    if (arrived_with_error(error)) return;
    const auto code = static_cast<std::int32_t>(call());
    if (code != 0) record_failure(error, routine, code, message);
}

} // namespace orvane

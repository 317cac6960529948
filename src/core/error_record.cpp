/*
 * Fills and clears error records so that a chain of steps keeps its first failure. record_failure
 * holds the rule and writes in place; Error_Cluster_From_Error_Code applies it to a copy, and
 * clear_expected takes back one particular code.
 */
#include "core/error_record.h"

namespace orvane {
namespace {
constexpr std::string_view whitespace = " \t\r\n";
constexpr std::string_view error_marker = "<ERR>\n";
} // namespace

// Returns a view into the caller's characters without copying, so it is valid only as long as they
// are.
std::string_view Trim_Whitespace(std::string_view string, TrimLocation location) noexcept
{
    if (location != TrimLocation::end_of_string) {
        const auto first = string.find_first_not_of(whitespace);
        // When nothing but whitespace is found the view becomes empty; the search from the end
        // then finds nothing either and keeps length 0.
        string.remove_prefix(first == std::string_view::npos ? string.size() : first);
    }
    if (location != TrimLocation::start_of_string) {
        const auto last = string.find_last_not_of(whitespace);
        string = string.substr(0, last == std::string_view::npos ? 0 : last + 1);
    }
    return string;
}

void record_failure(ErrorRecord& error, std::string_view calling_routine, std::int32_t error_code,
                    std::string_view error_message)
{
    // Any non-zero code is a failure, negative ones included.
    if (error.status || error_code == 0) return;
    error.status = true;
    error.code = error_code;
    error.source.assign(calling_routine);
    // "<ERR>", a line feed, the message and two line feeds, trimmed at the end:
    // the two line feeds always go, and so does the message's own trailing whitespace.
    const std::string_view message = Trim_Whitespace(error_message, TrimLocation::end_of_string);
    // Tests the message before trimming, so one of blanks only still leaves a marker: routine
    // "CAN-Read" with message "  " gives "CAN-Read<ERR>", while an empty message gives just
    // "CAN-Read".
    if (!error_message.empty()) {
        error.source.append(error_marker);
        error.source.append(message);
        if (message.empty()) error.source.resize(error.source.size() - 1); // "<ERR>" alone, trimmed
    }
}

ErrorRecord Error_Cluster_From_Error_Code(std::string_view calling_routine, std::int32_t error_code,
                                          std::string_view error_message, const ErrorRecord& error_in)
{
    ErrorRecord error = error_in;
    record_failure(error, calling_routine, error_code, error_message);
    return error;
}

bool clear_expected(ErrorRecord& error, std::int32_t expected_code) noexcept
{
    // An error with another code stays in the record untouched.
    if (!error.status || error.code != expected_code) return false;
    error.status = false;
    error.code = 0;
    error.source.clear();
    return true;
}

ErrorRecord Clear_Errors(const ErrorRecord& /*error_in*/)
{
    return {};
}

} // namespace orvane

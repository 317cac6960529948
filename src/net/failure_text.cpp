/*
 * Ends a network step in failure: each helper appends to what the caller has already written into
 * the message, then pairs the whole text with a code through failed().
 */
#include "net/failure_text.h"

#include <algorithm>

namespace orvane::platform::udp {

using std::chrono::milliseconds;

StepResult failed(std::int32_t code, const MessageText& message) noexcept
{
    return step_failed(code, message.view());
}

StepResult unknown_id(MessageText& message, std::string_view step, ConnectionId id) noexcept
{
    message.add(step).add(": connection ID ").add_number(id).add(" names no open endpoint");
    return failed(code::invalid_argument, message);
}

StepResult closed_while_waiting(MessageText& message, std::string_view step, ConnectionId id) noexcept
{
    message.add(step).add(": connection ID ").add_number(id).add(" was closed during the call");
    return failed(code::connection_closed, message);
}

StepResult system_failure(MessageText& message, os::Action action, int error) noexcept
{
    // The caller has already added the context, such as "UDP Write: waiting to send failed: ", so
    // only the system's part follows.
    os::add_error_text(message, error);
    return failed(os::code_of(action, error), message);
}

StepResult time_limit(MessageText& message, milliseconds limit) noexcept
{
    // A negative limit counts as 0, as in deadline_after; without the clamp, -5 would be cast to
    // 18446744073709551611.
    message.add(" within ").add_number(static_cast<std::uint64_t>(std::max<milliseconds::rep>(limit.count(), 0)));
    message.add(" ms");
    return failed(code::timed_out, message);
}

} // namespace orvane::platform::udp

#include "net/failure_text.h"

#include <algorithm>
#include <array>

namespace orvane::net {
namespace {

namespace os = platform::udp;
using std::chrono::milliseconds;

// "<the system's text> (error <number>)".
MessageText& add_error_text(MessageText& message, int error) noexcept
{
    std::array<char, 256> buffer;
    message.add(os::error_text(error, buffer));
    return message.add(" (error ").add_number(static_cast<unsigned>(error)).add(")");
}

// What each step of creating an endpoint was doing, as its failure says.
std::string_view doing(os::CreateStep step) noexcept
{
    switch (step) {
    case os::CreateStep::socket:
        return "creating a socket";
    case os::CreateStep::exclusive_port:
        return "claiming the port exclusively";
    case os::CreateStep::reset_switch:
        return "switching off SIO_UDP_CONNRESET";
    case os::CreateStep::bind:
        return "binding to ";
    case os::CreateStep::bound_address:
        return "reading the bound address";
    case os::CreateStep::events:
        return "creating the socket's events";
    case os::CreateStep::event_selection:
        return "selecting the socket's events";
    case os::CreateStep::none:
    case os::CreateStep::memory:
        break;
    }
    return "";
}

} // namespace

StepResult failed(std::int32_t code, const MessageText& message) noexcept
{
    return step_failed(code, message.view());
}

StepResult unknown_id(MessageText& message, std::string_view step, ConnectionId id) noexcept
{
    message.add(step).add(": connection ID ").add_number(id).add(" names no open endpoint");
    return failed(code::invalid_argument, message);
}

StepResult unset_address(MessageText& message, std::string_view step) noexcept
{
    message.add(step).add(": the device address is unset (0.0.0.0)");
    return failed(code::invalid_argument, message);
}

StepResult closed_while_waiting(MessageText& message, std::string_view step, ConnectionId id) noexcept
{
    message.add(step).add(": connection ID ").add_number(id).add(" was closed during the call");
    return failed(code::connection_closed, message);
}

StepResult start_failure(MessageText& message, int error) noexcept
{
    message.add(os::networking_name()).add(" did not start: ");
    add_error_text(message, error);
    return failed(code::system_error, message);
}

StepResult create_failure(MessageText& message, const os::Created& created, Peer local) noexcept
{
    if (created.failed == os::CreateStep::memory) {
        message.add("no memory for the endpoint");
        return failed(code::out_of_memory, message);
    }
    message.add(doing(created.failed));
    if (created.failed == os::CreateStep::bind) message.add_peer(local);
    message.add(" failed: ");
    return system_failure(message, created.failed == os::CreateStep::bind ? os::Action::bind : os::Action::create,
                          created.error);
}

StepResult system_failure(MessageText& message, os::Action action, int error) noexcept
{
    add_error_text(message, error);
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

} // namespace orvane::net

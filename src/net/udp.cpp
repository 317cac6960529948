// The steps of the UDP layer: open, write, read and close, each toward one
// deadline taken when it starts on the backend's clock; and resolve.
#include "net/udp.h"

#include <algorithm>

#include "net/address_text.h"
#include "net/endpoint_table.h"
#include "net/failure_text.h"
#include "net/message_text.h"
#include "platform/udp_socket.h"

namespace orvane::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

nanoseconds deadline_after(milliseconds limit) noexcept
{
    return os::now() + std::max(limit, milliseconds(0));
}

enum class Waiting { ready, time_is_up, cancelled, failed };

// Waits until the endpoint may be ready or the deadline has passed. A wait
// that ended by time is not followed by another try: what is left is waited
// for again, so a system that waits coarser than the deadline neither ends
// it early nor costs a receive more.
Waiting wait_until(os::Endpoint& endpoint, os::Direction direction, nanoseconds deadline, int& error) noexcept
{
    for (;;) {
        const nanoseconds remaining = deadline - os::now();
        if (remaining <= nanoseconds::zero()) return Waiting::time_is_up;
        const os::Waited waited = os::wait(endpoint, direction, remaining);
        switch (waited.wake) {
        case os::Wake::ready:
            return Waiting::ready;
        case os::Wake::timed_out:
            continue;
        case os::Wake::cancelled:
            return Waiting::cancelled;
        case os::Wake::failed:
            error = waited.error;
            return Waiting::failed;
        }
    }
}

// The step's failure into the record; a record that cannot take the text
// keeps the code with an empty source.
template <class Step> void network_step(ErrorRecord& error, std::string_view routine, Step&& step) noexcept
{
    try {
        run_step(error, routine, step);
    } catch (...) {
        error.source.clear();
    }
}

template <class Step> void release_step(ErrorRecord& error, std::string_view routine, Step&& step) noexcept
{
    const bool had_error = error.status;
    try {
        run_always(error, routine, step);
    } catch (...) {
        if (!had_error) error.source.clear();
    }
}

constexpr bool on_this_host(Address device) noexcept
{
    return (device >> 24) == 127;
}

// A device on this host (a simulator) holds the same port on an address of
// its own, so the endpoint binds to loopback only. Any other device is heard
// on every local address: whichever interface it is reached through once
// its link is up, and also when it sends to the subnet's broadcast. The
// read's sender filter drops what is not the device's.
Address binding_for(Address device) noexcept
{
    return on_this_host(device) ? os::route_source(device) : 0;
}

// With `for_device`, `local.address` is the device's, and the endpoint binds
// where that device is heard.
StepResult open_endpoint(Peer local, bool for_device, ConnectionId& id, MessageText& message) noexcept
{
    message.add("UDP Open: ");
    if (const int error = os::start(); error != 0) return start_failure(message, error);
    register_unload_release();

    if (for_device) local.address = binding_for(local.address);
    const os::Created created = os::create(local);
    if (created.endpoint == nullptr) return create_failure(message, created, local);

    switch (issue_id(created.endpoint, created.bound, id)) {
    case Issued::issued:
        return step_ok();
    case Issued::ids_exhausted:
        (void)os::destroy(created.endpoint);
        message.add("every connection ID has been issued");
        return failed(code::system_error, message);
    case Issued::table_full:
        break;
    }
    (void)os::destroy(created.endpoint);
    message.add("all ").add_number(slot_count).add(" endpoints are open");
    return failed(code::out_of_memory, message);
}

StepResult send_datagram(ConnectionId id, Peer to, std::span<const std::uint8_t> datagram, milliseconds limit,
                         MessageText& message) noexcept
{
    constexpr std::string_view step = "UDP Write";
    const nanoseconds deadline = deadline_after(limit);
    const InFlight call(id);
    if (!call.found()) return unknown_id(message, step, id);
    // An IP text that does not resolve leaves address 0, and that must not
    // reach this host.
    if (to.address == 0) return unset_address(message, step);
    for (;;) {
        if (call.closing()) return closed_while_waiting(message, step, id);
        const os::Sent sent = os::try_send(call.endpoint(), to, datagram);
        if (sent.io == os::Io::done) return step_ok();
        if (sent.io != os::Io::would_block) {
            // A close may have shut the socket down under the send (EPIPE on
            // Linux): that is the close's doing, not the network's.
            if (call.closing()) return closed_while_waiting(message, step, id);
            message.add(step).add(": sending to ").add_peer(to).add(" failed: ");
            return system_failure(message, os::Action::send, sent.error);
        }
        int error = 0;
        switch (wait_until(call.endpoint(), os::Direction::writable, deadline, error)) {
        case Waiting::ready:
            break;
        case Waiting::time_is_up:
            message.add(step).add(": could not send to ").add_peer(to);
            return time_limit(message, limit);
        case Waiting::cancelled:
            return closed_while_waiting(message, step, id);
        case Waiting::failed:
            if (call.closing()) return closed_while_waiting(message, step, id);
            message.add(step).add(": waiting to send failed: ");
            return system_failure(message, os::Action::wait, error);
        }
    }
}

StepResult no_datagram(MessageText& message, Address accept_from, milliseconds limit) noexcept
{
    message.add("UDP Read: no datagram from ").add_address(accept_from);
    return time_limit(message, limit);
}

// A datagram longer than the buffer is an error: the operations size their
// buffers for the longest datagram they accept, so a longer one is not one
// of theirs, and its cut-off bytes must not pass for a whole reply.
StepResult receive_datagram(ConnectionId id, Address accept_from, std::span<std::uint8_t> buffer, milliseconds limit,
                            std::size_t& size, MessageText& message) noexcept
{
    constexpr std::string_view step = "UDP Read";
    const nanoseconds deadline = deadline_after(limit);
    const InFlight call(id);
    if (!call.found()) return unknown_id(message, step, id);
    // Address 0 is what an IP text that did not resolve leaves: no device
    // sends from it, and a read of it must not wait and report nothing.
    if (accept_from == 0) return unset_address(message, step);
    // Wait first, unless the backend finds a look cheaper: a wait ends at
    // once when a datagram is waiting, so a receive before it is a system
    // call for nothing whenever the reply is not there yet. A read with no
    // time looks once.
    bool wait = limit > milliseconds(0) && !os::receives_before_waiting();
    for (;;) {
        if (wait) {
            int error = 0;
            switch (wait_until(call.endpoint(), os::Direction::readable, deadline, error)) {
            case Waiting::ready:
                break;
            case Waiting::time_is_up:
                return no_datagram(message, accept_from, limit);
            case Waiting::cancelled:
                return closed_while_waiting(message, step, id);
            case Waiting::failed:
                if (call.closing()) return closed_while_waiting(message, step, id);
                message.add(step).add(": waiting for a datagram failed: ");
                return system_failure(message, os::Action::wait, error);
            }
        }
        if (call.closing()) return closed_while_waiting(message, step, id);
        const os::Received got = os::try_receive(call.endpoint(), buffer);
        if (got.io == os::Io::done && got.sender.address == accept_from) {
            if (got.truncated) {
                message.add(step).add(": a datagram from ").add_peer(got.sender).add(" is longer than the ");
                message.add_number(buffer.size()).add(" bytes accepted");
                return failed(code::datagram_too_large, message);
            }
            size = got.size;
            return step_ok();
        }
        // A close may have shut the socket down under the receive: what the
        // receive saw then (a failure, or nothing from nobody) is the close's.
        if (call.closing()) return closed_while_waiting(message, step, id);
        if (got.io == os::Io::failed) {
            message.add(step).add(": receiving failed: ");
            return system_failure(message, os::Action::receive, got.error);
        }
        // Dropped (another sender, or a reset) or nothing there: the same
        // deadline holds, so a flood of foreign datagrams cannot stretch the
        // read. After a dropped one the next may be waiting already.
        if (deadline - os::now() <= nanoseconds::zero()) return no_datagram(message, accept_from, limit);
        wait = got.io == os::Io::would_block;
    }
}

StepResult close_endpoint(ConnectionId id, MessageText& message) noexcept
{
    constexpr std::string_view step = "UDP Close";
    int error = 0;
    if (!retire(id, error)) return unknown_id(message, step, id);
    if (error == 0) return step_ok();
    message.add(step).add(": closing the socket failed: ");
    return system_failure(message, os::Action::close, error);
}

} // namespace

Address resolve(std::string_view text) noexcept
{
    // A person types, or a file holds, the address with a blank or a line
    // end around it.
    text = trimmed(text);
    Address address = 0;
    if (parse_dotted(text, address)) return address;
    if (!may_name_host(text)) return 0;
    if (os::start() != 0) return 0;
    char name[longest_host_name + 2];
    std::copy(text.begin(), text.end(), name);
    name[text.size()] = '\0';
    return os::look_up(name);
}

ConnectionId open(ErrorRecord& error, std::string_view routine, Address device, std::uint16_t local_port,
                  std::string_view /*service*/, milliseconds /*limit*/) noexcept
{
    // Nothing looks the service name up, and opening never blocks.
    ConnectionId id = 0;
    MessageText message;
    network_step(error, routine, [&] { return open_endpoint({device, local_port}, true, id, message); });
    return id;
}

ConnectionId open_at(ErrorRecord& error, std::string_view routine, Peer local) noexcept
{
    ConnectionId id = 0;
    MessageText message;
    network_step(error, routine, [&] { return open_endpoint(local, false, id, message); });
    return id;
}

void write(ErrorRecord& error, std::string_view routine, ConnectionId id, Peer to,
           std::span<const std::uint8_t> datagram, milliseconds limit) noexcept
{
    MessageText message;
    network_step(error, routine, [&] { return send_datagram(id, to, datagram, limit, message); });
}

std::size_t read(ErrorRecord& error, std::string_view routine, ConnectionId id, Address accept_from,
                 std::span<std::uint8_t> buffer, milliseconds limit) noexcept
{
    std::size_t size = 0;
    MessageText message;
    network_step(error, routine, [&] { return receive_datagram(id, accept_from, buffer, limit, size, message); });
    return size;
}

void close(ErrorRecord& error, std::string_view routine, ConnectionId id) noexcept
{
    MessageText message;
    release_step(error, routine, [&] { return close_endpoint(id, message); });
}

Peer local_peer(ConnectionId id) noexcept
{
    return local_of(id);
}

std::uint32_t calls_in_flight(ConnectionId id) noexcept
{
    return in_flight_on(id);
}

} // namespace orvane::net

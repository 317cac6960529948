// What the UDP layer asks of the operating system: one socket that a cancel
// can wake (with a cancel object beside it where the system needs one),
// tried without blocking and waited on in between, and the monotonic clock
// the deadlines are taken on. The UDP layer (src/net/) owns the table, the
// deadlines and every text: this side reports values (what failed, the
// system's error number), never a message. The layer reads the time and
// waits only through here, so a scripted backend with virtual time can stand
// in for a system; the sockets of each system live in posix/udp_socket.cpp
// and win32/udp_socket.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/udp_types.h"

namespace orvane::platform::udp {

struct Endpoint; // the socket, and its cancel object where there is one

// What the system was doing when it failed; some errors mean different
// things in different places.
enum class Action { create, bind, send, receive, wait, close };

// The system's monotonic clock, from an arbitrary start.
[[nodiscard]] std::chrono::nanoseconds now() noexcept;

// Prepares the system's networking, once per process: 0, or the system's
// error number when it cannot.
[[nodiscard]] int start() noexcept;

// What the system calls its networking, for a start that failed.
[[nodiscard]] std::string_view networking_name() noexcept;

// The local address the system would send from to reach `device`; 0 when there is none.
[[nodiscard]] Address route_source(Address device) noexcept;

// The first IPv4 address of a host name (a C text); 0 when there is none.
[[nodiscard]] Address look_up(const char* host_name) noexcept;

// The step of creating an endpoint that failed.
enum class CreateStep {
    none,
    socket,
    exclusive_port,  // Windows: SO_EXCLUSIVEADDRUSE
    reset_switch,    // Windows: SIO_UDP_CONNRESET off
    bind,            // to the local address asked for
    bound_address,   // reading it back
    events,          // Windows: the socket's and the cancel event
    event_selection, // Windows: FD_READ on the socket's event
    memory           // for the endpoint itself; no error number
};

struct Created {
    Endpoint* endpoint = nullptr; // nullptr when creating failed
    Peer bound;
    CreateStep failed = CreateStep::none;
    int error = 0; // the system's error number of the failed step
};

// A non-blocking socket bound to `local`, with any cancel object; or which
// step failed, and the system's error number.
[[nodiscard]] Created create(Peer local) noexcept;

// Closes the socket and any cancel object; the system's error number, 0 when none.
[[nodiscard]] int destroy(Endpoint* endpoint) noexcept;

// Wakes every wait on the endpoint, now and later.
void cancel(Endpoint& endpoint) noexcept;

enum class Io {
    done,
    would_block,
    dropped, // a reset caused by an ICMP message: nothing to hand out
    failed
};

struct Received {
    Io io = Io::failed;
    std::size_t size = 0;   // bytes copied into the buffer
    bool truncated = false; // the datagram was longer than the buffer
    Peer sender;
    int error = 0; // the system's error number when failed
};

// Takes the oldest waiting datagram, if there is one, without blocking.
[[nodiscard]] Received try_receive(Endpoint& endpoint, std::span<std::uint8_t> buffer) noexcept;

struct Sent {
    Io io = Io::failed;
    int error = 0;
};

// Sends the whole datagram, or nothing, without blocking.
[[nodiscard]] Sent try_send(Endpoint& endpoint, Peer to, std::span<const std::uint8_t> datagram) noexcept;

enum class Direction { readable, writable };
enum class Wake {
    ready,     // the socket may be ready: try it
    timed_out, // nothing woke the wait: look at the clock, and wait again if time is left
    cancelled,
    failed
};

struct Waited {
    Wake wake = Wake::failed;
    int error = 0;
};

// Whether a read receives once before its first wait: where one look is
// cheaper than a wait that ends at once and the receive after it.
[[nodiscard]] bool receives_before_waiting() noexcept;

// Waits for the socket or the cancel object, `timeout` at most (and as little
// more as the system's timers allow). A wait may end by time before
// `timeout` has passed, where the system cannot wait that finely; the caller
// then waits again for what is left, so no deadline ends short and none is
// stretched by rounding up.
[[nodiscard]] Waited wait(Endpoint& endpoint, Direction direction, std::chrono::nanoseconds timeout) noexcept;

// The layer's code for a system error number.
[[nodiscard]] std::int32_t code_of(Action action, int error) noexcept;

// The system's own text for an error number, or a name for the kind of
// error where it has none; it may point into `buffer`.
[[nodiscard]] std::string_view error_text(int error, std::span<char> buffer) noexcept;

} // namespace orvane::platform::udp

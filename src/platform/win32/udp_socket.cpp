// Sockets on Windows. Wine cannot show the behaviours below, so each is kept
// small: Winsock is started lazily, once (never from DllMain); the ICMP
// resets of UDP sockets are switched off; a socket event (FD_READ, by
// WSAEventSelect), a separate cancel event and the endpoint's own
// high-resolution waitable timer are waited on together, so that a wait ends
// when asked without changing the process's timer resolution. Where the
// timer cannot be made (before Windows 10 1803) a wait lasts as wait_plan.h
// says, tested on every system. How early or late a real Windows ends either
// wait (Wine rounds the timer to whole milliseconds), and that it re-signals
// FD_READ after a receive as Wine does, Wine cannot show.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mswsock.h>
#include <windows.h>

#include <atomic>
#include <climits>
#include <new>

#include "platform/sync.h"
#include "platform/system_error_text.h"
#include "platform/udp_socket_common.h"
#include "platform/win32/high_resolution_waits.h"
#include "platform/win32/wait_plan.h"

#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace orvane::platform::udp {

struct Endpoint {
    SOCKET socket = INVALID_SOCKET;
    WSAEVENT readable = WSA_INVALID_EVENT; // set by FD_READ; reset when it wakes a wait
    WSAEVENT cancel = WSA_INVALID_EVENT;   // set once, never reset
    HANDLE timer = nullptr;                // ends a read's wait; null: the wait plan
    // When the timer is due, on the steady clock, while it is set and has
    // not ended a wait; 0 otherwise. Only the endpoint's one reader uses it.
    std::chrono::nanoseconds timer_due{0};
};

namespace {

// Off: otherwise an ICMP "port unreachable" after a write to a device that is
// down makes the next read fail at once instead of waiting.
bool disable_reset(SOCKET socket, DWORD control) noexcept
{
    BOOL enabled = FALSE;
    DWORD returned = 0;
    return WSAIoctl(socket, control, &enabled, sizeof enabled, nullptr, 0, &returned, nullptr, nullptr) == 0;
}

// Endpoints opened from now on wait on a timer of their own; go back to the
// wait plan by making this false.
std::atomic<bool> timer_waits{true};

// A synchronization timer: a wait it ends resets it, and setting it again
// resets it too, so a due time of an earlier wait never ends a later one.
HANDLE create_timer() noexcept
{
    if (!timer_waits.load(std::memory_order_relaxed)) return nullptr;
    return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                  TIMER_MODIFY_STATE | SYNCHRONIZE);
}

// A write that would block waits for room in slices, checking the cancel
// event in between: the socket event carries FD_READ only, for the read.
constexpr DWORD write_slice_ms = 10;

} // namespace

std::chrono::nanoseconds now() noexcept
{
    // QueryPerformanceCounter, which steady_clock is on this system.
    return std::chrono::steady_clock::now().time_since_epoch();
}

int start() noexcept
{
    static Once once;
    static int startup_error = 0;
    call_once(once, []() noexcept {
        WSADATA data;
        startup_error = WSAStartup(MAKEWORD(2, 2), &data);
    });
    return startup_error;
}

std::string_view networking_name() noexcept
{
    return "Windows Sockets";
}

Address route_source(Address device) noexcept
{
    if (device == 0) return 0;
    const SOCKET probe = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (probe == INVALID_SOCKET) return 0;
    const Address source = connected_source(probe, device);
    closesocket(probe);
    return source;
}

Address look_up(const char* host_name) noexcept
{
    return first_ipv4_address(host_name);
}

Created create(Peer local) noexcept
{
    const SOCKET socket = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (socket == INVALID_SOCKET) return failed_at(CreateStep::socket, WSAGetLastError());
    Created created;
    sockaddr_in address = socket_address(local);
    int length = sizeof address;
    WSAEVENT readable = WSA_INVALID_EVENT;
    WSAEVENT cancel = WSA_INVALID_EVENT;
    // Exclusive, never SO_REUSEADDR: no other program can take the device's datagrams.
    const BOOL exclusive = TRUE;
    if (setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive) != 0) {
        created = failed_at(CreateStep::exclusive_port, WSAGetLastError());
    } else if (!disable_reset(socket, SIO_UDP_CONNRESET)) {
        created = failed_at(CreateStep::reset_switch, WSAGetLastError());
    } else if (disable_reset(socket, SIO_UDP_NETRESET), bind(socket, as_generic(address), sizeof address) != 0) {
        // SIO_UDP_NETRESET is missing from older systems; without it nothing else changes.
        created = failed_at(CreateStep::bind, WSAGetLastError());
    } else if (getsockname(socket, as_generic(address), &length) != 0) {
        created = failed_at(CreateStep::bound_address, WSAGetLastError());
    } else if (readable = WSACreateEvent(), cancel = WSACreateEvent();
               readable == WSA_INVALID_EVENT || cancel == WSA_INVALID_EVENT) {
        created = failed_at(CreateStep::events, WSAGetLastError());
    } else if (WSAEventSelect(socket, readable, FD_READ) != 0) { // also makes the socket non-blocking
        created = failed_at(CreateStep::event_selection, WSAGetLastError());
    } else if (created.endpoint = new_endpoint(Endpoint{socket, readable, cancel, create_timer()});
               created.endpoint == nullptr) {
        created = failed_at(CreateStep::memory, 0);
    }
    if (created.endpoint != nullptr) {
        created.bound = peer_of(address);
        return created;
    }
    if (cancel != WSA_INVALID_EVENT) WSACloseEvent(cancel);
    if (readable != WSA_INVALID_EVENT) WSACloseEvent(readable);
    closesocket(socket);
    return created;
}

int destroy(Endpoint* endpoint) noexcept
{
    int error = 0;
    if (closesocket(endpoint->socket) != 0) error = WSAGetLastError();
    WSACloseEvent(endpoint->readable);
    WSACloseEvent(endpoint->cancel);
    if (endpoint->timer != nullptr) CloseHandle(endpoint->timer);
    delete endpoint;
    return error;
}

void cancel(Endpoint& endpoint) noexcept
{
    WSASetEvent(endpoint.cancel);
}

Received try_receive(Endpoint& endpoint, std::span<std::uint8_t> buffer) noexcept
{
    // One look. Any receive re-enables FD_READ, so a datagram that arrives
    // after a look that found nothing sets the event for the next wait.
    sockaddr_in from{};
    int length = sizeof from;
    const int capacity = buffer.size() < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(buffer.size()) : INT_MAX;
    const int result =
        recvfrom(endpoint.socket, reinterpret_cast<char*>(buffer.data()), capacity, 0, as_generic(from), &length);
    if (result >= 0) return {Io::done, static_cast<std::size_t>(result), false, peer_of(from), 0};
    const int error = WSAGetLastError();
    // The buffer holds the datagram's first bytes; the rest is gone.
    if (error == WSAEMSGSIZE) return {Io::done, static_cast<std::size_t>(capacity), true, peer_of(from), 0};
    if (error == WSAEWOULDBLOCK) return {Io::would_block, 0, false, {}, 0};
    if (error == WSAECONNRESET || error == WSAENETRESET) return {Io::dropped, 0, false, {}, 0};
    return {Io::failed, 0, false, {}, error};
}

Sent try_send(Endpoint& endpoint, Peer to, std::span<const std::uint8_t> datagram) noexcept
{
    sockaddr_in address = socket_address(to);
    const int size = datagram.size() < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(datagram.size()) : INT_MAX;
    if (sendto(endpoint.socket, reinterpret_cast<const char*>(datagram.data()), size, 0, as_generic(address),
               sizeof address) != SOCKET_ERROR)
        return {Io::done, 0};
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) return {Io::would_block, 0};
    return {Io::failed, error};
}

// Under Wine the reply is usually there by the time the request's write has
// returned, and one receive then costs less than a wait, its event reset and
// the receive (docs/performance.md); a silent read measured no slower. What a
// real Windows makes of it Wine cannot show. A reply taken this way leaves
// FD_READ set, so the next read's wait may end at once and find nothing; it
// then waits again.
bool receives_before_waiting() noexcept
{
    return true;
}

namespace {

Waited woken_by(Endpoint& endpoint, DWORD result) noexcept
{
    if (result == WAIT_OBJECT_0) return {Wake::cancelled, 0};
    if (result == WAIT_OBJECT_0 + 1) {
        // Reset before the receive that follows, never after it: a datagram
        // arriving in between is then either taken or sets the event again.
        WSAResetEvent(endpoint.readable);
        return {Wake::ready, 0};
    }
    if (result == WAIT_OBJECT_0 + 2 || result == WAIT_TIMEOUT) return {Wake::timed_out, 0};
    return {Wake::failed, static_cast<int>(GetLastError())};
}

// The cancel event first: when several are set, the close wins.
Waited wait_readable(Endpoint& endpoint, DWORD milliseconds) noexcept
{
    const HANDLE handles[2] = {endpoint.cancel, endpoint.readable};
    return woken_by(endpoint, WaitForMultipleObjects(2, handles, FALSE, milliseconds));
}

// The timer ends the wait at `timeout`, in the system's 100 ns units,
// rounded up; the wait's own limit, a scheduler tick later, only backs it up.
constexpr DWORD timer_backup_ms = 20;

// A read that a datagram from another sender woke waits again toward the
// same deadline: the timer already set for it stays, rather than being set
// anew for the time left, which a system that rounds a timer up to whole
// milliseconds (Wine) would end up to a millisecond late.
bool timer_set_for(const Endpoint& endpoint, std::chrono::nanoseconds due) noexcept
{
    const auto apart = endpoint.timer_due - due;
    return endpoint.timer_due.count() != 0 && apart <= late_allowed && -apart <= late_allowed;
}

bool wait_readable_on_timer(Endpoint& endpoint, std::chrono::nanoseconds timeout, Waited& waited) noexcept
{
    const std::chrono::nanoseconds due = now() + timeout;
    const bool set = timer_set_for(endpoint, due);
    if (set && timeout < std::chrono::milliseconds(1)) {
        // What is left of a read that a datagram woke, under a millisecond,
        // passes in looks: Wine ends a timer that it meets again so short of
        // its due time up to a millisecond late (docs/performance.md), which
        // the look costs in processor time only after a foreign datagram.
        SwitchToThread();
        waited = wait_readable(endpoint, 0);
        return true;
    }
    if (!set) {
        const auto units = (timeout.count() + 99) / 100;
        LARGE_INTEGER relative;
        relative.QuadPart = -static_cast<LONGLONG>(units);
        endpoint.timer_due = std::chrono::nanoseconds(0);
        if (!SetWaitableTimer(endpoint.timer, &relative, 0, nullptr, nullptr, FALSE)) return false;
        endpoint.timer_due = due;
    }
    const HANDLE handles[3] = {endpoint.cancel, endpoint.readable, endpoint.timer};
    const std::uint32_t limit = whole_ms(std::chrono::ceil<std::chrono::milliseconds>(timeout)) + timer_backup_ms;
    const DWORD result = WaitForMultipleObjects(3, handles, FALSE, limit);
    if (result == WAIT_OBJECT_0 + 2) endpoint.timer_due = std::chrono::nanoseconds(0); // the wait reset it
    waited = woken_by(endpoint, result);
    return true;
}

Waited wait_writable(Endpoint& endpoint, DWORD milliseconds) noexcept
{
    if (WSAWaitForMultipleEvents(1, &endpoint.cancel, FALSE, 0, FALSE) == WSA_WAIT_EVENT_0) return {Wake::cancelled, 0};
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(endpoint.socket, &writable);
    const DWORD slice = milliseconds < write_slice_ms ? milliseconds : write_slice_ms;
    timeval time{0, static_cast<long>(slice * 1000)};
    const int result = select(0, nullptr, &writable, nullptr, &time);
    if (result == SOCKET_ERROR) return {Wake::failed, WSAGetLastError()};
    return {result > 0 ? Wake::ready : Wake::timed_out, 0};
}

} // namespace

void wait_on_timers(bool use) noexcept
{
    timer_waits.store(use, std::memory_order_relaxed);
}

Waited wait(Endpoint& endpoint, Direction direction, std::chrono::nanoseconds timeout) noexcept
{
    Waited waited;
    if (direction == Direction::readable && endpoint.timer != nullptr && timeout.count() > 0 &&
        wait_readable_on_timer(endpoint, timeout, waited))
        return waited;
    const WaitPlan plan = plan_wait(timeout);
    if (plan.yield_first) SwitchToThread();
    return direction == Direction::readable ? wait_readable(endpoint, plan.milliseconds)
                                            : wait_writable(endpoint, plan.milliseconds);
}

std::int32_t code_of(Action action, int error) noexcept
{
    switch (error) {
    case WSAEADDRINUSE:
        return code::port_in_use;
    case WSAEACCES:
        // At bind: another socket holds the port exclusively.
        return action == Action::bind ? code::port_in_use : code::system_error;
    case WSAEADDRNOTAVAIL:
    case WSAEAFNOSUPPORT:
    case WSAEDESTADDRREQ:
        return code::bad_address;
    case WSAENOBUFS:
    case WSA_NOT_ENOUGH_MEMORY:
        return code::out_of_memory;
    case WSAEMSGSIZE:
        return code::datagram_too_large;
    case WSAEINVAL:
        return code::invalid_argument;
    default:
        return code::system_error;
    }
}

namespace {

// The texts of the Windows Sockets errors a UDP endpoint meets, for a system
// that has none of its own for them (Wine's FormatMessage knows none).
std::string_view own_text(int error) noexcept
{
    switch (error) {
    case WSAEINTR:
        return "Interrupted function call";
    case WSAEACCES:
        return "Permission denied";
    case WSAEFAULT:
        return "Bad address";
    case WSAEINVAL:
        return "Invalid argument";
    case WSAEMFILE:
        return "Too many open sockets";
    case WSAEWOULDBLOCK:
        return "Resource temporarily unavailable";
    case WSAENOTSOCK:
        return "Socket operation on nonsocket";
    case WSAEDESTADDRREQ:
        return "Destination address required";
    case WSAEMSGSIZE:
        return "Message too long";
    case WSAEAFNOSUPPORT:
        return "Address family not supported by protocol family";
    case WSAEADDRINUSE:
        return "Address already in use";
    case WSAEADDRNOTAVAIL:
        return "Cannot assign requested address";
    case WSAENETDOWN:
        return "Network is down";
    case WSAENETUNREACH:
        return "Network is unreachable";
    case WSAENETRESET:
        return "Network dropped connection on reset";
    case WSAECONNRESET:
        return "Connection reset by peer";
    case WSAENOBUFS:
        return "No buffer space available";
    case WSAEHOSTUNREACH:
        return "No route to host";
    case WSASYSNOTREADY:
        return "Network subsystem is unavailable";
    case WSAVERNOTSUPPORTED:
        return "Winsock.dll version out of range";
    case WSANOTINITIALISED:
        return "Successful WSAStartup not yet performed";
    default:
        return "Windows Sockets error";
    }
}

} // namespace

std::string_view error_text(int error, std::span<char> buffer) noexcept
{
    const std::string_view text = system_error_text(error, buffer);
    return text.empty() ? own_text(error) : text;
}

} // namespace orvane::platform::udp

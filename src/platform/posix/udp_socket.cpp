// Sockets on Linux: a non-blocking UDP socket, and an eventfd polled beside
// it as the cancel object (closing a socket does not wake a blocked poll).
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/system_error_text.h"
#include "platform/udp_sockaddr.h"

namespace orvane::platform::udp::os {

struct Endpoint {
    int socket = -1;
    int cancel = -1; // an eventfd, readable once cancelled
};

std::chrono::nanoseconds now() noexcept
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

bool start(MessageText& /*why*/) noexcept
{
    return true;
}

Address route_source(Address device) noexcept
{
    if (device == 0) return 0;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return 0;
    const Address source = connected_source(probe, device);
    ::close(probe);
    return source;
}

Address look_up(const char* host_name) noexcept
{
    return first_ipv4_address(host_name);
}

std::int32_t create(Peer local, Endpoint*& endpoint, Peer& bound, MessageText& message) noexcept
{
    // No SO_REUSEADDR: no other socket may share the device's port.
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (socket < 0) return failure(message, "creating a socket", Action::create, errno);
    std::int32_t result = 0;
    sockaddr_in address = socket_address(local);
    socklen_t length = sizeof address;
    int cancel = -1;
    if (::bind(socket, as_generic(address), sizeof address) != 0) {
        message.add("binding to ").add_peer(local);
        result = failure(message, "", Action::bind, errno);
    } else if (::getsockname(socket, as_generic(address), &length) != 0) {
        result = failure(message, "reading the bound address", Action::create, errno);
    } else if (cancel = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); cancel < 0) {
        result = failure(message, "creating the cancel object", Action::create, errno);
    } else if (endpoint = new_endpoint(Endpoint{socket, cancel}); endpoint == nullptr) {
        message.add("no memory for the endpoint");
        result = code::out_of_memory;
    }
    if (result == 0) {
        bound = peer_of(address);
        return 0;
    }
    if (cancel >= 0) ::close(cancel);
    ::close(socket);
    return result;
}

int destroy(Endpoint* endpoint) noexcept
{
    int error = 0;
    if (::close(endpoint->socket) != 0) error = errno;
    ::close(endpoint->cancel);
    delete endpoint;
    return error;
}

void cancel(Endpoint& endpoint) noexcept
{
    // Never read back: the eventfd stays readable and wakes every later poll.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(endpoint.cancel, &one, sizeof one);
}

Received try_receive(Endpoint& endpoint, std::span<std::uint8_t> buffer) noexcept
{
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        // MSG_TRUNC: the datagram's whole length comes back, so a cut is seen.
        const ssize_t result = ::recvfrom(endpoint.socket, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                          as_generic(from), &length);
        if (result >= 0) {
            const auto whole = static_cast<std::size_t>(result);
            const std::size_t copied = whole < buffer.size() ? whole : buffer.size();
            return {Io::done, copied, whole > buffer.size(), peer_of(from), 0};
        }
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) return {Io::would_block, 0, false, {}, 0};
        if (error == ECONNREFUSED) return {Io::dropped, 0, false, {}, 0};
        return {Io::failed, 0, false, {}, error};
    }
}

Sent try_send(Endpoint& endpoint, Peer to, std::span<const std::uint8_t> datagram) noexcept
{
    sockaddr_in address = socket_address(to);
    for (;;) {
        const ssize_t result = ::sendto(endpoint.socket, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                        as_generic(address), sizeof address);
        if (result >= 0) return {Io::done, 0};
        const int error = errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) return {Io::would_block, 0};
        return {Io::failed, error};
    }
}

// ppoll, not poll: a wait rounded up to whole milliseconds would let a read
// that dropped a foreign datagram overrun its deadline by most of one.
// Interrupted, it ends by time: the caller waits again for what is left.
Waited wait(Endpoint& endpoint, Direction direction, std::chrono::nanoseconds timeout) noexcept
{
    const short events = direction == Direction::readable ? POLLIN : POLLOUT;
    pollfd watched[2] = {{endpoint.cancel, POLLIN, 0}, {endpoint.socket, events, 0}};
    const std::chrono::nanoseconds wait_for = std::max(timeout, std::chrono::nanoseconds(0));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait_for);
    const timespec time{static_cast<time_t>(seconds.count()), static_cast<long>((wait_for - seconds).count())};
    const int result = ::ppoll(watched, 2, &time, nullptr);
    if (result < 0 && errno != EINTR) return {Wake::failed, errno};
    if (result <= 0) return {Wake::timed_out, 0};
    if (watched[0].revents != 0) return {Wake::cancelled, 0};
    return {Wake::ready, 0};
}

std::int32_t code_of(Action /*action*/, int error) noexcept
{
    switch (error) {
    case EADDRINUSE:
        return code::port_in_use;
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
    case EDESTADDRREQ:
        return code::bad_address;
    case ENOMEM:
    case ENOBUFS:
        return code::out_of_memory;
    case EMSGSIZE:
        return code::datagram_too_large;
    case EINVAL:
        return code::invalid_argument;
    default:
        return code::system_error;
    }
}

void add_error_text(MessageText& message, int error) noexcept
{
    char buffer[128];
    const std::string_view text = system_error_text(error, buffer);
    message.add(text.empty() ? std::string_view("unknown error") : text);
    message.add(" (error ").add_number(static_cast<std::uint64_t>(error)).add(")");
}

} // namespace orvane::platform::udp::os

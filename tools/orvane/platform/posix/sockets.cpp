/*
 * Resolves names, lists this host's interface addresses and listens on a UDP port through the
 * system's socket calls. Addresses leave here in host byte order, so each passes through ntohl on
 * its way out. The functions share no state; a PortListener keeps one descriptor from its
 * constructor to its destructor.
 */
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::cli::sockets {

bool start()
{
    return true;
}

std::optional<std::uint32_t> look_up(const std::string& name, std::string& why)
{
    addrinfo hints{};
    // Asking for IPv4 only is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int failure = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (failure != 0 || list == nullptr) {
        why = gai_strerror(failure);
        return std::nullopt;
    }
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(list);
    return address;
}

std::vector<std::uint32_t> own_addresses()
{
    std::vector<std::uint32_t> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next)
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET)
            found.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
    freeifaddrs(list);
    return found;
}

PortListener::PortListener(unsigned port)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        failure_ = Failure::no_socket;
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // socket_ is not set yet, so the destructor would not close this one.
        close(s);
        failure_ = Failure::in_use;
        return;
    }
    socket_ = s;
}

PortListener::~PortListener()
{
    if (socket_ >= 0) close(static_cast<int>(socket_));
}

std::optional<std::uint32_t> PortListener::next_sender(std::chrono::milliseconds limit)
{
    const int s = static_cast<int>(socket_);
    // Without a socket the descriptor is -1, which poll ignores: the call waits out the limit and
    // returns nothing.
    pollfd wait{s, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    char bytes[2048];
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    // Only the sender matters; a datagram longer than the buffer is cut and still counts.
    if (recvfrom(s, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &from_size) < 0) return std::nullopt;
    return ntohl(from.sin_addr.s_addr);
}

} // namespace orvane::cli::sockets

/*
 * Resolves host names to IPv4 addresses, lists this host's own, and listens on a UDP port to learn
 * who sends to it. Each entry that needs Winsock calls start() first, which does its work once.
 * Addresses leave here as 32-bit numbers in host byte order. A PortListener binds in its
 * constructor and keeps the socket until it is destroyed; next_sender then works on that socket.
 */
#include "platform/sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace orvane::cli::sockets {

bool start()
{
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

std::optional<std::uint32_t> look_up(const std::string& name, std::string& why)
{
    if (!start()) {
        why = "the system's networking did not start";
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int failure = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (failure != 0 || list == nullptr) {
        why = gai_strerror(failure);
        return std::nullopt;
    }
    // Copied out before freeaddrinfo, which releases the memory it stands in. The cast holds
    // because the hints ask for AF_INET only.
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(list);
    return address;
}

// The addresses the host name resolves to; Wine gives those of the Linux
// host's interfaces.
std::vector<std::uint32_t> own_addresses()
{
    // A failure at any step gives an empty list, not an error.
    std::vector<std::uint32_t> found;
    char name[256] = "";
    if (!start() || gethostname(name, sizeof name) != 0) return found;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return found;
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
        found.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
    freeaddrinfo(list);
    return found;
}

// socket_ is assigned last, after a bind that worked. Whatever the reason bind gives for failing,
// it is reported as in_use.
PortListener::PortListener(unsigned port)
{
    if (!start()) {
        failure_ = Failure::no_network;
        return;
    }
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == INVALID_SOCKET) {
        failure_ = Failure::no_socket;
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        closesocket(s);
        failure_ = Failure::in_use;
        return;
    }
    socket_ = static_cast<std::intptr_t>(s);
}

PortListener::~PortListener()
{
    if (socket_ != -1) closesocket(static_cast<SOCKET>(socket_));
}

// Takes one datagram off the queue and keeps only its sender's address. An empty result means that
// the limit passed or that the poll or the read failed; the caller cannot tell which. A limit of 0
// looks once without waiting.
std::optional<std::uint32_t> PortListener::next_sender(std::chrono::milliseconds limit)
{
    const auto s = static_cast<SOCKET>(socket_);
    WSAPOLLFD wait{s, POLLRDNORM, 0};
    if (WSAPoll(&wait, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    char bytes[2048];
    sockaddr_in from{};
    int from_size = sizeof from;
    if (recvfrom(s, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &from_size) < 0) return std::nullopt;
    return ntohl(from.sin_addr.s_addr);
}

} // namespace orvane::cli::sockets

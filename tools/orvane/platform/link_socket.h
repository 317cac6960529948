// A UDP socket on a device's fixed local port, bound as the library binds
// its endpoint, for the doctor's one exchange and the communication tests:
// they time each step of an exchange themselves, which no export shows.
// Addresses are IPv4, the first octet in the most significant byte.
// Implemented in posix/ and win32/.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvane::cli::link {

using Clock = std::chrono::steady_clock;

struct Received {
    std::vector<std::uint8_t> bytes;
    std::uint32_t sender = 0;
    unsigned sender_port = 0;
    // When the system took it off the wire, on the steady clock, where the
    // system says (Linux); otherwise nothing.
    std::optional<Clock::time_point> arrived;
};

class LinkSocket {
public:
    enum class Failure { none, no_network, no_socket, in_use, other };

    // On `port` of every local address, or of the loopback address for a
    // device on this host (127.0.0.0/8), as the library's endpoint.
    LinkSocket(std::uint32_t device, unsigned port);
    ~LinkSocket();
    LinkSocket(const LinkSocket&) = delete;
    LinkSocket& operator=(const LinkSocket&) = delete;

    [[nodiscard]] Failure failure() const { return failure_; }
    [[nodiscard]] const std::string& failure_text() const { return failure_text_; }

    // Sends one datagram; false with the system's reason in `why`.
    bool send(std::uint32_t to, unsigned port, std::span<const std::uint8_t> bytes, std::string& why);
    // The next datagram from anyone before `deadline`, or nothing. An error
    // the network reported for an earlier send (ICMP: no program on that
    // port, host unreachable) ends the wait and lands in `network_error`.
    std::optional<Received> receive_until(Clock::time_point deadline, std::string& network_error);

private:
    std::intptr_t socket_ = -1;
    Failure failure_ = Failure::none;
    std::string failure_text_;
};

} // namespace orvane::cli::link

// What the command-line host asks of the system's network itself, apart from
// the library: host names resolved, this host's own addresses, and a port
// listened on. Addresses are IPv4, the first octet in the most significant
// byte. Implemented in posix/ and win32/.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::cli::sockets {

// Starts the system's networking once (Winsock needs it per process; the
// library starts its own); false when it cannot.
[[nodiscard]] bool start();

// The first IPv4 address `name` resolves to, or nothing and the resolver's
// reason in `why`.
[[nodiscard]] std::optional<std::uint32_t> look_up(const std::string& name, std::string& why);

// The IPv4 addresses of this host's interfaces.
[[nodiscard]] std::vector<std::uint32_t> own_addresses();

// A UDP socket bound to `port` on every address of this host, closed when
// destroyed.
class PortListener {
public:
    enum class Failure { none, no_network, no_socket, in_use };

    explicit PortListener(unsigned port);
    ~PortListener();
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;

    [[nodiscard]] Failure failure() const { return failure_; }
    // The sender of the next datagram that comes within `limit`; nothing
    // when none came or the receive failed.
    [[nodiscard]] std::optional<std::uint32_t> next_sender(std::chrono::milliseconds limit);

private:
    std::intptr_t socket_ = -1;
    Failure failure_ = Failure::none;
};

} // namespace orvane::cli::sockets

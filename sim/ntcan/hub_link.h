// A program's link to the hub of the shared bus: one socket for all its
// channels and nodes, and the hub started when none answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "hub_protocol.h"
#include "udp.h"

namespace ntcansim {

class HubLink {
public:
    using Clock = std::chrono::steady_clock;

    // Joins `net` at the hub on 127.0.0.1:`port`; starts the hub when none
    // answers. Nothing, and `why`, when no hub can be reached.
    static std::unique_ptr<HubLink> connect(std::uint16_t port, std::uint8_t net, std::string& why);
    ~HubLink();
    HubLink(const HubLink&) = delete;
    HubLink& operator=(const HubLink&) = delete;

    void join(std::uint8_t net);
    void leave(std::uint8_t net);
    void send(const hub::Message& message);
    // The next message from the hub, if one waits.
    std::optional<hub::Message> receive();
    // Waits until a message waits or `limit` passes.
    void wait(std::chrono::nanoseconds limit) const;
    // Says again every few seconds that this program is still there.
    void keep_alive(Clock::time_point now);
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    HubLink(orvane::sim::udp::Socket socket, std::uint16_t hub_port);
    bool joined_within(std::uint8_t net, std::chrono::milliseconds limit);

    orvane::sim::udp::Socket socket_;
    std::uint16_t hub_port_;
    std::uint16_t port_;
    std::set<std::uint8_t> nets_;
    std::deque<hub::Message> early_; // taken while waiting to be joined
    Clock::time_point said_{};
};

// The hub's port: NTCANSIM_HUB_PORT, or the default.
std::uint16_t hub_port();

} // namespace ntcansim

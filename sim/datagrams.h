// The datagrams a simulated device sends and keeps, and the listing of those
// it kept that its control protocol replies with. Shared by every simulator.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "hex_text.h"
#include "sim_text.h"

namespace orvane::sim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// A datagram to send: from the device's address, or from the foreign one.
struct Outgoing {
    Peer to;
    Bytes bytes;
    bool from_foreign = false;
};

struct Recorded {
    Peer from;
    Bytes bytes;
};

// "ok <total>" and then the most recent datagrams that fit one reply, oldest
// first, each as " <ip>:<port>=<hex>".
inline std::string list_recorded(const std::deque<Recorded>& recorded, std::uint64_t total)
{
    constexpr std::size_t longest_listing = 60'000; // characters: one UDP reply
    std::vector<std::string> entries;
    std::size_t length = 0;
    for (auto it = recorded.rbegin(); it != recorded.rend(); ++it) {
        std::string entry = ' ' + format_peer(it->from) + '=' + to_hex(it->bytes);
        length += entry.size();
        if (length > longest_listing) break;
        entries.push_back(std::move(entry));
    }
    std::string reply = "ok " + std::to_string(total);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        reply += *it;
    return reply;
}

} // namespace orvane::sim

// The simulated I/O card apart from its sockets: what it streams, when, and
// what it makes of the offsets it receives and of each control command. The
// program around it (main.cpp) only moves datagrams and keeps time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datagrams.h"

namespace orvane::sim {

using Values = std::array<std::int32_t, 7>;

class Card {
public:
    static constexpr std::uint16_t port = 5555;
    static constexpr std::size_t datagram_size = 56;
    static constexpr std::size_t longest_datagram = 1472;
    static constexpr std::size_t recorded_datagrams = 500;
    static constexpr std::uint32_t longest_burst = 10000;
    static constexpr std::uint32_t highest_rate = 100000;

    // Streaming to `host`, `rate` datagrams per second from the start and
    // after `reset`.
    explicit Card(Peer host, std::uint32_t rate = 0)
        : host_(host), start_host_(host), start_rate_(rate), rate_(rate), next_stream_(Clock::now())
    {
    }

    // A datagram that reached the card's port: recorded, and its offsets taken.
    void on_datagram(Peer from, std::span<const std::uint8_t> bytes, Clock::time_point now);

    // One control command, split into words (at least one); returns the text
    // of its reply datagram.
    std::string on_control(const std::vector<std::string_view>& words, Clock::time_point now);

    // When the next datagram is due, if one is.
    std::optional<Clock::time_point> next_due() const;

    // Takes the datagrams due at `now`, oldest first.
    std::vector<Outgoing> take_due(Clock::time_point now);

    // Stamps the send time (nanoseconds of send_time_ns()) into Servo 5
    // and 6 as the datagram leaves.
    static void on_send(Outgoing& datagram);
    // A datagram the system would not send (its buffer full on a loaded machine).
    void on_unsent() { ++unsent_count_; }

private:
    Outgoing build(bool from_foreign);
    std::string stats() const;

    Peer host_;
    Peer start_host_;
    std::uint32_t start_rate_;
    std::uint32_t rate_ = 0;
    bool paused_ = false;
    std::size_t length_ = datagram_size;
    Clock::time_point next_stream_{};
    std::uint32_t immediate_ = 0; // burst, send
    std::uint32_t foreign_ = 0;
    Values offsets_{};
    std::uint32_t sequence_ = 1; // of the next datagram
    std::deque<Recorded> received_;
    std::uint64_t received_count_ = 0;
    std::uint64_t sent_count_ = 0;
    std::uint64_t unsent_count_ = 0;
    std::uint64_t foreign_count_ = 0;
};

} // namespace orvane::sim

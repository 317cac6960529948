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

#include "recorded.h"
#include "sim_text.h"

namespace orvane::sim {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using Values = std::array<std::int32_t, 7>;

// A datagram due to the host: from the card's address, or the foreign one.
// The send time is stamped into it as it leaves (stamp_at).
struct CardDatagram {
    std::uint32_t sequence = 0;
    Bytes bytes;
    bool from_foreign = false;
};

class Card {
public:
    static constexpr std::size_t datagram_size = 56;
    static constexpr std::size_t longest_datagram = 1472;
    static constexpr std::size_t recorded_datagrams = 500;
    static constexpr std::uint32_t longest_burst = 10000;
    static constexpr std::uint32_t highest_rate = 100000;

    // Streaming `rate` datagrams per second from the start and after `reset`.
    explicit Card(std::uint32_t rate = 0) : start_rate_(rate), rate_(rate), next_stream_(Clock::now()) {}

    // A datagram that reached the card's port: recorded, and its offsets taken.
    void on_offsets(Peer from, std::span<const std::uint8_t> bytes);

    // One control command; returns the text of its reply datagram.
    std::string on_control(std::string_view command, Clock::time_point now);

    // When the next datagram is due, if one is.
    std::optional<Clock::time_point> next_due() const;

    // Takes the datagrams due at `now`, oldest first.
    std::vector<CardDatagram> take_due(Clock::time_point now);

    // Writes the send time (nanoseconds of CLOCK_MONOTONIC_RAW) into Servo 5 and 6.
    static void stamp_at(Bytes& datagram, std::uint64_t sent_ns);

    bool quit_requested() const { return quit_; }

private:
    CardDatagram build(bool from_foreign);
    std::string control(const std::vector<std::string_view>& words, Clock::time_point now);
    std::string stats() const;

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
    std::uint64_t foreign_count_ = 0;
    bool quit_ = false;
};

} // namespace orvane::sim

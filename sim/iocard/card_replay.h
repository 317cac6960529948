// The card as a recording has it: the recorded datagrams streamed to the
// host at their recorded times from the start of the replay, which is the
// control command "play", the first datagram that reaches the card's port
// (a host writing offsets), or a set time after the program is ready,
// whichever comes first. Driven by the same program loop as the ramp card.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datagrams.h"
#include "replay/recording.h"
#include "replay/timing_error.h"

namespace orvane::sim {

class CardReplay {
public:
    CardReplay(recording::Recording recording, Peer host, Clock::time_point start_at)
        : recording_(std::move(recording)), host_(host), start_at_(start_at)
    {
    }

    void on_datagram(Peer from, std::span<const std::uint8_t> bytes, Clock::time_point now);
    // play: start now; stats: "ok started=<0|1> sent=<n> left=<n> received=<n>"
    std::string on_control(const std::vector<std::string_view>& words, Clock::time_point now);
    std::optional<Clock::time_point> next_due() const;
    std::vector<Outgoing> take_due(Clock::time_point now);
    void on_send(Outgoing& datagram);
    // Everything sent and the recording's end reached.
    [[nodiscard]] bool finished() const;
    [[nodiscard]] std::string report() const;

private:
    void start(Clock::time_point now);
    [[nodiscard]] Clock::time_point due(std::int64_t at_us) const
    {
        return *started_ + std::chrono::microseconds(at_us);
    }

    recording::Recording recording_;
    Peer host_;
    Clock::time_point start_at_;
    std::optional<Clock::time_point> started_;
    std::size_t next_ = 0;
    std::deque<Clock::time_point> leaving_;
    recording::TimingErrors errors_;
    std::uint64_t received_ = 0;
};

} // namespace orvane::sim

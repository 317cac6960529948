// The sensor as a recording has it: each "Aquire once" request is answered
// with the next recorded reply after its recorded latency, or not at all
// where the recording holds a silence. Other datagrams are taken and left
// unanswered. Driven by the same program loop as the scripted sensor.
//
// A recorded latency is the host's whole round trip at the cell; replayed,
// the way to this program and back comes on top. The replay takes
// `round_trip` (this machine's own, measured) off each recorded latency.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datagrams.h"
#include "replay/recording.h"
#include "replay/timing_error.h"

namespace orvane::sim {

// How long a recorded reply waits after its request's arrival: its latency
// less this machine's round trip, but never less than nothing.
[[nodiscard]] std::chrono::microseconds reply_wait(std::int64_t recorded_latency_us,
                                                   std::chrono::microseconds round_trip);

class SensorReplay {
public:
    explicit SensorReplay(std::vector<recording::Entry> entries,
                          std::chrono::microseconds round_trip = std::chrono::microseconds(0))
        : entries_(std::move(entries)), round_trip_(round_trip)
    {
    }

    void on_datagram(Peer from, std::span<const std::uint8_t> bytes, Clock::time_point now);
    // stats: "ok requests=<n> replies=<n> silences=<n> left=<n> other=<n>"
    std::string on_control(const std::vector<std::string_view>& words, Clock::time_point now);
    std::optional<Clock::time_point> next_due() const;
    std::vector<Outgoing> take_due(Clock::time_point now);
    // Counts the datagram's lateness as it leaves.
    void on_send(Outgoing& datagram);
    // Every recorded request came and every reply has left.
    [[nodiscard]] bool finished() const { return next_ == entries_.size() && queue_.empty(); }
    // What the replay did and its timing error.
    [[nodiscard]] std::string report() const;

private:
    std::vector<recording::Entry> entries_;
    std::chrono::microseconds round_trip_;
    std::size_t next_ = 0;
    std::multimap<Clock::time_point, Outgoing> queue_;
    std::deque<Clock::time_point> leaving_; // due times of what take_due handed out, oldest first
    recording::TimingErrors errors_;
    std::uint64_t requests_ = 0, replies_ = 0, silences_ = 0, past_end_ = 0, other_ = 0;
    std::uint64_t at_once_ = 0; // replies recorded sooner than the round trip
};

} // namespace orvane::sim

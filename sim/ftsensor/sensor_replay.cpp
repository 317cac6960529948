/*
 * Pairs incoming requests with recorded entries in order and queues the replies by due time.
 * on_datagram moves the index next_ through the entries and schedules; take_due hands out what is
 * due and notes each due time in leaving_; on_send takes those times back, oldest first, to
 * measure lateness. stats and the final report read the counters these steps keep.
 */
#include "sensor_replay.h"

#include <algorithm>
#include <array>

#include "sim_text.h"

namespace orvane::sim {

namespace {

constexpr std::array<std::uint8_t, 8> aquire_once = {0x12, 0x34, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};

} // namespace

std::chrono::microseconds reply_wait(std::int64_t recorded_latency_us, std::chrono::microseconds round_trip)
{
    // With a round trip of 450 us, a recorded 1200 waits 750, and a recorded 300 waits 0 instead
    // of falling due before its request came.
    return std::max(std::chrono::microseconds(recorded_latency_us) - round_trip, std::chrono::microseconds(0));
}

void SensorReplay::on_datagram(Peer from, std::span<const std::uint8_t> bytes, Clock::time_point now)
{
    // Only these exact eight bytes use up an entry; a stop, a bias or another sample count is
    // counted and leaves the recording where it was.
    if (!std::ranges::equal(bytes, aquire_once)) {
        ++other_;
        return;
    }
    ++requests_;
    if (next_ == entries_.size()) {
        ++past_end_;
        return;
    }
    // Moves on for a silence too, which keeps the nth request paired with the nth entry.
    const recording::Entry& entry = entries_[next_++];
    if (entry.kind != recording::Kind::reply) {
        ++silences_;
        return;
    }
    // Strictly shorter: a latency equal to the round trip also waits 0 but is met exactly, so it
    // is not counted.
    if (std::chrono::microseconds(entry.latency_us) < round_trip_) ++at_once_;
    queue_.emplace(now + reply_wait(entry.latency_us, round_trip_), Outgoing{from, entry.bytes});
}

std::string SensorReplay::on_control(const std::vector<std::string_view>& words, Clock::time_point)
{
    if (words[0] != "stats") return "error unknown command " + std::string(words[0]);
    if (words.size() != 1) return usage("stats");
    std::string reply = "ok requests=" + std::to_string(requests_);
    reply += " replies=" + std::to_string(replies_);
    reply += " silences=" + std::to_string(silences_);
    reply += " left=" + std::to_string(entries_.size() - next_);
    reply += " other=" + std::to_string(other_);
    return reply;
}

std::optional<Clock::time_point> SensorReplay::next_due() const
{
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first;
}

std::vector<Outgoing> SensorReplay::take_due(Clock::time_point now)
{
    std::vector<Outgoing> due;
    while (!queue_.empty() && queue_.begin()->first <= now) {
        leaving_.push_back(queue_.begin()->first);
        due.push_back(std::move(queue_.begin()->second));
        queue_.erase(queue_.begin());
    }
    return due;
}

void SensorReplay::on_send(Outgoing&)
{
    // Relies on one call per datagram from take_due, in the same order: the front is then this
    // datagram's due time. With nothing handed out, front() on the empty deque would be undefined.
    errors_.add(Clock::now() - leaving_.front());
    leaving_.pop_front();
    ++replies_;
}

std::string SensorReplay::report() const
{
    std::string text = "replayed " + std::to_string(requests_) + " requests: ";
    text += std::to_string(replies_) + " replies, ";
    text += std::to_string(silences_) + " silences";
    if (past_end_ > 0) text += ", " + std::to_string(past_end_) + " past the recording's end, not answered";
    if (entries_.size() > next_)
        text += ", " + std::to_string(entries_.size() - next_) + " recorded requests never came";
    if (at_once_ > 0)
        text += ", " + std::to_string(at_once_) + " replies recorded sooner than the round trip, sent at once";
    return text + "\n" + errors_.text();
}

} // namespace orvane::sim

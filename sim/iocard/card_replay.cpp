#include "card_replay.h"

#include "sim_text.h"

namespace orvane::sim {

void CardReplay::start(Clock::time_point now)
{
    if (!started_) started_ = now;
}

void CardReplay::on_datagram(Peer, std::span<const std::uint8_t>, Clock::time_point now)
{
    ++received_;
    start(now);
}

std::string CardReplay::on_control(const std::vector<std::string_view>& words, Clock::time_point now)
{
    if (words[0] == "play" && words.size() == 1) {
        start(now);
        return "ok";
    }
    if (words[0] == "stats" && words.size() == 1) {
        std::string reply = "ok started=";
        reply += started_ ? "1" : "0";
        reply += " sent=" + std::to_string(next_);
        reply += " left=" + std::to_string(recording_.entries.size() - next_);
        reply += " received=" + std::to_string(received_);
        return reply;
    }
    if (words[0] == "play" || words[0] == "stats") return usage(words[0]);
    return "error unknown command " + std::string(words[0]);
}

std::optional<Clock::time_point> CardReplay::next_due() const
{
    if (!started_) return start_at_;
    if (next_ < recording_.entries.size()) return due(recording_.entries[next_].at_us);
    if (recording_.end_us) return due(*recording_.end_us);
    return std::nullopt;
}

std::vector<Outgoing> CardReplay::take_due(Clock::time_point now)
{
    if (!started_ && now >= start_at_) start(start_at_);
    std::vector<Outgoing> out;
    if (!started_) return out;
    while (next_ < recording_.entries.size() && due(recording_.entries[next_].at_us) <= now) {
        const recording::Entry& entry = recording_.entries[next_++];
        leaving_.push_back(due(entry.at_us));
        out.push_back({host_, entry.bytes});
    }
    return out;
}

void CardReplay::on_send(Outgoing&)
{
    errors_.add(Clock::now() - leaving_.front());
    leaving_.pop_front();
}

bool CardReplay::finished() const
{
    if (!started_ || next_ < recording_.entries.size()) return false;
    return !recording_.end_us || Clock::now() >= due(*recording_.end_us);
}

std::string CardReplay::report() const
{
    std::string text = "replayed " + std::to_string(next_);
    text += " of " + std::to_string(recording_.entries.size()) + " datagrams\n";
    return text + errors_.text();
}

} // namespace orvane::sim

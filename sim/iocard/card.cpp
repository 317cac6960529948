#include "card.h"

#include "hex_text.h"
#include "send_clock.h"

#include <algorithm>

namespace orvane::sim {
namespace {

std::int32_t get_le32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::int32_t>(std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
                                     std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24);
}

void put_le32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i)
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t negated(std::int32_t value)
{
    return 0u - static_cast<std::uint32_t>(value);
}

} // namespace

// The offsets are the first half of the datagram: n = length / 8 of them,
// 4 bytes little-endian each, of which the card keeps the first seven.
void Card::on_datagram(Peer from, std::span<const std::uint8_t> bytes, Clock::time_point /*now*/)
{
    ++received_count_;
    received_.push_back({from, Bytes(bytes.begin(), bytes.end())});
    if (received_.size() > recorded_datagrams) received_.pop_front();
    const std::size_t n = std::min(bytes.size() / 8, offsets_.size());
    offsets_ = {};
    for (std::size_t k = 0; k < n; ++k)
        offsets_[k] = get_le32(bytes, 4 * k);
}

// Main: the last offsets received. Servo: the sequence number, the number of
// offset datagrams received, the first three offsets negated, and the send
// time in two halves. Cut or padded to the scripted length; padding byte i
// is i mod 256.
Outgoing Card::build(bool from_foreign)
{
    Bytes bytes(std::max(length_, datagram_size));
    for (std::size_t i = datagram_size; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    for (std::size_t k = 0; k < offsets_.size(); ++k)
        put_le32(bytes, 4 * k, static_cast<std::uint32_t>(offsets_[k]));
    const std::uint32_t sequence = sequence_++;
    put_le32(bytes, 28, sequence);
    put_le32(bytes, 32, static_cast<std::uint32_t>(received_count_));
    for (std::size_t k = 0; k < 3; ++k)
        put_le32(bytes, 36 + 4 * k, negated(offsets_[k]));
    bytes.resize(length_);
    return {host_, std::move(bytes), from_foreign};
}

// On a clock that a host on this machine reads too, natively or under Wine.
void Card::on_send(Outgoing& datagram)
{
    const std::uint64_t sent_ns = send_time_ns();
    put_le32(datagram.bytes, 48, static_cast<std::uint32_t>(sent_ns));
    put_le32(datagram.bytes, 52, static_cast<std::uint32_t>(sent_ns >> 32));
}

std::optional<Clock::time_point> Card::next_due() const
{
    if (immediate_ > 0 || foreign_ > 0) return Clock::time_point::min();
    if (rate_ == 0 || paused_) return std::nullopt;
    return next_stream_;
}

// The stream keeps its own schedule, one period after the last due time, so
// that it does not drift; after a stall longer than a period it starts anew
// from now rather than catching up in a burst.
std::vector<Outgoing> Card::take_due(Clock::time_point now)
{
    std::vector<Outgoing> due;
    for (; foreign_ > 0; --foreign_, ++foreign_count_)
        due.push_back(build(true));
    for (; immediate_ > 0; --immediate_, ++sent_count_)
        due.push_back(build(false));
    if (rate_ != 0 && !paused_ && now >= next_stream_) {
        due.push_back(build(false));
        ++sent_count_;
        const auto period =
            std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(1'000'000'000) / rate_);
        next_stream_ += period;
        if (now >= next_stream_) next_stream_ = now + period;
    }
    return due;
}

// The control protocol: one command per datagram, one reply per command,
// "ok" (with the answer, where there is one) or "error <why>".
std::string Card::on_control(const std::vector<std::string_view>& words, Clock::time_point now)
{
    const std::string_view name = words[0];
    const std::size_t arguments = words.size() - 1;
    const auto number = [&]() { return arguments == 1 ? parse_number<std::uint32_t>(words[1]) : std::nullopt; };

    if (name == "reset") {
        if (arguments != 0) return usage("reset");
        *this = Card(start_host_, start_rate_);
        next_stream_ = now;
        return "ok";
    }
    if (name == "rate") {
        const auto n = number();
        if (!n || *n > highest_rate) return usage("rate <datagrams per second 0..100000>");
        if (rate_ == 0 || paused_) next_stream_ = now;
        rate_ = *n;
        return "ok";
    }
    if (name == "pause" || name == "resume") {
        if (arguments != 0) return usage(name);
        if (paused_ && name == "resume") next_stream_ = now;
        paused_ = name == "pause";
        return "ok";
    }
    if (name == "burst") {
        const auto n = number();
        if (!n || *n > longest_burst) return usage("burst <count 0..10000>");
        immediate_ += *n;
        return "ok";
    }
    if (name == "send") {
        if (arguments != 0) return usage("send");
        ++immediate_;
        return "ok";
    }
    // A card set up for another host: where its datagrams go from now on.
    if (name == "host") {
        const auto peer = arguments == 1 ? parse_peer(words[1]) : std::nullopt;
        if (!peer) return usage("host <ip:port>");
        host_ = *peer;
        return "ok";
    }
    if (name == "length") {
        const auto n = number();
        if (!n || *n > longest_datagram) return usage("length <bytes 0..1472>");
        length_ = *n;
        return "ok";
    }
    if (name == "foreign") {
        if (arguments != 0) return usage("foreign");
        ++foreign_;
        return "ok";
    }
    if (name == "received") return arguments == 0 ? list_recorded(received_, received_count_) : usage("received");
    if (name == "stats") return arguments == 0 ? stats() : usage("stats");
    return "error unknown command: " + std::string(name);
}

std::string Card::stats() const
{
    return "ok received=" + std::to_string(received_count_) + " sent=" + std::to_string(sent_count_) +
           " unsent=" + std::to_string(unsent_count_) + " foreign=" + std::to_string(foreign_count_) +
           " sequence=" + std::to_string(sequence_) + " rate=" + std::to_string(rate_) +
           " paused=" + (paused_ ? "1" : "0");
}

} // namespace orvane::sim

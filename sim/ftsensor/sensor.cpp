#include "sensor.h"

#include "hex_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace orvane::sim {
namespace {

// Settings given by the control protocol stay within what a datagram or a
// test run can hold.
constexpr std::chrono::microseconds longest_delay{60'000'000};

// Decimal, or hexadecimal after 0x.
std::optional<std::uint32_t> parse_word(std::string_view text)
{
    if (text.starts_with("0x") || text.starts_with("0X")) return parse_number<std::uint32_t>(text.substr(2), 16);
    return parse_number<std::uint32_t>(text);
}

std::uint16_t get_be16(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

std::uint32_t get_be32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           std::uint32_t{bytes[at + 3]};
}

void put_be32(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

} // namespace

// Requests: 8 bytes, big-endian: header 0x1234, command code (16 bits),
// sample count (32 bits). Everything that arrives is recorded; what is not
// a known command is not answered.
void Sensor::on_datagram(Peer from, std::span<const std::uint8_t> bytes, Clock::time_point now)
{
    ++request_count_;
    requests_.push_back({from, Bytes(bytes.begin(), bytes.end())});
    if (requests_.size() > recorded_requests) requests_.pop_front();
    last_sender_ = from;

    if (bytes.size() != 8 || get_be16(bytes, 0) != request_header) return;
    switch (get_be16(bytes, 2)) {
    case code_stop:
        stream_ = {};
        std::erase_if(queue_, [](const auto& entry) { return entry.second.is_stream_sample; });
        break;
    case code_bias:
        bias_ = raw_counts();
        ++bias_count_;
        break;
    case code_stream:
        if (script_.drops_left > 0) {
            --script_.drops_left;
            ++drop_count_;
            break;
        }
        start_samples(from, get_be32(bytes, 4), now);
        break;
    default:
        break;
    }
}

// One sample ("Aquire once") is one reply of its own, so that a delayed reply
// never holds back the next; any other count starts the stream (0: endless).
void Sensor::start_samples(Peer to, std::uint32_t sample_count, Clock::time_point now)
{
    const Clock::time_point due = now + script_.delay;
    if (sample_count == 1) {
        schedule_reply(to, due, false);
        return;
    }
    std::erase_if(queue_, [](const auto& entry) { return entry.second.is_stream_sample; });
    stream_ = {true, sample_count, to};
    schedule_reply(to, due, true);
}

// Built when scheduled, so that a later command changes only later replies.
void Sensor::schedule_reply(Peer to, Clock::time_point due, bool is_stream_sample)
{
    queue_.emplace(due, Scheduled{{to, build_reply(), script_.foreign}, true, is_stream_sample});
}

// Replies: nine big-endian 32-bit fields: RDT sequence number, internal
// sequence number, status word, then Fx, Fy, Fz, Tx, Ty, Tz in counts minus
// the bias. Cut or padded to the scripted length; padding byte i is i mod 256.
Bytes Sensor::build_reply()
{
    Bytes reply;
    reply.reserve(std::max(script_.length, reply_size));
    put_be32(reply, rdt_sequence_++);
    put_be32(reply, internal_sequence_++);
    put_be32(reply, script_.status);
    const Counts counts = raw_counts();
    for (std::size_t axis = 0; axis < counts.size(); ++axis)
        put_be32(reply, static_cast<std::uint32_t>(counts[axis]) - static_cast<std::uint32_t>(bias_[axis]));
    ++sample_;
    while (reply.size() < script_.length)
        reply.push_back(static_cast<std::uint8_t>(reply.size()));
    reply.resize(script_.length);
    return reply;
}

// What the sensor measures now: the scripted counts, or forces of a few
// newtons and torques of a few tenths of a newton-metre varying slowly with
// the sample number.
Counts Sensor::raw_counts() const
{
    if (script_.counts) return *script_.counts;
    static constexpr std::array<double, 6> amplitude = {2.0e6, 1.5e6, 4.0e6, 0.2e6, 0.15e6, 0.1e6};
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(sample_ % 2000) / 2000.0;
    Counts counts{};
    for (std::size_t axis = 0; axis < counts.size(); ++axis)
        counts[axis] =
            static_cast<std::int32_t>(std::lround(amplitude[axis] * std::sin(phase + static_cast<double>(axis))));
    return counts;
}

std::optional<Clock::time_point> Sensor::next_due() const
{
    if (queue_.empty()) return std::nullopt;
    return queue_.begin()->first;
}

std::vector<Outgoing> Sensor::take_due(Clock::time_point now)
{
    std::vector<Outgoing> due;
    while (!queue_.empty() && queue_.begin()->first <= now) {
        const Clock::time_point was_due = queue_.begin()->first;
        Scheduled scheduled = std::move(queue_.begin()->second);
        queue_.erase(queue_.begin());
        if (scheduled.is_reply) ++reply_count_;
        if (scheduled.is_stream_sample) {
            if (stream_.samples_left != 1)
                schedule_reply(stream_.to, was_due + stream_period, true);
            else
                stream_ = {};
            if (stream_.samples_left > 1) --stream_.samples_left;
        }
        due.push_back(std::move(scheduled.datagram));
    }
    return due;
}

// The control protocol: one command per datagram, one reply per command,
// "ok" (with the answer, where there is one) or "error <why>".
std::string Sensor::on_control(const std::vector<std::string_view>& words, Clock::time_point now)
{
    const std::string_view name = words[0];
    const std::size_t arguments = words.size() - 1;

    if (name == "reset") {
        if (arguments != 0) return usage("reset");
        *this = Sensor{};
        return "ok";
    }
    if (name == "delay") {
        const auto us = arguments == 1 ? parse_number<std::int64_t>(words[1]) : std::nullopt;
        if (!us || *us < 0 || *us > longest_delay.count()) return usage("delay <microseconds 0..60000000>");
        script_.delay = std::chrono::microseconds(*us);
        return "ok";
    }
    if (name == "drop") {
        const auto n = arguments == 1 ? parse_number<std::uint32_t>(words[1]) : std::nullopt;
        if (!n) return usage("drop <count>");
        script_.drops_left = *n;
        return "ok";
    }
    if (name == "length") {
        const auto n = arguments == 1 ? parse_number<std::size_t>(words[1]) : std::nullopt;
        if (!n || *n > longest_reply) return usage("length <bytes 0..548>");
        script_.length = *n;
        return "ok";
    }
    if (name == "foreign") {
        if (arguments != 1 || (words[1] != "0" && words[1] != "1")) return usage("foreign <0|1>");
        script_.foreign = words[1] == "1";
        return "ok";
    }
    if (name == "status") {
        const auto word = arguments == 1 ? parse_word(words[1]) : std::nullopt;
        if (!word) return usage("status <u32>");
        script_.status = *word;
        return "ok";
    }
    if (name == "counts") {
        if (arguments == 1 && words[1] == "generated") {
            script_.counts.reset();
            return "ok";
        }
        Counts counts{};
        for (std::size_t axis = 0; axis < counts.size(); ++axis) {
            const auto value = arguments == 6 ? parse_number<std::int32_t>(words[axis + 1]) : std::nullopt;
            if (!value) return usage("counts <fx> <fy> <fz> <tx> <ty> <tz> | counts generated");
            counts[axis] = *value;
        }
        script_.counts = counts;
        return "ok";
    }
    if (name == "sequence") {
        const auto rdt = arguments == 2 ? parse_word(words[1]) : std::nullopt;
        const auto internal = arguments == 2 ? parse_word(words[2]) : std::nullopt;
        if (!rdt || !internal) return usage("sequence <rdt> <internal>");
        rdt_sequence_ = *rdt;
        internal_sequence_ = *internal;
        return "ok";
    }
    if (name == "send") {
        const auto bytes = arguments >= 1 ? parse_hex(words[1]) : std::nullopt;
        const bool to_given = arguments == 3 && words[2] == "to";
        const auto to = to_given ? parse_peer(words[3]) : last_sender_;
        if (!bytes || (arguments != 1 && !to_given)) return usage("send <hex> [to <ip:port>]");
        if (!to) return to_given ? usage("send <hex> to <ip:port>") : "error no request has arrived yet";
        queue_.emplace(now, Scheduled{{*to, *bytes, script_.foreign}, false, false});
        return "ok";
    }
    if (name == "requests") return arguments == 0 ? list_recorded(requests_, request_count_) : usage("requests");
    if (name == "stats") return arguments == 0 ? stats() : usage("stats");
    return "error unknown command: " + std::string(name);
}

std::string Sensor::stats() const
{
    return "ok requests=" + std::to_string(request_count_) + " replies=" + std::to_string(reply_count_) +
           " dropped=" + std::to_string(drop_count_) + " biases=" + std::to_string(bias_count_) +
           " streaming=" + (stream_.active ? "1" : "0");
}

} // namespace orvane::sim

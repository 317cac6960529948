// The datagrams between the stand-in's members of a shared bus and the hub
// that orders their frames (little-endian, one message per datagram):
//   member -> hub  'J' net             join the net, or say it is still there
//                  'L' net             leave it
//                  'F' net baud tag number record   a frame to put on the net
//   hub -> member  'A' net seq         joined; the next frame will carry seq
//                  'B' net seq baud port tag number record
//                                      a frame on the net, in the bus's order,
//                                      to every member, the sender included
// `seq` counts the net's frames, so a member sees what it missed; `port`,
// `tag` and `number` come back to the sender unchanged, so that it knows its
// own frames (the channel that wrote, and which write).
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "sim_addresses.h"

namespace ntcansim::hub {

inline constexpr std::uint16_t default_port = orvane::sim_addresses::hub_port;

struct Carried {
    std::uint8_t net = 0;
    std::uint32_t seq = 0;
    std::uint32_t baud = 0;
    std::uint16_t port = 0;
    std::uint32_t tag = 0;
    std::uint32_t number = 0;
    std::array<std::uint8_t, 16> record{};
};

struct Message {
    char kind = 0; // 'J', 'L', 'A', 'F' or 'B'
    Carried frame; // net always; the rest as the kind has them
};

namespace detail {
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline std::uint32_t get32(std::span<const std::uint8_t> in, std::size_t at)
{
    return static_cast<std::uint32_t>(in[at]) | static_cast<std::uint32_t>(in[at + 1]) << 8 |
           static_cast<std::uint32_t>(in[at + 2]) << 16 | static_cast<std::uint32_t>(in[at + 3]) << 24;
}
} // namespace detail

inline std::vector<std::uint8_t> encode(const Message& m)
{
    using detail::put32;
    std::vector<std::uint8_t> out{static_cast<std::uint8_t>(m.kind), m.frame.net};
    switch (m.kind) {
    case 'A':
        put32(out, m.frame.seq);
        break;
    case 'F':
        put32(out, m.frame.baud);
        put32(out, m.frame.tag);
        put32(out, m.frame.number);
        out.insert(out.end(), m.frame.record.begin(), m.frame.record.end());
        break;
    case 'B':
        put32(out, m.frame.seq);
        put32(out, m.frame.baud);
        out.push_back(static_cast<std::uint8_t>(m.frame.port));
        out.push_back(static_cast<std::uint8_t>(m.frame.port >> 8));
        put32(out, m.frame.tag);
        put32(out, m.frame.number);
        out.insert(out.end(), m.frame.record.begin(), m.frame.record.end());
        break;
    default:
        break;
    }
    return out;
}

// Nothing for a datagram of another size or kind.
inline std::optional<Message> decode(std::span<const std::uint8_t> in)
{
    using detail::get32;
    if (in.size() < 2) return std::nullopt;
    Message m;
    m.kind = static_cast<char>(in[0]);
    m.frame.net = in[1];
    const auto record_at = [&](std::size_t at) { std::memcpy(m.frame.record.data(), in.data() + at, 16); };
    switch (m.kind) {
    case 'J':
    case 'L':
        if (in.size() != 2) return std::nullopt;
        return m;
    case 'A':
        if (in.size() != 6) return std::nullopt;
        m.frame.seq = get32(in, 2);
        return m;
    case 'F':
        if (in.size() != 30) return std::nullopt;
        m.frame.baud = get32(in, 2);
        m.frame.tag = get32(in, 6);
        m.frame.number = get32(in, 10);
        record_at(14);
        return m;
    case 'B':
        if (in.size() != 36) return std::nullopt;
        m.frame.seq = get32(in, 2);
        m.frame.baud = get32(in, 6);
        m.frame.port = static_cast<std::uint16_t>(in[10] | in[11] << 8);
        m.frame.tag = get32(in, 12);
        m.frame.number = get32(in, 16);
        record_at(20);
        return m;
    default:
        return std::nullopt;
    }
}

} // namespace ntcansim::hub

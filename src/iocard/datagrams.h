// The bytes exchanged with the I/O card: offsets out, two sets of seven
// values back, all signed 32-bit little-endian. Pure: no I/O, no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane::iocard {

inline constexpr std::size_t value_count = 7;
using Values = std::array<std::int32_t, value_count>;

// The card's datagram cut into its two lists.
struct CardValues {
    Values Main_Olimex{};
    Values Servo_Olimex{};
    friend bool operator==(const CardValues&, const CardValues&) = default;
};

// Bytes of the datagram for n offsets: each offset, then each negated.
[[nodiscard]] constexpr std::size_t encoded_size(std::size_t offsets) noexcept
{
    return offsets * 8;
}

// The most offsets one datagram carries: a UDP datagram over IPv4 holds at
// most 65507 bytes.
inline constexpr std::size_t most_offsets = 65507 / encoded_size(1);

// Writes the datagram into `UDP_Send`, which holds encoded_size(n) bytes.
// Negation wraps in 32 bits: -2147483648 travels as itself in both halves.
void Olimex_encodeUDP(std::span<const std::int32_t> Computer_Olimex, std::span<std::uint8_t> UDP_Send) noexcept;

[[nodiscard]] std::vector<std::uint8_t> Olimex_encodeUDP(std::span<const std::int32_t> Computer_Olimex);

// Values 0 to 6 go to Main, 7 to 13 to Servo. A short final chunk of m bytes
// fills the high-order bytes of its value, most significant last; absent
// chunks are 0 and bytes after the 56th are ignored.
[[nodiscard]] CardValues Olimex_decodeUDP(std::span<const std::uint8_t> UDP_message) noexcept;

} // namespace orvane::iocard

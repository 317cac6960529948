/*
 * Turns offsets into little-endian bytes and a reply back into two lists; the vector form only
 * allocates and calls the span form.
 */
#include "iocard/datagrams.h"

#include <algorithm>
#include <bit>

namespace orvane::iocard {
namespace {

constexpr std::size_t value_width = 4;

void put_le32(std::uint32_t value, std::uint8_t* at) noexcept
{
    // Shifting fixes the byte order whatever the machine's own: 0x01020304 is stored as 04 03 02
    // 01.
    for (std::size_t i = 0; i < value_width; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Chunk bytes reversed and padded with zeros below, read big-endian.
std::int32_t value_at(std::span<const std::uint8_t> message, std::size_t index) noexcept
{
    const std::size_t start = index * value_width;
    if (start >= message.size()) return 0;
    const std::size_t size = std::min(value_width, message.size() - start);
    std::uint32_t value = 0;
    // Takes the last byte present first. A final chunk 01 02 has size 2 and gives 02, 01, 0, 0, so
    // 0x02010000; a full chunk is plain little-endian.
    for (std::size_t i = 0; i < value_width; ++i)
        value = (value << 8) | (i < size ? message[start + size - 1 - i] : 0u);
    return std::bit_cast<std::int32_t>(value);
}

} // namespace

void Olimex_encodeUDP(std::span<const std::int32_t> Computer_Olimex, std::span<std::uint8_t> UDP_Send) noexcept
{
    const std::size_t n = Computer_Olimex.size();
    // A span of any other size is left untouched, which keeps the indexing below in bounds.
    if (UDP_Send.size() != encoded_size(n)) return;
    for (std::size_t k = 0; k < n; ++k) {
        const auto value = std::bit_cast<std::uint32_t>(Computer_Olimex[k]);
        put_le32(value, &UDP_Send[value_width * k]);
        // Negated as unsigned, where wrapping is defined. With n = 7, value 1 lies at byte 4 and
        // its negation at byte 32.
        put_le32(0u - value, &UDP_Send[value_width * (n + k)]);
    }
}

std::vector<std::uint8_t> Olimex_encodeUDP(std::span<const std::int32_t> Computer_Olimex)
{
    std::vector<std::uint8_t> bytes(encoded_size(Computer_Olimex.size()));
    Olimex_encodeUDP(Computer_Olimex, bytes);
    return bytes;
}

CardValues Olimex_decodeUDP(std::span<const std::uint8_t> UDP_message) noexcept
{
    CardValues values;
    for (std::size_t k = 0; k < value_count; ++k) {
        values.Main_Olimex[k] = value_at(UDP_message, k);
        values.Servo_Olimex[k] = value_at(UDP_message, value_count + k);
    }
    return values;
}

} // namespace orvane::iocard

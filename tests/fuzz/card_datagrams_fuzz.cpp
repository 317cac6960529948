// The card's datagrams: any datagram decodes to its 4-byte chunks as the
// card lays them out, nothing read past it; offsets encode and decode back
// to themselves and their negations.
#include <array>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "iocard/datagrams.h"

namespace {

using namespace orvane::iocard;

// Chunk k: its m bytes little-endian in the high-order end of the value.
std::int32_t model_chunk(std::span<const std::uint8_t> datagram, std::size_t k)
{
    const std::size_t start = k * 4;
    // Returning here also keeps the subtraction below from wrapping when the chunk starts past the
    // end.
    if (start >= datagram.size()) return 0;
    // A short last chunk fills the top bytes. In a 6-byte datagram chunk 1 has m = 2, so its bytes
    // shift by 16 and 24, and 01 02 becomes 0x02010000.
    const std::size_t m = std::min<std::size_t>(4, datagram.size() - start);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < m; ++i)
        value |= static_cast<std::uint32_t>(datagram[start + i]) << (8 * (4 - m + i));
    std::int32_t chunk;
    std::memcpy(&chunk, &value, sizeof chunk);
    return chunk;
}

void check_decode(std::span<const std::uint8_t> datagram)
{
    const CardValues values = Olimex_decodeUDP(datagram);
    // The first value_count chunks belong to Main_Olimex and the next value_count to Servo_Olimex;
    // later bytes must have no effect.
    for (std::size_t k = 0; k < value_count; ++k) {
        FUZZ_CHECK(values.Main_Olimex[k] == model_chunk(datagram, k));
        FUZZ_CHECK(values.Servo_Olimex[k] == model_chunk(datagram, value_count + k));
    }
}

std::int32_t negated(std::int32_t v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    // Negating as unsigned avoids signed overflow: INT_MIN maps to itself.
    bits = 0u - bits;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void check_round_trip(const std::vector<std::int32_t>& offsets)
{
    const std::vector<std::uint8_t> bytes = Olimex_encodeUDP(offsets);
    // Checked first, because the loop below indexes the bytes by the number of chunks.
    FUZZ_CHECK(bytes.size() == encoded_size(offsets.size()));
    // All offsets come first, then all their negations in the same order: 5, -7 is sent as 5, -7,
    // -5, 7.
    std::vector<std::int32_t> chunks = offsets;
    for (const std::int32_t v : offsets)
        chunks.push_back(negated(v));
    for (std::size_t k = 0; k < chunks.size(); ++k) {
        std::uint32_t le = 0;
        for (std::size_t i = 0; i < 4; ++i)
            le |= static_cast<std::uint32_t>(bytes[4 * k + i]) << (8 * i);
        FUZZ_CHECK(static_cast<std::int32_t>(le) == chunks[k]);
    }
    const CardValues back = Olimex_decodeUDP(bytes);
    for (std::size_t k = 0; k < value_count; ++k) {
        // Chunks that were not sent decode as 0, and those beyond twice value_count are dropped.
        FUZZ_CHECK(back.Main_Olimex[k] == (k < chunks.size() ? chunks[k] : 0));
        FUZZ_CHECK(back.Servo_Olimex[k] == (value_count + k < chunks.size() ? chunks[value_count + k] : 0));
    }
}

// A buffer of the wrong size is left as it was.
void check_wrong_size(const std::vector<std::int32_t>& offsets, std::size_t size)
{
    // The one size that fits is skipped, since the encoder is meant to write there.
    if (size == encoded_size(offsets.size())) return;
    std::vector<std::uint8_t> buffer(size, 0xA5);
    Olimex_encodeUDP(offsets, buffer);
    for (const std::uint8_t b : buffer)
        FUZZ_CHECK(b == 0xA5);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvane::fuzz::Input input(data, size);
    if (input.take<std::uint8_t>() % 2 == 0) {
        // The rest is passed without copying, so the datagram ends exactly where the input does.
        check_decode(input.rest());
        return 0;
    }
    std::vector<std::int32_t> offsets(input.below(20));
    for (auto& v : offsets)
        v = input.take<std::int32_t>();
    check_round_trip(offsets);
    // Up to 19 offsets encode to at most 38 chunks, or 152 bytes, so sizes up to 199 fall on both
    // sides of the right one.
    check_wrong_size(offsets, input.below(200));
    return 0;
}

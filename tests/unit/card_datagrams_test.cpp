/*
 * These tests hold the card codec to its byte layout in both directions. The encoder writes each
 * offset as four little-endian bytes and then the negations in the same order, while the decoder
 * cuts a datagram into seven Main_Olimex values followed by seven Servo_Olimex values. The last
 * test joins the two, so seven offsets must come back as themselves and as their negations.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "iocard/datagrams.h"

namespace orvane::iocard {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Offsets = std::vector<std::int32_t>;

TEST(CardEncode, OffsetsThenTheirNegationsLittleEndian)
{
    // Negation is modulo 2^32: 0x12345678 becomes 0xEDCBA988, sent as 88 A9 CB ED. The minimum
    // value is its own negation, so its four bytes appear twice.
    const struct {
        Offsets offsets;
        Bytes datagram;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7}, {0x01, 0,    0,    0,    0x02, 0,    0,    0,    0x03, 0,    0,    0,    0x04, 0,
                                 0,    0,    0x05, 0,    0,    0,    0x06, 0,    0,    0,    0x07, 0,    0,    0,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFC, 0xFF,
                                 0xFF, 0xFF, 0xFB, 0xFF, 0xFF, 0xFF, 0xFA, 0xFF, 0xFF, 0xFF, 0xF9, 0xFF, 0xFF, 0xFF}},
        {{-2147483647 - 1}, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x80}}, // negation wraps
        {{0x12345678, -1}, {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x88, 0xA9, 0xCB, 0xED, 0x01, 0, 0, 0}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Olimex_encodeUDP(c.offsets), c.datagram) << c.offsets.size() << " offsets";
}

TEST(CardEncode, IntoABufferOfTheWrongSizeWritesNothing)
{
    const Offsets offsets{1, 2};
    // Two offsets need 2 * 2 * 4 = 16 bytes, so 15 is one short. The 0xAA fill would reveal even a
    // partial write.
    Bytes buffer(15, 0xAA);
    Olimex_encodeUDP(offsets, buffer);
    EXPECT_EQ(buffer, Bytes(15, 0xAA));
}

// Bytes 1, 2, 3, ... so that every value shows which bytes it came from.
Bytes numbered(std::size_t length)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);
    return bytes;
}

// The value that four consecutive numbered bytes give when the lowest address is least
// significant: le(1) is 0x04030201. It matches numbered() only while b0 + 3 stays within a byte.
std::int32_t le(std::uint32_t b0)
{
    return static_cast<std::int32_t>(b0 | (b0 + 1) << 8 | (b0 + 2) << 16 | (b0 + 3) << 24);
}

TEST(CardDecode, FourteenValuesCutFromTheDatagram)
{
    Values main_numbered{}, servo_numbered{};
    for (std::size_t k = 0; k < value_count; ++k) {
        main_numbered[k] = le(static_cast<std::uint32_t>(4 * k + 1));
        // The second group starts seven values, or 28 bytes, later: k = 0 gives le(29) and k = 6
        // gives le(53), which ends at byte 56.
        servo_numbered[k] = le(static_cast<std::uint32_t>(4 * (k + 7) + 1));
    }
    Bytes first_and_minus_one(56, 0);
    first_and_minus_one[0] = 0x01;
    // Indexes 28 to 31 are the first servo value, and four 0xFF bytes read as -1.
    for (std::size_t i = 28; i < 32; ++i)
        first_and_minus_one[i] = 0xFF;

    Values short_servo{};
    short_servo[0] = static_cast<std::int32_t>(0x1E1D0000); // byte 29 most significant, byte 28 next, zeros below
    // A value cut off by the end of the datagram keeps its bytes at the high end: 01 02 03 gives
    // 0x03020100, and a lone 0x80 gives 0x80000000. Values with no bytes at all are zero.
    const struct {
        const char* name;
        Bytes datagram;
        CardValues values;
    } cases[] = {
        {"56 bytes", first_and_minus_one, {{1, 0, 0, 0, 0, 0, 0}, {-1, 0, 0, 0, 0, 0, 0}}},
        {"numbered 56", numbered(56), {main_numbered, servo_numbered}},
        {"empty", {}, {}},
        {"30 bytes", numbered(30), {main_numbered, short_servo}},
        {"60 bytes", numbered(60), {main_numbered, servo_numbered}}, // the last four ignored
        {"1 byte", {0x80}, {{static_cast<std::int32_t>(0x80000000), 0, 0, 0, 0, 0, 0}, {}}},
        {"3 bytes", {0x01, 0x02, 0x03}, {{0x03020100, 0, 0, 0, 0, 0, 0}, {}}},
    };
    for (const auto& c : cases) {
        const CardValues got = Olimex_decodeUDP(c.datagram);
        EXPECT_EQ(got.Main_Olimex, c.values.Main_Olimex) << c.name;
        EXPECT_EQ(got.Servo_Olimex, c.values.Servo_Olimex) << c.name;
    }
}

TEST(CardCodec, DecodingAnEncodedDatagramGivesTheOffsetsAndTheirNegations)
{
    const Offsets offsets{100, -200, 2147483647, -2147483647 - 1, 0, 5, -6};
    const CardValues got = Olimex_decodeUDP(Olimex_encodeUDP(offsets));
    EXPECT_EQ(got.Main_Olimex, (Values{100, -200, 2147483647, -2147483647 - 1, 0, 5, -6}));
    EXPECT_EQ(got.Servo_Olimex, (Values{-100, 200, -2147483647, -2147483647 - 1, 0, -5, 6}));
}

} // namespace
} // namespace orvane::iocard

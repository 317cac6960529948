/*
 * These tests follow the sensor's traffic from the command bytes sent to the physical values read
 * back. A reply is first cut into nine fields of up to four bytes, each with its own size, and
 * FT_sensor_count2unit then keeps the first three raw and turns the other six into forces and
 * torques. Short replies are accepted at both stages, with missing bytes counting as zero in the
 * conversion.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "ftsensor/datagrams.h"

namespace orvane::ftsensor {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(const CommandMessage& m)
{
    return {m.begin(), m.end()};
}

TEST(SensorCommands, EachCommandHasItsWireBytes)
{
    // Command 2 is the stop message, and any value above 3 must produce the same bytes. The table
    // holds plain numbers and casts them so that values beyond the valid commands can be passed.
    // Commands 0 and 1 differ in the last byte alone.
    const struct {
        std::uint16_t command;
        Bytes wire;
    } cases[] = {
        {0, {0x12, 0x34, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00}},
        {1, {0x12, 0x34, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01}},
        {2, {0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {3, {0x12, 0x34, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00}},
        {4, {0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}, // out of range: stop
        {0xFFFF, {0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytes_of(FT_sensor_commands(static_cast<Command>(c.command))), c.wire) << "command " << c.command;
}

// A reply whose field i holds the bytes 4i+1 .. 4i+4, cut or padded to `length`.
Bytes numbered_reply(std::size_t length)
{
    Bytes reply(length);
    for (std::size_t i = 0; i < length; ++i)
        reply[i] = static_cast<std::uint8_t>(i + 1);
    return reply;
}

TEST(SensorDecode, CutsIntoNineFieldsClippedToTheDatagram)
{
    // With 14 bytes, three fields are full, the fourth gets the remaining two and the rest have
    // size 0. Bytes after the 36th create no further field.
    const struct {
        std::size_t length;
        std::vector<std::uint8_t> sizes; // of the nine fields
    } cases[] = {
        {36, {4, 4, 4, 4, 4, 4, 4, 4, 4}}, {548, {4, 4, 4, 4, 4, 4, 4, 4, 4}}, {0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {14, {4, 4, 4, 2, 0, 0, 0, 0, 0}}, {35, {4, 4, 4, 4, 4, 4, 4, 4, 3}},
    };
    for (const auto& c : cases) {
        const Bytes reply = numbered_reply(c.length);
        const DataArray fields = FT_sensor_decodeUDP(reply);
        for (std::size_t i = 0; i < field_count; ++i) {
            // The size is asserted before the bytes are compared because the inner loop uses it as
            // its bound for indexing both the field and the reply.
            ASSERT_EQ(fields[i].size, c.sizes[i]) << "length " << c.length << ", field " << i;
            for (std::size_t k = 0; k < fields[i].size; ++k)
                EXPECT_EQ(fields[i].bytes[k], reply[4 * i + k]);
        }
    }
}

// Puts three fixed header fields, 12 bytes, before the given counts. Six counts of four bytes make
// the full 36. An empty count adds nothing, so the reply just becomes shorter.
Bytes reply_with_counts(std::initializer_list<Bytes> counts)
{
    Bytes reply = {0, 0, 0, 5, 0, 0, 0, 6, 0xDE, 0xAD, 0xBE, 0xEF};
    for (const Bytes& c : counts)
        reply.insert(reply.end(), c.begin(), c.end());
    return reply;
}

TEST(SensorConvert, CountsAreBigEndianSignedMillionths)
{
    // The count is read most significant byte first as a signed 32-bit number and divided by
    // 1000000, so FF F0 BD C0 is -1000000 and gives -1.0. The two extreme counts show that the
    // full range converts without wrapping.
    const struct {
        Bytes field;
        double value;
    } cases[] = {
        {{0x00, 0x0F, 0x42, 0x40}, 1.0},         // 1000000
        {{0xFF, 0xF0, 0xBD, 0xC0}, -1.0},        // -1000000
        {{0xFF, 0xFF, 0xFF, 0xFF}, -0.000001},   //
        {{0x7F, 0xFF, 0xFF, 0xFF}, 2147.483647}, //
        {{0x80, 0x00, 0x00, 0x00}, -2147.483648}, {{0x00, 0x00, 0x00, 0x00}, 0.0},
    };
    for (const auto& c : cases) {
        // The same count on every axis, forces and torques alike.
        const auto data =
            FT_sensor_decodeUDP(reply_with_counts({c.field, c.field, c.field, c.field, c.field, c.field}));
        const Converted out = FT_sensor_count2unit(data);
        for (std::size_t axis = 0; axis < 3; ++axis) {
            EXPECT_DOUBLE_EQ(out.Forces_N[axis], c.value);
            EXPECT_DOUBLE_EQ(out.Torques_Nm[axis], c.value);
        }
    }
}

TEST(SensorConvert, AxesKeepTheirOrderAndFactorsApplyApart)
{
    const auto data = FT_sensor_decodeUDP(
        reply_with_counts({{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}, {0, 0, 0, 4}, {0, 0, 0, 5}, {0, 0, 0, 6}}));
    // The factors are divisors, the first for forces and the second for torques, so count 4 gives
    // 4 / 10.0 = 0.4. The exact comparison depends on real division: multiplying 6 by 0.1 gives a
    // double slightly above 0.6.
    const Converted out = FT_sensor_count2unit(data, 1.0, 10.0);
    EXPECT_EQ(out.Forces_N, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(out.Torques_Nm, (std::array<double, 3>{0.4, 0.5, 0.6}));
}

TEST(SensorConvert, HeaderFieldsStayRawAndStatusChangesNothing)
{
    // This reply ends after the first force, at 16 bytes. The third header field is non-zero, yet
    // the force must still come out as 1.0.
    const Bytes reply = reply_with_counts({{0, 0x0F, 0x42, 0x40}, {}, {}, {}, {}, {}});
    const Converted out = FT_sensor_count2unit(FT_sensor_decodeUDP(reply));
    EXPECT_EQ(out.Data_header[0], (Field{{0, 0, 0, 5}, 4})); // sequence number 5, not the text "5"
    EXPECT_EQ(out.Data_header[1], (Field{{0, 0, 0, 6}, 4}));
    EXPECT_EQ(out.Data_header[2], (Field{{0xDE, 0xAD, 0xBE, 0xEF}, 4}));
    EXPECT_DOUBLE_EQ(out.Forces_N[0], 1.0);
}

TEST(SensorConvert, ShortAndEmptyReplies)
{
    // 14 bytes: Fx has its two high-order bytes only.
    Bytes reply = numbered_reply(12);
    // The two bytes stay at the high-order end and zeros fill the rest, so the count is
    // 0x80010000, or -2147418112, and the force is -2147.418112. Shifting them to the low end
    // would give a small positive value.
    reply.push_back(0x80);
    reply.push_back(0x01);
    Converted out = FT_sensor_count2unit(FT_sensor_decodeUDP(reply));
    EXPECT_DOUBLE_EQ(out.Forces_N[0], static_cast<std::int32_t>(0x80010000u) / 1000000.0);
    EXPECT_EQ(out.Forces_N[1], 0.0);
    EXPECT_EQ(out.Torques_Nm, (std::array<double, 3>{0, 0, 0}));

    // An empty reply still yields a full result, with empty header fields and zeros on every axis.
    out = FT_sensor_count2unit(FT_sensor_decodeUDP({}));
    for (const Field& f : out.Data_header)
        EXPECT_EQ(f.size, 0);
    EXPECT_EQ(out.Forces_N, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(out.Torques_Nm, (std::array<double, 3>{0, 0, 0}));
}

TEST(SensorConvert, BytesAfterTheThirtySixthAreIgnored)
{
    Bytes reply =
        reply_with_counts({{0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 0, 3}, {0, 0, 0, 4}, {0, 0, 0, 5}, {0, 0, 0, 6}});
    const Converted first36 = FT_sensor_count2unit(FT_sensor_decodeUDP(reply));
    // Growing the vector keeps its first 36 bytes and fills the rest with 0xAB, so any use of the
    // tail would show as a difference from the first result.
    reply.resize(548, 0xAB);
    const Converted whole = FT_sensor_count2unit(FT_sensor_decodeUDP(reply));
    EXPECT_EQ(whole.Forces_N, first36.Forces_N);
    EXPECT_EQ(whole.Torques_Nm, first36.Torques_Nm);
    EXPECT_EQ(whole.Data_header, first36.Data_header);
}

} // namespace
} // namespace orvane::ftsensor

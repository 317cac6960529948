// The gripper's frames, byte for byte.
#include "gripper/messages.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace orvane::gripper {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The bytes a frame puts on the bus: the first `length` of its data.
Bytes on_the_bus(const Message& m)
{
    // Bytes past the length are left out, so a wrong length fails a comparison just as a wrong
    // byte does.
    return {m.data.begin(), m.data.begin() + m.length};
}

template <std::size_t N> std::vector<Bytes> on_the_bus(const std::array<Message, N>& messages)
{
    std::vector<Bytes> frames;
    for (const Message& m : messages)
        frames.push_back(on_the_bus(m));
    return frames;
}

Bytes bytes_of(FloatData f)
{
    return {f.begin(), f.end()};
}

// Each identifier is a base plus the module number: 12 is 0x0C, which gives 0x500 + 0x0C = 0x50C,
// and likewise 0x70C and 0x30C.
TEST(GripperMessages, IdentifiersOfModule12)
{
    EXPECT_EQ(Gripper_CAN_ID, 12);
    EXPECT_EQ(gripper_identifiers(Gripper_CAN_ID), (Identifiers{0x50C, 0x70C, 0x30C}));
}

TEST(GripperMessages, ValueCastIsTheBitPatternLeastSignificantByteFirst)
{
    struct Case {
        float value;
        Bytes bytes;
    };
    // 50.0f has the bits 0x42480000 and so goes out as 00 00 48 42. Negative zero keeps its sign
    // bit and must not turn into four zero bytes.
    const std::vector<Case> cases = {
        {50.0f, {0x00, 0x00, 0x48, 0x42}}, {-6.5f, {0x00, 0x00, 0xD0, 0xC0}}, {0.0f, {0x00, 0x00, 0x00, 0x00}},
        {8.2f, {0x33, 0x33, 0x03, 0x41}},  {-0.0f, {0x00, 0x00, 0x00, 0x80}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes_of(CAN_ValueCast(c.value)), c.bytes) << c.value;
}

// The command has 21 bytes: 0xB0 and five floats of four bytes. Each frame spends two bytes on its
// header and carries up to six of them. The first header byte counts the command bytes still to
// go, this frame included: 21, 15, 9, 3. The second is 0x84 on the first frame, 0x85 on middle
// ones and 0x86 on the last. Floats may straddle frames, as the velocity 33 33 03 41 does after
// its first byte.
TEST(GripperMessages, MoveCommandInFourFragmentsCurrentBeforeJerk)
{
    const auto frames = move_command({.Position_mm = 50.0f,
                                      .Velocity_mm_s = 8.2f,
                                      .Acceleration_mm_s2 = 32.8f,
                                      .Jerk_mm_s3 = 5000.0f,
                                      .Max_Current_A = 1.4f});
    EXPECT_EQ(on_the_bus(frames), (std::vector<Bytes>{{0x15, 0x84, 0xB0, 0x00, 0x00, 0x48, 0x42, 0x33},
                                                      {0x0F, 0x85, 0x33, 0x03, 0x41, 0x33, 0x33, 0x03},
                                                      {0x09, 0x85, 0x42, 0x33, 0x33, 0xB3, 0x3F, 0x00},
                                                      {0x03, 0x86, 0x40, 0x9C, 0x45}}));
}

// Nine command bytes, 0xB7 and two floats, split as six and three, so no middle frame appears.
TEST(GripperMessages, GripCommandInTwoFragments)
{
    const auto frames = grip_command({.Current_A = 0.5f, .Max_Velocity_mm_s = 8.2f});
    EXPECT_EQ(on_the_bus(frames),
              (std::vector<Bytes>{{0x09, 0x84, 0xB7, 0x00, 0x00, 0x00, 0x3F, 0x33}, {0x03, 0x86, 0x33, 0x03, 0x41}}));
}

TEST(GripperMessages, FragmentingAnyLength)
{
    // 12 bytes end on a full last fragment; 13 need a middle one and leave one byte.
    std::array<std::uint8_t, 12> twelve{};
    std::array<std::uint8_t, 13> thirteen{};
    for (std::uint8_t i = 0; i < 13; ++i) {
        // The shorter array has no index 12, so the last round fills only the longer one.
        if (i < 12) twelve[i] = static_cast<std::uint8_t>(0xA0 + i);
        thirteen[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    // An exact multiple of six must not be followed by an empty frame: the second frame holds the
    // last six bytes and is already marked 0x86.
    EXPECT_EQ(on_the_bus(fragments(twelve)), (std::vector<Bytes>{{12, 0x84, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5},
                                                                 {6, 0x86, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB}}));
    EXPECT_EQ(on_the_bus(fragments(thirteen)), (std::vector<Bytes>{{13, 0x84, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5},
                                                                   {7, 0x85, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB},
                                                                   {1, 0x86, 0xAC}}));
}

// Bytes of one parameter inside the command: position at command byte 1, etc.
Bytes move_parameter(const MoveParameters& p, std::size_t at)
{
    Bytes command;
    const auto frames = move_command(p);
    for (const Message& m : frames)
        command.insert(command.end(), m.data.begin() + 2, m.data.begin() + m.length);
    return {command.begin() + static_cast<std::ptrdiff_t>(at), command.begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

// The same for the nine-byte grip command, with the current at 1 and the velocity at 5.
Bytes grip_parameter(const GripParameters& p, std::size_t at)
{
    Bytes command;
    for (const Message& m : grip_command(p))
        command.insert(command.end(), m.data.begin() + 2, m.data.begin() + m.length);
    return {command.begin() + static_cast<std::ptrdiff_t>(at), command.begin() + static_cast<std::ptrdiff_t>(at + 4)};
}

TEST(GripperMessages, ParametersAreForcedIntoTheirSinglePrecisionRanges)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    // A NaN with a recognisable payload, so that replacing it with a standard NaN would show. It
    // is not constexpr, so the row that uses it has to capture it.
    const float odd_nan = std::bit_cast<float>(0x7FC01234u);
    // The initialisers follow the member order, jerk before current, while the command sends
    // current before jerk. Offsets 13 and 17 below therefore do not follow this list.
    const MoveParameters fine{50.0f, 8.2f, 32.8f, 5000.0f, 1.4f};
    struct Case {
        const char* name;
        MoveParameters p;
        std::size_t at; // command byte of the parameter
        Bytes sent;
    };
    // Changes one parameter of an in-range set, so the row's bytes depend on that change alone.
    auto with = [&](auto change) {
        MoveParameters p = fine;
        change(p);
        return p;
    };
    // Values outside a range go out as the nearest limit, infinities included, and values inside
    // it are untouched. NaN is not forced to a limit. The signalling NaN is given through its bits
    // because passing it as a float can set the quiet bit on some platforms, turning 0x7F800001
    // into 0x7FC00001.
    const std::vector<Case> cases = {
        {"position 70.0 as 68.2", with([](MoveParameters& p) { p.Position_mm = 70.0f; }), 1, {0x66, 0x66, 0x88, 0x42}},
        {"position 68.2 stays", with([](MoveParameters& p) { p.Position_mm = 68.2f; }), 1, {0x66, 0x66, 0x88, 0x42}},
        {"position +inf as 68.2", with([](MoveParameters& p) { p.Position_mm = inf; }), 1, {0x66, 0x66, 0x88, 0x42}},
        {"position -inf as -0.2", with([](MoveParameters& p) { p.Position_mm = -inf; }), 1,
         bytes_of(CAN_ValueCast(-0.2f))},
        {"position -0.1 stays", with([](MoveParameters& p) { p.Position_mm = -0.1f; }), 1,
         bytes_of(CAN_ValueCast(-0.1f))},
        {"NaN position keeps its bits",
         with([&](MoveParameters& p) { p.Position_mm = odd_nan; }),
         1,
         {0x34, 0x12, 0xC0, 0x7F}},
        {"signalling NaN position keeps its quiet bit clear",
         with([](MoveParameters& p) { p.Position_mm = FloatBits::of_bits(0x7F800001u); }),
         1,
         {0x01, 0x00, 0x80, 0x7F}},
        {"velocity -1.0 as 0.0", with([](MoveParameters& p) { p.Velocity_mm_s = -1.0f; }), 5, {0, 0, 0, 0}},
        {"velocity 100 as 82", with([](MoveParameters& p) { p.Velocity_mm_s = 100.0f; }), 5,
         bytes_of(CAN_ValueCast(82.0f))},
        {"acceleration 1000 as 328", with([](MoveParameters& p) { p.Acceleration_mm_s2 = 1000.0f; }), 9,
         bytes_of(CAN_ValueCast(328.0f))},
        {"current 7 as 6.5", with([](MoveParameters& p) { p.Max_Current_A = 7.0f; }), 13,
         bytes_of(CAN_ValueCast(6.5f))},
        {"current -1 as 0", with([](MoveParameters& p) { p.Max_Current_A = -1.0f; }), 13, {0, 0, 0, 0}},
        {"jerk 20000 as 10000", with([](MoveParameters& p) { p.Jerk_mm_s3 = 20000.0f; }), 17,
         bytes_of(CAN_ValueCast(10000.0f))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(move_parameter(c.p, c.at), c.sent) << c.name;

    // The move command forces a negative current to 0, but here the lower limit is -6.5, so -10 is
    // cut to -6.5 and -3 passes.
    EXPECT_EQ(grip_parameter({-10.0f, 8.2f}, 1), bytes_of(CAN_ValueCast(-6.5f))); // the grip current may be negative
    EXPECT_EQ(grip_parameter({-3.0f, 8.2f}, 1), bytes_of(CAN_ValueCast(-3.0f)));
    EXPECT_EQ(grip_parameter({0.5f, -inf}, 5), Bytes({0, 0, 0, 0}));
    EXPECT_EQ(grip_parameter({0.5f, 90.0f}, 5), bytes_of(CAN_ValueCast(82.0f)));
}

// The first byte equals the number of bytes after it, 6 in the seven-byte message and 1 in the
// two-byte ones. Padding these frames to eight bytes would fail here.
TEST(GripperMessages, FixedMessagesGoOutWithTheirShorterLengths)
{
    EXPECT_EQ(on_the_bus(opening_message_1), (Bytes{0x06, 0x95, 0, 0, 0, 0, 0}));
    EXPECT_EQ(on_the_bus(opening_message_2), (Bytes{0x01, 0x8B}));
    EXPECT_EQ(on_the_bus(closing_message), (Bytes{0x01, 0x90}));
}

} // namespace
} // namespace orvane::gripper

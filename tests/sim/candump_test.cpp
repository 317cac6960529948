// candump's log as orvane gripper replay reads it (sim/replay/candump.h).
#include "replay/candump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace candump = orvane::sim::candump;
using candump::LogFrame;

// Checks the candump parser at two levels: parse_line turns one line into a LogFrame, and
// parse_log turns a whole text into a list of frames. Both return an empty result on refusal and
// put the reason in a string, which the tests search for a telling fragment. The expected frames
// come from this helper, which takes the length from the byte count and leaves the remote and
// extended flags at their defaults, so callers set those themselves and pass no more bytes than
// the data array holds.
LogFrame frame(std::int64_t at_us, std::uint32_t id, std::vector<std::uint8_t> bytes)
{
    LogFrame f;
    f.at_us = at_us;
    f.interface_name = "orvane0";
    f.identifier = id;
    f.length = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), f.data.begin());
    return f;
}

TEST(CandumpLine, ReadsWhatTheMonitorAndCandumpWrite)
{
    struct Case {
        const char* line;
        LogFrame expected;
    };
    LogFrame extended = frame(1'000'002, 0x12345678, {0x01, 0x02});
    extended.interface_name = "can1";
    // Eight hex digits, not the value, mark an identifier as 29-bit; three digits mean 11-bit.
    extended.extended = true;
    LogFrame remote = frame(5, 0x123, {});
    remote.remote = true;
    LogFrame remote3 = remote;
    // A remote frame carries no data, so its length is the number after the R: R3 gives 3, and a
    // bare R gives 0.
    remote3.length = 3;
    // Times become whole microseconds: 1766541234.567890 gives 1766541234 * 1000000 + 567890.
    // Lower-case hex, dots between bytes, tabs, padding and a trailing carriage return are
    // accepted too.
    const std::vector<Case> cases = {
        {"(1766541234.567890) orvane0 70C#029500", frame(1'766'541'234'567'890, 0x70C, {0x02, 0x95, 0x00})},
        {"(0000000001.000001) orvane0 000#", frame(1'000'001, 0, {})},
        {"(0.000002) orvane0 7ff#0102030405060708\r", frame(2, 0x7FF, {1, 2, 3, 4, 5, 6, 7, 8})},
        {"  (0.000002)\torvane0   50c#01.90  ", frame(2, 0x50C, {0x01, 0x90})},
        {"(1.000002) can1 12345678#0102", extended},
        {"(0.000005) orvane0 123#R", remote},
        {"(0.000005) orvane0 123#R3", remote3},
    };
    for (const Case& c : cases) {
        std::string why;
        const auto parsed = candump::parse_line(c.line, why);
        ASSERT_TRUE(parsed) << c.line << ": " << why;
        EXPECT_EQ(*parsed, c.expected) << c.line;
    }
}

TEST(CandumpLine, RefusesWhatIsNotAClassicFrameSayingWhy)
{
    struct Case {
        const char* line;
        const char* why;
    };
    // The fragments tell apart refusals that look alike: 800 has three digits but exceeds 7FF,
    // while 20000000 has eight but lies above the 29-bit maximum 1FFFFFFF, in the bit that
    // SocketCAN uses for error frames.
    const std::vector<Case> cases = {
        {"", "but 0 words"},
        {"(1.000000) orvane0", "but 2 words"},
        {"(1.000000) orvane0 70C#02 R", "but 4 words"},
        {"1.000000 orvane0 70C#02", "the time is not (SECONDS.MICROS)"},
        {"(1.000) orvane0 70C#02", "six digits after the point"},
        {"(1.00000x) orvane0 70C#02", "six digits after the point"},
        {"(-1.000000) orvane0 70C#02", "six digits after the point"},
        {"(1.000000) orvane0 70C02", "no '#'"},
        {"(1.000000) orvane0 70#02", "not 3 hex digits (11-bit) or 8 (29-bit): 70"},
        {"(1.000000) orvane0 7G0#02", "not 3 hex digits"},
        {"(1.000000) orvane0 800#02", "an 11-bit identifier above 7FF: 800"},
        {"(1.000000) orvane0 20000000#02", "an error frame"},
        {"(1.000000) orvane0 123##1AABB", "a CAN FD frame (##)"},
        {"(1.000000) orvane0 123#0102030405060708_9", "a data length code above 8"},
        {"(1.000000) orvane0 123#010", "an odd number of hex digits"},
        {"(1.000000) orvane0 123#01zz", "not hex digits"},
        {"(1.000000) orvane0 123#010203040506070809", "more than 8 data bytes"},
        {"(1.000000) orvane0 123#R9", "from 0 to 8"},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so a reason left by the previous line cannot satisfy the search.
        std::string why;
        EXPECT_FALSE(candump::parse_line(c.line, why)) << c.line;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.line << " gave: " << why;
    }
}

TEST(CandumpLog, FramesInOrderSkippingBlankAndCommentLines)
{
    const std::string text = "# a session\n"
                             "(1766541234.000100) orvane0 50C#0190\r\n"
                             "\n"
                             "(1766541234.004200) orvane0 70C#029000\n"
                             "(1766541233.000000) orvane0 70C#029000"; // earlier, and no newline at the end
    std::string why;
    const auto frames = candump::parse_log(text, why);
    ASSERT_TRUE(frames) << why;
    ASSERT_EQ(frames->size(), 3u);
    EXPECT_EQ((*frames)[0], frame(1'766'541'234'000'100, 0x50C, {0x01, 0x90}));
    EXPECT_EQ((*frames)[1].identifier, 0x70Cu);
    // The last line is more than a second earlier than the one before it and still comes third:
    // frames keep the order of the text and are not sorted by time.
    EXPECT_EQ((*frames)[2].at_us, 1'766'541'233'000'000);
    // Empty text is a log with no frames, not a refusal.
    EXPECT_TRUE(candump::parse_log("", why)->empty());
}

TEST(CandumpLog, RefusesTheFirstLineTheNetCannotCarryByNumber)
{
    struct Case {
        const char* text;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"(1.000000) orvane0 50C#01\nnot a frame at all\n", "line 2: not '(SECONDS.MICROS)"},
        {"# x\n\n(1.000000) can0 12345678#01\n", "line 3: a 29-bit identifier"},
        {"(1.000000) can0 123#R\n(1.000000) can0 123##0\n", "line 1: a remote frame (#R)"},
        {"(1.000000) can0 123#01\n(1.000000) can0 123##011\n", "line 2: a CAN FD frame"},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(candump::parse_log(c.text, why)) << c.text;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.text << " gave: " << why;
    }
}

} // namespace

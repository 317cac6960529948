// The UDP layer's deadlines, IDs and close against a backend in virtual time
// (tests/support/scripted_udp.h): every instant and every wait is exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "net/udp.h"
#include "platform/win32/wait_plan.h"
#include "support/scripted_udp.h"

namespace orvane::net {
namespace {

namespace os = platform::udp;

namespace scripted = testing::scripted_udp;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

constexpr Address device = 0x0A4D0002; // 10.77.0.2
constexpr Address foreign = 0x0A4D0003;
constexpr std::string_view routine = "UDP-test";

// The datagram carries the sender's address and the port that SetUp opens with, so in a test only
// the address decides whether a read takes it or skips it. The last field is false for data; the
// ICMP reset case below sets it to true.
scripted::Arrival from(Address sender, nanoseconds at)
{
    return {at, {sender, 49152}, {1, 2, 3, 4}, false};
}

struct Read {
    ErrorRecord error;
    std::size_t size = 0;
    nanoseconds ended{};
};

// SetUp opens the connection under an empty script, and each test then plays its own. A new play
// starts the virtual clock and the lists of waits and receives afresh, which is why the expected
// times below count from zero although the connection was opened earlier.
class VirtualTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        scripted::play({});
        id_ = open(open_error_, routine, device, 49152, "test", 1000ms);
        ASSERT_FALSE(open_error_.status) << open_error_.source;
    }
    void TearDown() override
    {
        ErrorRecord ignored;
        // An ID of 0 means there is nothing to close: either the open failed or the test closed
        // the connection itself.
        if (id_ != 0) close(ignored, routine, id_);
    }
    Read read_for(std::chrono::milliseconds limit)
    {
        Read got;
        std::uint8_t buffer[548];
        got.size = read(got.error, routine, id_, device, buffer, limit);
        got.ended = scripted::now();
        return got;
    }

    ErrorRecord open_error_;
    ConnectionId id_ = 0;
};

// The scripted backend as a system's own behaves: Linux waits exactly and
// waits first; Windows waits as its plan says and receives once first.
scripted::Script system(scripted::Rounding rounding)
{
    scripted::Script script;
    script.rounding = rounding;
    script.receive_first = rounding == scripted::Rounding::windows;
    return script;
}

// The waits of a Windows read that looks, `look` apart, from `first` to `until`.
std::vector<nanoseconds> looks_from(nanoseconds first, nanoseconds look, nanoseconds until)
{
    // Each entry is the time left when a look begins, not the length of the look. From 900 us to 1
    // ms in steps of 10 us this gives ten entries: 100, 90 and so on down to 10 us.
    std::vector<nanoseconds> waits;
    for (nanoseconds left = until - first; left > 0ns; left -= look)
        waits.push_back(left);
    return waits;
}

TEST_F(VirtualTime, ReadsEndAtTheirDeadlineWhateverArrivesBeforeIt)
{
    struct Case {
        const char* name;
        scripted::Rounding rounding;
        std::chrono::milliseconds limit;
        std::vector<scripted::Arrival> arrivals;
        nanoseconds ended;
        std::vector<nanoseconds> waits;
        std::int32_t code;
    };
    using scripted::Rounding;
    // The first wait is asked for 1 ms and ends at 0.9 ms with the foreign datagram. The 0.1 ms
    // left is too short for a whole millisecond, so the rest is looks.
    std::vector<nanoseconds> windows_after_09 = {1ms};
    for (const nanoseconds left : looks_from(900us, 10us, 1ms))
        windows_after_09.push_back(left);
    // The waits listed are the time-outs asked for, not the time slept. A foreign datagram at 0.9
    // ms gives 1 ms and then 100 us, which shows that the second wait is reckoned from the first
    // deadline and not from the full limit.
    const std::vector<Case> cases = {
        {"silent", Rounding::exact, 1ms, {}, 1ms, {1ms}, code::timed_out},
        {"a foreign datagram at 0.9 ms waits 0.1 ms more",
         Rounding::exact,
         1ms,
         {from(foreign, 900us)},
         1ms,
         {1ms, 100us},
         code::timed_out},
        {"an ICMP reset at 0.5 ms", Rounding::exact, 1ms, {{500us, {}, {}, true}}, 1ms, {1ms, 500us}, code::timed_out},
        {"the device's datagram after a foreign one",
         Rounding::exact,
         1ms,
         {from(foreign, 200us), from(device, 700us)},
         700us,
         {1ms, 800us},
         0},
        {"the device's datagram just after the deadline is late",
         Rounding::exact,
         1ms,
         {from(device, 1000001ns)},
         1ms,
         {1ms},
         code::timed_out},
        {"the device's datagram there before the read, waiting first",
         Rounding::exact,
         1ms,
         {from(device, 0ns)},
         0ns,
         {1ms},
         0},
        {"the device's datagram there before the read, Windows: taken without a wait",
         Rounding::windows,
         1ms,
         {from(device, 0ns)},
         0ns,
         {},
         0},
        {"silent, Windows: one whole millisecond", Rounding::windows, 1ms, {}, 1ms, {1ms}, code::timed_out},
        {"a foreign datagram at 0.05 ms, Windows: a millisecond more, 0.05 ms late",
         Rounding::windows,
         1ms,
         {from(foreign, 50us)},
         1050us,
         {1ms, 950us},
         code::timed_out},
        {"a foreign datagram at 0.9 ms, Windows: looks to the deadline",
         Rounding::windows,
         1ms,
         {from(foreign, 900us)},
         1ms,
         windows_after_09,
         code::timed_out},
    };
    for (const Case& c : cases) {
        scripted::Script script = system(c.rounding);
        script.arrivals = c.arrivals;
        scripted::play(script);
        const Read got = read_for(c.limit);
        EXPECT_EQ(got.error.code, c.code) << c.name << ": " << got.error.source;
        EXPECT_EQ(got.ended, c.ended) << c.name;
        EXPECT_EQ(scripted::waits(), c.waits) << c.name;
    }
}

TEST_F(VirtualTime, ASilentReadWaitsOnceAndAZeroLimitOnlyLooks)
{
    for (const scripted::Rounding rounding : {scripted::Rounding::exact, scripted::Rounding::windows}) {
        const scripted::Script script = system(rounding);
        scripted::play(script);
        EXPECT_EQ(read_for(1ms).error.code, code::timed_out);
        // Waiting first, a silent read never gets to a receive because its only wait runs out.
        // Receiving first costs one receive before that wait.
        EXPECT_EQ(scripted::receives(), script.receive_first ? 1 : 0);
        EXPECT_EQ(scripted::waits(), std::vector<nanoseconds>{1ms});
        scripted::play(script);
        EXPECT_EQ(read_for(0ms).error.code, code::timed_out);
        // With a limit of zero both orders come to the same: one receive, so that data already
        // there could be taken, and no wait.
        EXPECT_EQ(scripted::receives(), 1);
        EXPECT_TRUE(scripted::waits().empty());
    }
}

TEST_F(VirtualTime, TheWindowsPlanNeverWaitsPastTheDeadline)
{
    // 1000 ms, a foreign datagram at 0.5 ms: 999 whole milliseconds, then
    // looks of 0.1 ms for the last half.
    scripted::Script script = system(scripted::Rounding::windows);
    script.arrivals = {from(foreign, 500us)};
    script.look_takes = 100us;
    scripted::play(script);
    const Read got = read_for(1000ms);
    EXPECT_EQ(got.error.code, code::timed_out);
    EXPECT_EQ(got.ended, 1000ms);
    // Seven entries in all: 1000 ms, then 999.5 ms after the foreign datagram, which is waited as
    // 999 ms and ends at 999.5 ms, then looks with 500, 400, 300, 200 and 100 us left.
    std::vector<nanoseconds> expected = {1000ms, 999500us};
    for (const nanoseconds left : looks_from(999500us, 100us, 1000ms))
        expected.push_back(left);
    EXPECT_EQ(scripted::waits(), expected);
}

// Rounding up 950 us to 1 ms ends 50 us late and is allowed; for 949999 ns it would end 50.001 us
// late, so the plan is 0 ms with a yield. Likewise 1949999 ns goes down to 1 ms, and the remainder
// is left to the next plan. Thirty days is cut to the longest single wait.
TEST(WindowsWaitPlan, UpWhereThatEndsAtMost50usLateElseDownAndALookUnderOne)
{
    struct Case {
        nanoseconds timeout;
        std::uint32_t milliseconds;
        bool yield_first;
    };
    const Case cases[] = {
        {1ns, 0, true},         {300us, 0, true},
        {900us, 0, true},       {949999ns, 0, true},
        {950us, 1, false},      {999999ns, 1, false},
        {1ms, 1, false},        {1500us, 1, false},
        {1949999ns, 1, false},  {1950us, 2, false},
        {999600us, 999, false}, {999950us, 1000, false},
        {1000ms, 1000, false},  {std::chrono::hours(24 * 30), os::longest_wait_ms, false},
    };
    for (const Case& c : cases) {
        const os::WaitPlan plan = os::plan_wait(c.timeout);
        EXPECT_EQ(plan.milliseconds, c.milliseconds) << c.timeout.count();
        EXPECT_EQ(plan.yield_first, c.yield_first) << c.timeout.count();
    }
}

// Five thousand foreign datagrams, one each microsecond, run well past the 1 ms limit. A read that
// began its limit anew after each datagram would still be running at 1 ms.
TEST_F(VirtualTime, AFloodCannotStretchARead)
{
    scripted::Script script;
    for (nanoseconds at = 0ns; at < 5ms; at += 1us)
        script.arrivals.push_back(from(foreign, at));
    scripted::play(script);
    const Read got = read_for(1ms);
    EXPECT_EQ(got.error.code, code::timed_out);
    EXPECT_EQ(got.ended, 1ms);
}

TEST_F(VirtualTime, ACloseWhileDataIsReadyEndsTheReadWith66)
{
    std::thread closer;
    scripted::Script script;
    script.arrivals = {from(device, 500us)};
    script.hook_at = 500us;
    // The copy lets the hook and the closing thread work without touching the fixture's member,
    // which this thread changes later.
    const ConnectionId id = id_;
    script.hook = [&closer, id] {
        closer = std::thread([id] {
            ErrorRecord error;
            close(error, routine, id);
        });
        // Holds the hook until the close has cancelled the read. Without this the read could take
        // the datagram before the close had begun, and the outcome would depend on thread timing.
        scripted::await_cancel();
    };
    scripted::play(script);
    const Read got = read_for(1ms);
    closer.join();
    // The connection is closed already, so TearDown must not close it again.
    id_ = 0;
    EXPECT_EQ(got.error.code, code::connection_closed) << got.error.source;
    EXPECT_EQ(got.size, 0u);
    EXPECT_EQ(got.ended, 500us);
}

// Linux's close shuts the socket down, so a send that passed the check for a
// close before it fails in the system (EPIPE): the close's doing, 66.
TEST_F(VirtualTime, ACloseBetweenTheCheckAndTheSendEndsTheWriteWith66)
{
    std::thread closer;
    scripted::Script script;
    const ConnectionId id = id_;
    script.send_hook = [&closer, id] {
        closer = std::thread([id] {
            ErrorRecord error;
            close(error, routine, id);
        });
        scripted::await_cancel();
    };
    scripted::play(script);
    ErrorRecord error;
    const std::uint8_t datagram[] = {1, 2, 3};
    write(error, routine, id_, {device, 49152}, datagram, 1ms);
    closer.join();
    id_ = 0;
    EXPECT_EQ(error.code, code::connection_closed) << error.source;
    EXPECT_EQ(scripted::now(), 0ns);
}

// Address 0 is what an IP text that did not resolve leaves; no device sends
// from it, so the read neither waits nor looks.
TEST_F(VirtualTime, AReadOfAddressZeroFailsAtOnceWith1)
{
    scripted::Script script = system(scripted::Rounding::windows);
    script.arrivals = {{0ns, {0, 49152}, {1, 2, 3, 4}, false}};
    scripted::play(script);
    ErrorRecord error;
    std::uint8_t buffer[548];
    EXPECT_EQ(read(error, routine, id_, 0, buffer, 1000ms), 0u);
    EXPECT_EQ(error.code, code::invalid_argument) << error.source;
    EXPECT_NE(error.source.find("unset"), std::string::npos) << error.source;
    EXPECT_EQ(scripted::receives(), 0);
    EXPECT_TRUE(scripted::waits().empty());
}

TEST(VirtualTimeIds, NoIdIsReusedAfterMoreThan64Opens)
{
    scripted::play({});
    std::vector<ConnectionId> held;
    std::vector<ConnectionId> seen;
    ErrorRecord error;
    // Holding 63 of the 64 slots leaves a single free one, so the 200 opens that follow must all
    // go through the same slot. That is where an ID tied to its slot would come round again.
    for (int i = 0; i < 63; ++i) {
        held.push_back(open(error, routine, device, 0, "test", 1000ms));
        seen.push_back(held.back());
    }
    for (int i = 0; i < 200; ++i) {
        const ConnectionId id = open(error, routine, device, 0, "test", 1000ms);
        ASSERT_NE(id, 0u) << i << ": " << error.source;
        seen.push_back(id);
        close(error, routine, id);
    }
    EXPECT_FALSE(error.status) << error.source;
    std::vector<ConnectionId> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    // Sorting brings equal IDs together, so one pass over neighbours finds a repeat among all 263.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "an ID was issued twice";
    // The 64th open holds the last slot; a 65th is refused.
    const ConnectionId last = open(error, routine, device, 0, "test", 1000ms);
    EXPECT_NE(last, 0u);
    EXPECT_EQ(open(error, routine, device, 0, "test", 1000ms), 0u);
    EXPECT_EQ(error.code, code::out_of_memory);
    // The refusal just recorded was expected. It is cleared so that the last check judges the
    // closes alone.
    error = {};
    close(error, routine, last);
    for (const ConnectionId id : held)
        close(error, routine, id);
    EXPECT_FALSE(error.status) << error.source;
}

} // namespace
} // namespace orvane::net

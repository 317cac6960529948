// The gripper's operations against the stand-in CAN interface library, on
// the test's own bus in virtual time: what goes on the bus, what a read
// returns and logs, the close's wait, and a round trip with the simulated
// gripper, every delay exact and none waited for.
#include "gripper/operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/ntcan_stand_in.h"

namespace orvane::gripper {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;
using Data = std::array<std::uint8_t, 8>;
using testing::NtcanStandIn;
// An error record from before the call. Its code and two-line source are compared whole
// afterwards, so an operation that clears it, or adds to it, shows up.
const ErrorRecord incoming{true, 3, "earlier<ERR>\nfailure"};
// An init makes this many canIdAdd calls and a full close this many canIdDelete calls, so journal
// sizes are worked out from it.
constexpr std::int32_t identifier_calls = 2047;

// Builds the record expected after a failed library call. The unsigned status wraps into the
// signed code field: 0xE0000042 becomes -536870846, so compare codes through this helper, not with
// the unsigned constant.
ErrorRecord failure(std::uint32_t code, const std::string& routine, const std::string& message)
{
    return {true, static_cast<std::int32_t>(code), routine + "<ERR>\n" + message};
}

std::vector<std::int32_t> arguments(const NtcanSimCall& call)
{
    // Two pointers select the vector's range constructor, since pointers do not convert to
    // int32_t. The argument values are copied, not the addresses.
    return {call.arguments, call.arguments + call.argument_count};
}

// The record handed to canWrite: identifier, length byte, then the 8 data bytes.
Bytes record_of(std::int32_t identifier, std::uint8_t length, Bytes data)
{
    // The identifier goes low byte first: 0x50C gives 0C 05 00 00. The resize below pads short
    // data with zeros and cuts off a ninth byte, while the length byte stays as given, even 12.
    Bytes r{static_cast<std::uint8_t>(identifier), static_cast<std::uint8_t>(identifier >> 8), 0, 0, length, 0, 0, 0};
    data.resize(8);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

// The 16-byte records of the canWrite calls in the journal from index `first` on. A write that was
// made to fail is journaled too and counts here.
std::vector<Bytes> written(const NtcanStandIn& bus, std::int32_t first = 0)
{
    std::vector<Bytes> records;
    for (const NtcanSimCall& call : bus.journal(first))
        if (std::string(call.function) == "canWrite") records.emplace_back(call.message, call.message + 16);
    return records;
}

// The operations' clock on the bus's virtual one: a wait moves the bus's
// clock on by what it asks, and the time of day is noon plus the bus's time.
class BusClock final : public Clock {
public:
    struct Wait {
        milliseconds asked;
        std::int32_t after_calls; // the bus's journal size when it began
        friend bool operator==(const Wait&, const Wait&) = default;
        // Lets GoogleTest print a wait in words, not as raw bytes, when the comparison of waits
        // fails.
        friend void PrintTo(const Wait& w, std::ostream* os)
        {
            *os << w.asked.count() << " ms after " << w.after_calls << " calls";
        }
    };

    explicit BusClock(const NtcanStandIn& bus) : bus_(bus) {}

    void wait_at_least(milliseconds wait) override
    {
        // Noted before the clock moves, so the journal size places the wait among the bus calls:
        // first + 1 means exactly one call came before it.
        waits.push_back({wait, bus_.journal_size()});
        bus_.advance(wait);
    }
    platform::TimeOfDay time_of_day() override
    {
        // Microseconds are cut to whole milliseconds. The hour runs from 12 to 23 and then starts
        // at 12 again; 83,123 ms gives 12:01:23.123.
        const auto t = std::chrono::duration_cast<milliseconds>(bus_.now()).count();
        return {static_cast<std::uint8_t>(12 + t / 3'600'000 % 12), static_cast<std::uint8_t>(t / 60'000 % 60),
                static_cast<std::uint8_t>(t / 1000 % 60), static_cast<std::uint16_t>(t % 1000)};
    }

    std::vector<Wait> waits;

private:
    const NtcanStandIn& bus_;
};

class GripperOperations : public ::testing::Test {
protected:
    void SetUp() override { bus.virtual_time(true); }

    // A helper that returns a value cannot use ASSERT, which returns void. After a failed init the
    // test therefore goes on with whatever connection came back, and the failure is reported here.
    ConnectionData open()
    {
        ErrorRecord error;
        const ConnectionData c = init_Gripper(0, error);
        EXPECT_FALSE(error.status) << error.source;
        return c;
    }
    // Each read starts with a clear record and must end with one, so tests that expect an error
    // call read_Gripper themselves. It also passes the virtual clock, which makes the times in the
    // log lines exact.
    GripperReading read(const ConnectionData& c)
    {
        ErrorRecord error;
        const GripperReading r = read_Gripper(c, error, *log, clock);
        EXPECT_FALSE(error.status) << error.source;
        return r;
    }

    // Declared before the clock, which keeps a reference to it: members are built in this order
    // and destroyed in reverse, so the bus outlives the clock.
    NtcanStandIn bus;
    BusClock clock{bus};
    std::unique_ptr<MessageLog> log = std::make_unique<MessageLog>();
};

TEST_F(GripperOperations, InitOpensTheChannelAndSendsBothOpeningMessages)
{
    ErrorRecord error;
    const ConnectionData c = init_Gripper(0, error);
    EXPECT_FALSE(error.status);
    const auto journal = bus.journal();
    // canOpen, the setting of the baud rate, 2047 canIdAdd calls and the two opening messages:
    // 2051 calls.
    ASSERT_EQ(journal.size(), 2u + identifier_calls + 2u);
    // In hexadecimal the identifiers are 0x50C for sending, 0x70C for the gripper's answers and
    // 0x30C for its errors.
    EXPECT_EQ(c, (ConnectionData{journal[0].handle, 1292, 1804, 780}));
    EXPECT_NE(c.CAN_Handle, 0);
    // Net 0, no flags, both queues 256 long, a transmit time-out of 1000 ms and a receive time-out
    // of 1 ms. That last value is the 1 ms an empty read takes in the tests below.
    EXPECT_EQ(arguments(journal[0]), (std::vector<std::int32_t>{0, 0, 256, 256, 1000, 1}));
    EXPECT_EQ(arguments(journal[1]), (std::vector<std::int32_t>{c.CAN_Handle, 2}));
    EXPECT_EQ(bus.enabled(c.CAN_Handle, 2046), 1);
    EXPECT_EQ(written(bus), (std::vector<Bytes>{record_of(0x50C, 7, {0x06, 0x95, 0, 0, 0, 0, 0}),
                                                record_of(0x50C, 2, {0x01, 0x8B})}));
}

TEST_F(GripperOperations, InitAfterAnErrorOrAFailure)
{
    ErrorRecord error = incoming;
    // With an incoming error even the identifiers are zero and the bus is not touched. This
    // differs from a failure during init, where the identifiers are filled in.
    EXPECT_EQ(init_Gripper(0, error), (ConnectionData{-1, 0, 0, 0}));
    EXPECT_EQ(error, incoming);
    EXPECT_EQ(bus.journal_size(), 0);

    struct Case {
        const char* function;
        std::int32_t call_number;
        const char* routine;
        bool channel_open;
        std::size_t writes; // journaled, the failing one included
    };
    const std::vector<Case> cases = {
        {"canOpen", 1, "CAN-Open", false, 0},
        {"canIdAdd", 5, "CAN-IdAddAll", true, 0},
        {"canWrite", 1, "CAN-Write", true, 1},
        {"canWrite", 2, "CAN-Write", true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.call_number));
        // A case that fails after canOpen leaves its channel open, and call numbers count from the
        // reset. Without it, open channels and failing calls would carry over into the next case.
        bus.reset();
        bus.fail(c.function, c.call_number, 0xE0000123u);
        ErrorRecord e;
        const ConnectionData connection = init_Gripper(0, e);
        EXPECT_EQ(e, failure(0xE0000123u, c.routine, std::string("Erron on ") + c.function + "()"));
        EXPECT_EQ(connection.Send_ID, 0x50C); // the identifiers come back whatever failed
        EXPECT_EQ(connection.Error_ID, 0x30C);
        // The handle is -1 exactly when canOpen itself failed. After a later failure the caller
        // gets a usable handle, because init does not close the channel.
        EXPECT_EQ(connection.CAN_Handle == -1, !c.channel_open);
        EXPECT_EQ(bus.open_channels(), c.channel_open ? 1 : 0);
        EXPECT_EQ(written(bus).size(), c.writes);
    }
}

TEST_F(GripperOperations, WriteSendsTheCallersFrameUnchecked)
{
    const ConnectionData c = open();
    struct Case {
        Bytes data;
        std::uint8_t length;
        Bytes record;
    };
    // Length and data are independent: a length of 7 with no data sends zeros, and nine bytes with
    // length 12 send eight bytes and keep the 12.
    const std::vector<Case> cases = {
        {{0x01, 0x8B}, 2, record_of(0x50C, 2, {0x01, 0x8B})}, // opening message 2 exactly
        {{}, 7, record_of(0x50C, 7, {})},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 12, record_of(0x50C, 12, {1, 2, 3, 4, 5, 6, 7, 8})},
    };
    for (const Case& k : cases) {
        const std::int32_t first = bus.journal_size();
        ErrorRecord error;
        write_Gripper(c, k.data, k.length, error);
        EXPECT_FALSE(error.status);
        EXPECT_EQ(written(bus, first), std::vector<Bytes>{k.record});
    }
}

TEST_F(GripperOperations, MoveAndGripSendEveryFragmentInOrder)
{
    const ConnectionData c = open();
    std::int32_t first = bus.journal_size();
    ErrorRecord error;
    movpos_Gripper(c, {50.0f, 8.2f, 32.8f, 5000.0f, 1.4f}, error);
    EXPECT_FALSE(error.status);
    // Each frame starts with the count of bytes still to send, then 84 for the first, 85 for a
    // middle and 86 for the last fragment. The count starts at 21, the command byte B0 plus five
    // 4-byte floats, and drops by 6 a frame: 21, 15, 9, 3. Floats go low byte first and run across
    // frames: 50.0 is 00 00 48 42, and 8.2 is split as 33 | 33 03 41. On the bus the current (1.4)
    // comes before the jerk (5000), the reverse of the parameter order.
    EXPECT_EQ(written(bus, first),
              (std::vector<Bytes>{record_of(0x50C, 8, {0x15, 0x84, 0xB0, 0x00, 0x00, 0x48, 0x42, 0x33}),
                                  record_of(0x50C, 8, {0x0F, 0x85, 0x33, 0x03, 0x41, 0x33, 0x33, 0x03}),
                                  record_of(0x50C, 8, {0x09, 0x85, 0x42, 0x33, 0x33, 0xB3, 0x3F, 0x00}),
                                  record_of(0x50C, 5, {0x03, 0x86, 0x40, 0x9C, 0x45})}));
    first = bus.journal_size();
    grip_Gripper(c, {0.5f, 8.2f}, error);
    EXPECT_FALSE(error.status);
    // Here the count is 9, the command byte B7 plus two floats, so two fragments are enough: six
    // bytes, then three.
    EXPECT_EQ(written(bus, first),
              (std::vector<Bytes>{record_of(0x50C, 8, {0x09, 0x84, 0xB7, 0x00, 0x00, 0x00, 0x3F, 0x33}),
                                  record_of(0x50C, 5, {0x03, 0x86, 0x33, 0x03, 0x41})}));
}

TEST_F(GripperOperations, AFailedFragmentStopsTheRest)
{
    struct Case {
        const char* name;
        std::function<void(const ConnectionData&, ErrorRecord&)> send;
        std::int32_t failing_fragment; // from 1
    };
    const std::vector<Case> cases = {
        {"move, first",
         [](const ConnectionData& c, ErrorRecord& e) {
             movpos_Gripper(c, {1, 1, 1, 1, 1}, e);
         },
         1},
        {"move, third",
         [](const ConnectionData& c, ErrorRecord& e) {
             movpos_Gripper(c, {1, 1, 1, 1, 1}, e);
         },
         3},
        {"grip, first",
         [](const ConnectionData& c, ErrorRecord& e) {
             grip_Gripper(c, {1, 1}, e);
         },
         1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        bus.reset();
        const ConnectionData c = open();
        const std::int32_t first = bus.journal_size();
        // Calls are numbered from the reset, so the third fragment of a move is canWrite call 5.
        bus.fail("canWrite", 2 + k.failing_fragment, 0xE0000042u); // init wrote two frames
        ErrorRecord error;
        k.send(c, error);
        EXPECT_EQ(error, failure(0xE0000042u, "CAN-Write", "Erron on canWrite()"));
        // The failing fragment is journaled, and none follows it: a move that fails at its third
        // fragment shows three writes, not four.
        EXPECT_EQ(written(bus, first).size(), static_cast<std::size_t>(k.failing_fragment));
    }
}

TEST_F(GripperOperations, AnIncomingErrorSendsNothing)
{
    const ConnectionData c = open();
    const std::int32_t first = bus.journal_size();
    // Closing is left out because it waits even with an incoming error; it has its own test below.
    // The read returns an empty reading here, not the preset record that a time-out gives.
    std::vector<std::function<void(ErrorRecord&)>> operations = {
        [&](ErrorRecord& e) {
            write_Gripper(c, Bytes{1, 2}, 2, e);
        },
        [&](ErrorRecord& e) {
            movpos_Gripper(c, {1, 1, 1, 1, 1}, e);
        },
        [&](ErrorRecord& e) {
            grip_Gripper(c, {1, 1}, e);
        },
        [&](ErrorRecord& e) { EXPECT_EQ(read_Gripper(c, e, *log, clock), GripperReading{}); },
    };
    for (const auto& operation : operations) {
        ErrorRecord error = incoming;
        operation(error);
        EXPECT_EQ(error, incoming);
    }
    EXPECT_EQ(bus.journal_size(), first);
}

TEST_F(GripperOperations, ReadsPutTheirLinesInFrontOfTheLog)
{
    const ConnectionData c = open();
    log->prepend_line("from before the first read");
    bus.advance(83'123ms); // the lines' time is the clock's: 12:01:23.123

    ASSERT_EQ(bus.deliver(0, 0x70C, 3, {0x02, 0x95, 0x00, 9, 9, 9, 9, 9}), 1);
    EXPECT_EQ(read(c), (GripperReading{0x70C, 3, {0x02, 0x95, 0x00, 9, 9, 9, 9, 9}, true}));
    const std::string one = "12:01:23.123   ID: 70C   Length: 3   Data: 029500\r\n";
    // The earlier line is gone: the first read on a log drops what was there, and later reads put
    // their lines in front.
    EXPECT_EQ(log->text(), one);

    // Length 2 shows two bytes in the line; the read returns all eight.
    bus.advance(5ms);
    ASSERT_EQ(bus.deliver(0, 0x30C, 2, {0xAB, 0xCD, 1, 2, 3, 4, 5, 6}), 1);
    EXPECT_EQ(read(c).Data_Byte_Array, (Data{0xAB, 0xCD, 1, 2, 3, 4, 5, 6}));
    const std::string two = "12:01:23.128   ID: 30C   Length: 2   Data: ABCD\r\n" + one;
    EXPECT_EQ(log->text(), two);

    // Nothing there: the read waits its 1 ms, then no error, the log as it
    // was, the preset record.
    const microseconds before = bus.now();
    EXPECT_EQ(read(c), (GripperReading{0, 8, {1, 2, 3, 4, 5, 6, 7, 8}, true}));
    EXPECT_EQ(bus.now() - before, 1ms);
    EXPECT_EQ(log->text(), two);
    EXPECT_STREQ(bus.journal().back().function, "canRead");

    // Another failure is kept, and leaves the log as it was.
    bus.fail("canRead", 4, NTCANSIM_INVALID_HANDLE);
    ASSERT_EQ(bus.deliver(0, 0x70C, 1, {0x55}), 1);
    ErrorRecord error;
    // A failed read returns the same preset record as one that found nothing, so only the error
    // record tells the two apart.
    EXPECT_EQ(read_Gripper(c, error, *log, clock), (GripperReading{0, 8, {1, 2, 3, 4, 5, 6, 7, 8}, true}));
    EXPECT_EQ(error, failure(NTCANSIM_INVALID_HANDLE, "CAN-Read", "Erron on canRead()"));
    EXPECT_EQ(log->text(), two);
}

TEST_F(GripperOperations, TheFirstReadNoteIsTakenAlsoByAReadThatReturnsEarly)
{
    const ConnectionData c = open();
    log->prepend_line("from before the first read");
    ErrorRecord error = incoming;
    (void)read_Gripper(c, error, *log, clock);
    // This was the first read on the log, yet it returned before dropping the line. The next read
    // no longer counts as the first and keeps the line as well.
    EXPECT_EQ(log->text(), "from before the first read\r\n");
    (void)read(c); // nothing there: the log is kept
    EXPECT_EQ(log->text(), "from before the first read\r\n");
}

// The wait is exactly 500 ms, between the closing message and disabling
// reception, whatever came in or failed.
TEST_F(GripperOperations, CloseAlwaysWaitsAndClosesOnlyWithAClearRecord)
{
    struct Case {
        const char* name;
        ErrorRecord in;
        const char* failing; // nullptr: none
        std::int32_t failing_call;
        std::size_t deleted; // canIdDelete calls journaled, the failing one included
        bool closed;
        ErrorRecord out;
    };
    const auto failed = [](const char* routine, const char* function) {
        return failure(0xE0000042u, routine, std::string("Erron on ") + function + "()");
    };
    // Failing calls are numbered from the reset: canWrite 3 is the closing message, after init's
    // two. A failure at the fifth canIdDelete stops there, and canClose is not reached.
    const std::vector<Case> cases = {
        {"clear", {}, nullptr, 0, identifier_calls, true, {}},
        {"incoming error", incoming, nullptr, 0, 0, false, incoming},
        {"closing message fails", {}, "canWrite", 3, 0, false, failed("CAN-Write", "canWrite")},
        {"disabling reception fails", {}, "canIdDelete", 5, 5, false, failed("CAN-IdDeleteAll", "canIdDelete")},
        {"closing the channel fails", {}, "canClose", 1, identifier_calls, false, failed("CAN-Close", "canClose")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        bus.reset();
        // Resetting the bus does not touch the clock, so the waits of earlier cases would still be
        // listed.
        clock.waits.clear();
        const ConnectionData c = open();
        const std::int32_t first = bus.journal_size();
        if (k.failing != nullptr) bus.fail(k.failing, k.failing_call, 0xE0000042u);
        ErrorRecord error = k.in;
        const microseconds start = bus.now();
        close_Gripper(c, error, clock);
        EXPECT_EQ(error, k.out);
        EXPECT_EQ(bus.now() - start, 500ms);

        const bool sent = k.in == ErrorRecord{};
        std::vector<std::string> calls;
        if (sent) calls.emplace_back("canWrite");
        calls.insert(calls.end(), k.deleted, "canIdDelete");
        // The channel is closed only after every identifier has been disabled.
        if (k.deleted == identifier_calls) calls.emplace_back("canClose");
        EXPECT_EQ(bus.functions(first), calls);
        // One wait in each case. It begins right after the closing message, even a failed one, or
        // at once when an incoming error kept the message from being sent.
        EXPECT_EQ(clock.waits, (std::vector<BusClock::Wait>{{500ms, first + (sent ? 1 : 0)}}));
        EXPECT_EQ(bus.open_channels(), k.closed ? 0 : 1);
        if (sent) {
            EXPECT_EQ(written(bus, first).front(), record_of(0x50C, 2, {0x01, 0x90}));
        }
        // Where disabling was not reached, reception must still be on. The case that fails at the
        // fifth canIdDelete is left out, as it has already disabled some identifiers.
        if (!k.closed && k.deleted == 0) {
            EXPECT_EQ(bus.enabled(c.CAN_Handle, 0x70C), 1);
        }
    }
}

TEST_F(GripperOperations, RoundTripWithTheSimulatedGripper)
{
    constexpr auto delay = 2ms;
    bus.attach_gripper(0);
    // Baud rate index 2 matches the one init sets. The delays are in microseconds, so 2000 is the
    // 2 ms of `delay`.
    bus.set_up_gripper(0, 2, 2000, 2000);
    const ConnectionData c = open();
    bus.advance(delay);
    EXPECT_EQ(read(c), (GripperReading{0x70C, 3, {0x02, 0x95, 0x00, 0, 0, 0, 0, 0}, true}));
    // Both answers were due at the same moment, so the second read needs no further advance. They
    // come in the order in which init sent its messages.
    EXPECT_EQ(read(c), (GripperReading{0x70C, 3, {0x02, 0x8B, 0x00, 0, 0, 0, 0, 0}, true}));

    ErrorRecord error;
    movpos_Gripper(c, {10.0f, 82.0f, 32.8f, 5000.0f, 1.4f}, error);
    ASSERT_FALSE(error.status);
    bus.advance(delay);
    EXPECT_EQ(read(c), (GripperReading{0x70C, 3, {0x02, 0xB0, 0x01, 0, 0, 0, 0, 0}, true}));
    NtcanSimGripperState s = bus.gripper(0);
    // The two opening messages and the move: its four fragments count as one command of 21 bytes.
    EXPECT_EQ(s.commands, 3);
    EXPECT_EQ(s.last_length, 21);
    EXPECT_EQ(s.target, 10.0f);
    EXPECT_EQ(s.velocity, 82.0f);
    EXPECT_EQ(s.acceleration, 32.8f);
    EXPECT_EQ(s.current, 1.4f);
    EXPECT_EQ(s.jerk, 5000.0f);
    EXPECT_EQ(s.moving, 1);

    // 10 mm at 82 mm/s take 122 ms, to the millisecond.
    bus.advance(121ms - delay);
    EXPECT_EQ(bus.gripper(0).moving, 1);
    bus.advance(1ms);
    s = bus.gripper(0);
    EXPECT_EQ(s.position, 10.0f);
    EXPECT_EQ(s.moving, 0);

    grip_Gripper(c, {0.5f, 8.2f}, error);
    ASSERT_FALSE(error.status);
    bus.advance(delay);
    EXPECT_EQ(read(c), (GripperReading{0x70C, 3, {0x02, 0xB7, 0x03, 0, 0, 0, 0, 0}, true}));
    s = bus.gripper(0);
    EXPECT_EQ(s.grip_current, 0.5f);
    EXPECT_EQ(s.grip_velocity, 8.2f);
    EXPECT_EQ(s.gripping, 1);
    EXPECT_EQ(s.target, 0.0f);

    // A fragment out of sequence is reported on the error identifier.
    write_Gripper(c, Bytes{0x03, 0x86, 1, 2, 3}, 5, error);
    bus.advance(delay);
    EXPECT_EQ(read(c), (GripperReading{0x30C, 3, {0x02, 0x86, 0x01, 0, 0, 0, 0, 0}, true}));
    EXPECT_EQ(bus.gripper(0).sequence_errors, 1);
    EXPECT_EQ(bus.gripper(0).commands, 4);

    const std::string text = log->text();
    // The opening answers took 2 ms and the motion 122 ms, so the grip went out at 124 ms. Its
    // answer was read at 126 ms and the error at 128 ms, newest line first.
    EXPECT_TRUE(text.starts_with("12:00:00.128   ID: 30C   Length: 3   Data: 028601\r\n"
                                 "12:00:00.126   ID: 70C   Length: 3   Data: 02B703\r\n"))
        << text;
    EXPECT_TRUE(bus.detach_gripper(0));
    EXPECT_FALSE(bus.detach_gripper(0));
}

// The answer is not there at once: a host that reads too early finds nothing
// and gets it from the read that reaches the gripper's delay.
TEST_F(GripperOperations, TheGripperAnswersInItsOwnTime)
{
    bus.attach_gripper(0);
    bus.set_up_gripper(0, 2, 200'000, 200'000);
    // Taken before open(), which uses no virtual time, so the delays below count from the opening
    // messages.
    const microseconds sent = bus.now();
    const ConnectionData c = open();
    ErrorRecord error;
    EXPECT_EQ(read_Gripper(c, error, *log, clock).CAN_Identifier, 0);
    EXPECT_FALSE(error.status) << error.source; // the read's time-out is cleared
    EXPECT_EQ(bus.now() - sent, 1ms);

    bus.advance(197ms);
    EXPECT_EQ(read(c).CAN_Identifier, 0); // from 198 ms to 199 ms
    // From 199 ms: the answer ends the read at 200 ms.
    EXPECT_EQ(read(c), (GripperReading{0x70C, 3, {0x02, 0x95, 0x00, 0, 0, 0, 0, 0}, true}));
    EXPECT_EQ(bus.now() - sent, 200ms);
    // The second answer was due at 200 ms too, so this read returns without moving the clock.
    EXPECT_EQ(read(c), (GripperReading{0x70C, 3, {0x02, 0x8B, 0x00, 0, 0, 0, 0, 0}, true}));
    EXPECT_EQ(bus.now() - sent, 200ms);
}

// A gripper set up for 250 kbit/s does not see a host at 500 kbit/s.
TEST_F(GripperOperations, TheGripperIgnoresFramesAtAnotherBaudRate)
{
    bus.attach_gripper(0);
    bus.set_up_gripper(0, 4, 0, 0);
    const ConnectionData c = open();
    // The gripper's delays are zero, so after a whole second a missing answer cannot be a late
    // one.
    bus.advance(1s);
    EXPECT_EQ(read(c).CAN_Identifier, 0);
    EXPECT_EQ(bus.gripper(0).commands, 0);
}

} // namespace
} // namespace orvane::gripper

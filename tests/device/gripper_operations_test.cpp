// The gripper's operations against the stand-in CAN interface library: what
// goes on the bus, what a read returns and logs, and a round trip with the
// simulated gripper.
#include "gripper/operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/ntcan_stand_in.h"

namespace orvane::gripper {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Data = std::array<std::uint8_t, 8>;
using testing::NtcanStandIn;
using Clock = std::chrono::steady_clock;

const ErrorRecord incoming{true, 3, "earlier<ERR>\nfailure"};
constexpr std::int32_t identifier_calls = 2047;

ErrorRecord failure(std::uint32_t code, const std::string& routine, const std::string& message)
{
    return {true, static_cast<std::int32_t>(code), routine + "<ERR>\n" + message};
}

std::vector<std::int32_t> arguments(const NtcanSimCall& call)
{
    return {call.arguments, call.arguments + call.argument_count};
}

// The record handed to canWrite: identifier, length byte, then the 8 data bytes.
Bytes record_of(std::int32_t identifier, std::uint8_t length, Bytes data)
{
    Bytes r{static_cast<std::uint8_t>(identifier), static_cast<std::uint8_t>(identifier >> 8), 0, 0, length, 0, 0, 0};
    data.resize(8);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

std::vector<Bytes> written(const NtcanStandIn& bus, std::int32_t first = 0)
{
    std::vector<Bytes> records;
    for (const NtcanSimCall& call : bus.journal(first))
        if (std::string(call.function) == "canWrite") records.emplace_back(call.message, call.message + 16);
    return records;
}

// One log line with any time of day.
std::string line_pattern(const std::string& rest)
{
    return R"(\d\d:[0-5]\d:[0-5]\d\.\d{3}   )" + rest + "\r\n";
}

class GripperOperations : public ::testing::Test {
protected:
    ConnectionData open()
    {
        ErrorRecord error;
        const ConnectionData c = init_Gripper(0, error);
        EXPECT_FALSE(error.status) << error.source;
        return c;
    }

    NtcanStandIn bus;
    std::unique_ptr<MessageLog> log = std::make_unique<MessageLog>();
};

TEST_F(GripperOperations, InitOpensTheChannelAndSendsBothOpeningMessages)
{
    ErrorRecord error;
    const ConnectionData c = init_Gripper(0, error);
    EXPECT_FALSE(error.status);
    const auto journal = bus.journal();
    ASSERT_EQ(journal.size(), 2u + identifier_calls + 2u);
    EXPECT_EQ(c, (ConnectionData{journal[0].handle, 1292, 1804, 780}));
    EXPECT_NE(c.CAN_Handle, 0);
    EXPECT_EQ(arguments(journal[0]), (std::vector<std::int32_t>{0, 0, 256, 256, 1000, 1}));
    EXPECT_EQ(arguments(journal[1]), (std::vector<std::int32_t>{c.CAN_Handle, 2}));
    EXPECT_EQ(bus.enabled(c.CAN_Handle, 2046), 1);
    EXPECT_EQ(written(bus), (std::vector<Bytes>{record_of(0x50C, 7, {0x06, 0x95, 0, 0, 0, 0, 0}),
                                                record_of(0x50C, 2, {0x01, 0x8B})}));
}

TEST_F(GripperOperations, InitAfterAnErrorOrAFailure)
{
    ErrorRecord error = incoming;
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
        bus.reset();
        bus.fail(c.function, c.call_number, 0xE0000123u);
        ErrorRecord e;
        const ConnectionData connection = init_Gripper(0, e);
        EXPECT_EQ(e, failure(0xE0000123u, c.routine, std::string("Erron on ") + c.function + "()"));
        EXPECT_EQ(connection.Send_ID, 0x50C); // the identifiers come back whatever failed
        EXPECT_EQ(connection.Error_ID, 0x30C);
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
    EXPECT_EQ(written(bus, first),
              (std::vector<Bytes>{record_of(0x50C, 8, {0x15, 0x84, 0xB0, 0x00, 0x00, 0x48, 0x42, 0x33}),
                                  record_of(0x50C, 8, {0x0F, 0x85, 0x33, 0x03, 0x41, 0x33, 0x33, 0x03}),
                                  record_of(0x50C, 8, {0x09, 0x85, 0x42, 0x33, 0x33, 0xB3, 0x3F, 0x00}),
                                  record_of(0x50C, 5, {0x03, 0x86, 0x40, 0x9C, 0x45})}));
    first = bus.journal_size();
    grip_Gripper(c, {0.5f, 8.2f}, error);
    EXPECT_FALSE(error.status);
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
        bus.fail("canWrite", 2 + k.failing_fragment, 0xE0000042u); // init wrote two frames
        ErrorRecord error;
        k.send(c, error);
        EXPECT_EQ(error, failure(0xE0000042u, "CAN-Write", "Erron on canWrite()"));
        EXPECT_EQ(written(bus, first).size(), static_cast<std::size_t>(k.failing_fragment));
    }
}

TEST_F(GripperOperations, AnIncomingErrorSendsNothing)
{
    const ConnectionData c = open();
    const std::int32_t first = bus.journal_size();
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
        [&](ErrorRecord& e) { EXPECT_EQ(read_Gripper(c, e, *log), GripperReading{}); },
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
    ErrorRecord error;

    ASSERT_EQ(bus.deliver(0, 0x70C, 3, {0x02, 0x95, 0x00, 9, 9, 9, 9, 9}), 1);
    const GripperReading first = read_Gripper(c, error, *log);
    EXPECT_FALSE(error.status);
    EXPECT_EQ(first, (GripperReading{0x70C, 3, {0x02, 0x95, 0x00, 9, 9, 9, 9, 9}, true}));
    const std::string one = log->text();
    EXPECT_TRUE(std::regex_match(one, std::regex(line_pattern("ID: 70C   Length: 3   Data: 029500")))) << one;

    // Length 2 shows two bytes in the line; the read returns all eight.
    ASSERT_EQ(bus.deliver(0, 0x30C, 2, {0xAB, 0xCD, 1, 2, 3, 4, 5, 6}), 1);
    const GripperReading second = read_Gripper(c, error, *log);
    EXPECT_EQ(second.Data_Byte_Array, (Data{0xAB, 0xCD, 1, 2, 3, 4, 5, 6}));
    const std::string two = log->text();
    EXPECT_TRUE(std::regex_match(two, std::regex(line_pattern("ID: 30C   Length: 2   Data: ABCD") + one))) << two;

    // Nothing there: no error, the log as it was, the preset record.
    const GripperReading nothing = read_Gripper(c, error, *log);
    EXPECT_EQ(error, ErrorRecord{});
    EXPECT_EQ(nothing, (GripperReading{0, 8, {1, 2, 3, 4, 5, 6, 7, 8}, true}));
    EXPECT_EQ(log->text(), two);
    EXPECT_STREQ(bus.journal().back().function, "canRead");

    // Another failure is kept, and leaves the log as it was.
    bus.fail("canRead", 4, NTCANSIM_INVALID_HANDLE);
    ASSERT_EQ(bus.deliver(0, 0x70C, 1, {0x55}), 1);
    const GripperReading failed = read_Gripper(c, error, *log);
    EXPECT_EQ(error, failure(NTCANSIM_INVALID_HANDLE, "CAN-Read", "Erron on canRead()"));
    EXPECT_EQ(failed, (GripperReading{0, 8, {1, 2, 3, 4, 5, 6, 7, 8}, true}));
    EXPECT_EQ(log->text(), two);
}

TEST_F(GripperOperations, TheFirstReadNoteIsTakenAlsoByAReadThatReturnsEarly)
{
    const ConnectionData c = open();
    log->prepend_line("from before the first read");
    ErrorRecord error = incoming;
    (void)read_Gripper(c, error, *log);
    EXPECT_EQ(log->text(), "from before the first read\r\n");
    error = {};
    (void)read_Gripper(c, error, *log); // nothing there: the log is kept
    EXPECT_EQ(log->text(), "from before the first read\r\n");
}

TEST_F(GripperOperations, CloseAlwaysWaitsAndClosesOnlyWithAClearRecord)
{
    struct Case {
        const char* name;
        ErrorRecord in;
        const char* failing; // nullptr: none
        std::vector<std::string> calls;
        bool closed;
    };
    std::vector<std::string> full{"canWrite"};
    full.insert(full.end(), identifier_calls, "canIdDelete");
    full.emplace_back("canClose");
    const std::vector<Case> cases = {
        {"clear", {}, nullptr, full, true},
        {"incoming error", incoming, nullptr, {}, false},
        {"closing message fails", {}, "canWrite", {"canWrite"}, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        bus.reset();
        const ConnectionData c = open();
        const std::int32_t first = bus.journal_size();
        if (k.failing != nullptr) bus.fail(k.failing, 3, 0xE0000042u);
        ErrorRecord error = k.in;
        const auto start = Clock::now();
        close_Gripper(c, error);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(bus.functions(first), k.calls);
        EXPECT_EQ(bus.open_channels(), k.closed ? 0 : 1);
        if (k.failing == nullptr) {
            EXPECT_EQ(error, k.in);
        }
        if (!k.closed) {
            EXPECT_EQ(bus.enabled(c.CAN_Handle, 0x70C), 1);
        }
        const auto journal = bus.journal(first);
        if (!journal.empty()) {
            EXPECT_EQ(Bytes(journal[0].message, journal[0].message + 16), record_of(0x50C, 2, {0x01, 0x90}));
        }
    }
}

// Reads until a frame arrives (the simulated gripper answers within 5 ms),
// for up to two seconds however loaded the machine is.
GripperReading next_frame(const ConnectionData& c, MessageLog& log)
{
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
        ErrorRecord error;
        const GripperReading r = read_Gripper(c, error, log);
        EXPECT_FALSE(error.status) << error.source;
        if (r.CAN_Identifier != 0) return r;
    }
    return {};
}

TEST_F(GripperOperations, RoundTripWithTheSimulatedGripper)
{
    bus.attach_gripper(0);
    const ConnectionData c = open();
    EXPECT_EQ(next_frame(c, *log), (GripperReading{0x70C, 3, {0x02, 0x95, 0x00, 0, 0, 0, 0, 0}, true}));
    EXPECT_EQ(next_frame(c, *log), (GripperReading{0x70C, 3, {0x02, 0x8B, 0x00, 0, 0, 0, 0, 0}, true}));

    ErrorRecord error;
    movpos_Gripper(c, {10.0f, 82.0f, 32.8f, 5000.0f, 1.4f}, error);
    ASSERT_FALSE(error.status);
    EXPECT_EQ(next_frame(c, *log), (GripperReading{0x70C, 3, {0x02, 0xB0, 0x01, 0, 0, 0, 0, 0}, true}));
    NtcanSimGripperState s = bus.gripper(0);
    EXPECT_EQ(s.commands, 3);
    EXPECT_EQ(s.last_length, 21);
    EXPECT_EQ(s.target, 10.0f);
    EXPECT_EQ(s.velocity, 82.0f);
    EXPECT_EQ(s.acceleration, 32.8f);
    EXPECT_EQ(s.current, 1.4f);
    EXPECT_EQ(s.jerk, 5000.0f);
    EXPECT_EQ(s.moving, 1);

    // 10 mm at 82 mm/s take 0.12 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    s = bus.gripper(0);
    EXPECT_EQ(s.position, 10.0f);
    EXPECT_EQ(s.moving, 0);

    grip_Gripper(c, {0.5f, 8.2f}, error);
    ASSERT_FALSE(error.status);
    EXPECT_EQ(next_frame(c, *log), (GripperReading{0x70C, 3, {0x02, 0xB7, 0x03, 0, 0, 0, 0, 0}, true}));
    s = bus.gripper(0);
    EXPECT_EQ(s.grip_current, 0.5f);
    EXPECT_EQ(s.grip_velocity, 8.2f);
    EXPECT_EQ(s.gripping, 1);
    EXPECT_EQ(s.target, 0.0f);

    // A fragment out of sequence is reported on the error identifier.
    write_Gripper(c, Bytes{0x03, 0x86, 1, 2, 3}, 5, error);
    EXPECT_EQ(next_frame(c, *log), (GripperReading{0x30C, 3, {0x02, 0x86, 0x01, 0, 0, 0, 0, 0}, true}));
    EXPECT_EQ(bus.gripper(0).sequence_errors, 1);
    EXPECT_EQ(bus.gripper(0).commands, 4);

    const std::string text = log->text();
    EXPECT_TRUE(
        std::regex_search(text, std::regex(std::string("^") + line_pattern("ID: 30C   Length: 3   Data: 028601") +
                                           line_pattern("ID: 70C   Length: 3   Data: 02B703"))))
        << text;
    EXPECT_TRUE(bus.detach_gripper(0));
    EXPECT_FALSE(bus.detach_gripper(0));
}

// The answer is not there at once: a host that reads too early finds nothing
// and gets it on a later read, no sooner than the gripper's delay.
TEST_F(GripperOperations, TheGripperAnswersInItsOwnTime)
{
    constexpr auto delay = std::chrono::milliseconds(200);
    bus.attach_gripper(0);
    bus.set_up_gripper(0, 2, 200'000, 200'000);
    const auto sent = Clock::now();
    const ConnectionData c = open();
    ErrorRecord error;
    const GripperReading early = read_Gripper(c, error, *log);
    if (Clock::now() - sent < delay) {
        EXPECT_EQ(early.CAN_Identifier, 0);
        EXPECT_FALSE(error.status) << error.source; // the read's time-out is cleared
    }
    const GripperReading opened = next_frame(c, *log);
    EXPECT_GE(Clock::now() - sent, delay);
    EXPECT_EQ(opened, (GripperReading{0x70C, 3, {0x02, 0x95, 0x00, 0, 0, 0, 0, 0}, true}));
    EXPECT_EQ(next_frame(c, *log), (GripperReading{0x70C, 3, {0x02, 0x8B, 0x00, 0, 0, 0, 0, 0}, true}));
}

// A gripper set up for 250 kbit/s does not see a host at 500 kbit/s.
TEST_F(GripperOperations, TheGripperIgnoresFramesAtAnotherBaudRate)
{
    bus.attach_gripper(0);
    bus.set_up_gripper(0, 4, 0, 0);
    const ConnectionData c = open();
    ErrorRecord error;
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(read_Gripper(c, error, *log).CAN_Identifier, 0);
    EXPECT_EQ(bus.gripper(0).commands, 0);
}

} // namespace
} // namespace orvane::gripper

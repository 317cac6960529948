// The CAN routines against the stand-in interface library, bound at run time.
#include "can/can_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "can/interface_library.h"
#include "support/ntcan_stand_in.h"

namespace orvane::can {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Data = std::array<std::uint8_t, 8>;
using testing::NtcanStandIn;

// Put in handle outputs before a call. It differs from the -1 of a failed open, so a check can
// tell "not written" from "written as failed".
constexpr std::int32_t untouched = 1234;
const ErrorRecord incoming{true, 3, "earlier<ERR>\nfailure"};
// What a failed read hands back in place of a frame: identifier 0, length 8, nothing lost, and the
// bytes 1 to 8.
const CanReceivedFrame preset{0, 8, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// The library's codes are unsigned and the record's are signed, so the cast keeps the bits:
// 0xE0000123 becomes -536870621. The text reads, for example, "CAN-Open<ERR>", a line break, then
// "Erron on canOpen()".
ErrorRecord failure(std::uint32_t code, const std::string& routine, const std::string& message)
{
    return {true, static_cast<std::int32_t>(code), routine + "<ERR>\n" + message};
}

std::vector<std::int32_t> arguments(const NtcanSimCall& call)
{
    // Pointers do not convert to integers, so these braces pick the range constructor. The
    // result's size is the argument count, so comparing vectors checks that too.
    return {call.arguments, call.arguments + call.argument_count};
}

Bytes message(const NtcanSimCall& call)
{
    // The 16 bytes of a frame record: identifier in bytes 0 to 3, lowest first, length in byte 4,
    // data in bytes 8 to 15.
    return {call.message, call.message + 16};
}

// A channel that receives everything and gives up on a read after 1 ms.
std::int32_t open_receiving(ErrorRecord& error, std::int32_t net = 0, std::int32_t rx_queue_size = 256)
{
    std::int32_t handle = untouched;
    // The error record runs through both calls, so one check by the caller afterwards covers
    // opening and enabling.
    CAN_Open(error, handle, {.CAN_Net_ID = net, .Rx_Queuesize = rx_queue_size, .Rx_Timeout = 1});
    // The input handle is passed by value, so the same variable can also serve as the output.
    CAN_IdAddAll(error, handle, handle);
    return handle;
}

class CanChannel : public ::testing::Test {
protected:
    // Built anew for each test, so the journal, the planned failures and the open channels are
    // inspected through this one object.
    NtcanStandIn bus;
};

TEST_F(CanChannel, IncomingErrorCallsNothingAndWritesNoOutput)
{
    ErrorRecord setup;
    // A channel that is really open makes the test strict: a routine that ignored the error would
    // reach the library with a valid handle and show in the journal.
    const std::int32_t open = open_receiving(setup);
    ASSERT_FALSE(setup.status);
    const std::int32_t calls_before = bus.journal_size();
    // Differs from the preset frame as well, so the test also catches a read that lays out its
    // preset before looking at the error.
    const CanReceivedFrame sentinel{77, 77, 77, {9, 9, 9, 9, 9, 9, 9, 9}};
    struct Case {
        const char* routine;
        // One signature for all routines; a routine without a handle or frame output just ignores
        // that parameter, which must then stay unchanged too.
        std::function<void(ErrorRecord&, std::int32_t&, CanReceivedFrame&)> run;
    };
    const Data bytes{1, 2};
    const std::vector<Case> cases = {
        {"CAN-Open", [](ErrorRecord& e, std::int32_t& out, CanReceivedFrame&) { CAN_Open(e, out); }},
        {"CAN-IdAddAll", [&](ErrorRecord& e, std::int32_t& out, CanReceivedFrame&) { CAN_IdAddAll(e, open, out); }},
        {"CAN-IdDeleteAll",
         [&](ErrorRecord& e, std::int32_t& out, CanReceivedFrame&) { CAN_IdDeleteAll(e, open, out); }},
        {"CAN-Write",
         [&](ErrorRecord& e, std::int32_t& out, CanReceivedFrame&) { CAN_Write(e, open, out, 0x50C, 2, bytes); }},
        {"CAN-Read", [&](ErrorRecord& e, std::int32_t& out, CanReceivedFrame& f) { CAN_Read(e, open, out, f); }},
        {"CAN-Close", [&](ErrorRecord& e, std::int32_t&, CanReceivedFrame&) { CAN_Close(e, open); }},
    };
    for (const Case& c : cases) {
        ErrorRecord error = incoming;
        std::int32_t handle_out = untouched;
        CanReceivedFrame frame = sentinel;
        c.run(error, handle_out, frame);
        EXPECT_EQ(error, incoming) << c.routine;
        EXPECT_EQ(handle_out, untouched) << c.routine;
        EXPECT_EQ(frame, sentinel) << c.routine;
    }
    EXPECT_EQ(bus.journal_size(), calls_before);
    // CAN_Close follows the same rule as the rest, so the channel opened above is still there.
    EXPECT_EQ(bus.open_channels(), 1);
}

TEST_F(CanChannel, OpenSetsTheBaudRateOnlyOnAnOpenChannel)
{
    struct Case {
        const char* name;
        ErrorRecord in;
        // Null when no call is to fail; the code is then unused.
        const char* failing;
        std::uint32_t code;
        std::vector<std::string> calls;
        bool open_handle; // else -1
        ErrorRecord expected;
    };
    const ErrorRecord host{false, 5, "host"}; // no error, whatever its code says
    const std::vector<Case> cases = {
        {"works", {}, nullptr, 0, {"canOpen", "canSetBaudrate"}, true, {}},
        {"host record passes", host, nullptr, 0, {"canOpen", "canSetBaudrate"}, true, host},
        {"canOpen fails",
         {},
         "canOpen",
         0xE0000123u,
         {"canOpen"},
         false,
         failure(0xE0000123u, "CAN-Open", "Erron on canOpen()")},
        {"canOpen fails over a host record",
         host,
         "canOpen",
         9,
         {"canOpen"},
         false,
         failure(9, "CAN-Open", "Erron on canOpen()")},
        {"canSetBaudrate fails",
         {},
         "canSetBaudrate",
         0xE0000002u,
         {"canOpen", "canSetBaudrate"},
         true,
         failure(0xE0000002u, "CAN-Open", "Erron on canSetBaudrate()")},
    };
    for (const Case& c : cases) {
        // Clears the previous case's channels and journal; without it the counts and the call list
        // below would add up over the cases.
        bus.reset();
        // Has to follow the reset and precede CAN_Open. The 1 selects the first call of the named
        // function.
        if (c.failing != nullptr) bus.fail(c.failing, 1, c.code);
        ErrorRecord error = c.in;
        std::int32_t handle = untouched;
        CAN_Open(error, handle);
        EXPECT_EQ(error, c.expected) << c.name;
        EXPECT_EQ(bus.functions(), c.calls) << c.name;
        const auto journal = bus.journal();
        if (c.open_handle) {
            // Guards the access to journal[0], the canOpen call whose handle the routine must
            // return.
            ASSERT_FALSE(journal.empty()) << c.name;
            EXPECT_EQ(handle, journal[0].handle) << c.name;
            EXPECT_NE(handle, 0) << c.name;
            EXPECT_EQ(bus.open_channels(), 1) << c.name; // not closed after a failed baud rate
        } else {
            // On a failed open the output is set to -1 and does not keep its old value.
            EXPECT_EQ(handle, -1) << c.name;
            EXPECT_EQ(bus.open_channels(), 0) << c.name;
        }
    }
}

TEST_F(CanChannel, OpenPassesItsSettings)
{
    struct Case {
        CanOpenSettings settings;
        // In the order canOpen takes them: net, a fixed 0, send queue, receive queue, send
        // timeout, receive timeout. The second case gives each setting a different value, so two
        // swapped ones would show; the defaults alone, 256 twice and 10000 twice, could not.
        std::vector<std::int32_t> open_arguments;
        std::int32_t baud_rate_code;
    };
    const std::vector<Case> cases = {
        {{}, {0, 0, 256, 256, 10000, 10000}, 2},
        {{.CAN_Net_ID = 3,
          .Tx_Queuesize = 16,
          .Rx_Queuesize = 32,
          .Tx_Timeout = 1000,
          .Rx_Timeout = 1,
          .CAN_Baudrate = 14},
         {3, 0, 16, 32, 1000, 1},
         14},
    };
    for (const Case& c : cases) {
        bus.reset();
        ErrorRecord error;
        std::int32_t handle = untouched;
        CAN_Open(error, handle, c.settings);
        EXPECT_FALSE(error.status);
        const auto journal = bus.journal();
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_EQ(arguments(journal[0]), c.open_arguments);
        // The baud rate goes to the handle that canOpen has just produced.
        EXPECT_EQ(arguments(journal[1]), (std::vector<std::int32_t>{handle, c.baud_rate_code}));
    }
}

TEST_F(CanChannel, IdentifiersAreChangedInAscendingOrderUpToTheFirstFailure)
{
    using Routine = void (*)(ErrorRecord&, std::int32_t, std::int32_t&);
    struct Case {
        Routine routine;
        const char* name;
        const char* function;
        // The state in which the routine leaves an identifier it has processed.
        bool enables;
    };
    const std::vector<Case> cases = {
        {&CAN_IdAddAll, "CAN-IdAddAll", "canIdAdd", true},
        {&CAN_IdDeleteAll, "CAN-IdDeleteAll", "canIdDelete", false},
    };
    for (const Case& c : cases) {
        // -1 stands for no failure. The others are the first identifier, one in the middle and the
        // last, as the routines cover 0 to 2046.
        for (const std::int32_t failing_identifier : {-1, 0, 100, 2046}) {
            SCOPED_TRACE(std::string(c.name) + " failing at " + std::to_string(failing_identifier));
            bus.reset();
            ErrorRecord error;
            std::int32_t handle = untouched;
            CAN_Open(error, handle, {.Rx_Timeout = 1});
            // Deleting can be observed only if the identifiers were enabled beforehand.
            if (!c.enables) CAN_IdAddAll(error, handle, handle);
            ASSERT_FALSE(error.status);
            // Marks the end of the setup calls, so the journal read below starts with the routine
            // under test.
            const std::int32_t first = bus.journal_size();
            // Failures are planned by call number, counted from 1, while identifiers start at 0:
            // identifier 100 is the 101st call.
            if (failing_identifier >= 0) bus.fail(c.function, failing_identifier + 1, 0xE0000042u);

            std::int32_t handle_out = untouched;
            c.routine(error, handle, handle_out);

            // The failing call is itself in the journal, so a failure at 100 leaves 101 entries.
            const std::int32_t called = failing_identifier >= 0 ? failing_identifier + 1 : 2047;
            const auto journal = bus.journal(first);
            ASSERT_EQ(journal.size(), static_cast<std::size_t>(called));
            for (std::int32_t i = 0; i < called; ++i) {
                EXPECT_STREQ(journal[static_cast<std::size_t>(i)].function, c.function);
                EXPECT_EQ(arguments(journal[static_cast<std::size_t>(i)]), (std::vector<std::int32_t>{handle, i}));
            }
            // The handle is passed through even when the routine stops early.
            EXPECT_EQ(handle_out, handle);
            // One less than the calls made, because the identifier whose call failed keeps its
            // state.
            const std::int32_t changed = failing_identifier >= 0 ? failing_identifier : 2047;
            // With a failure at 100, adding leaves 0 to 99 on and the rest off; deleting leaves 0
            // to 99 off and the rest on. For identifier 100 the left side is false, which equals
            // `enables` only when deleting, so 1 is expected there.
            for (std::int32_t id = 0; id < 2047; ++id)
                ASSERT_EQ(bus.enabled(handle, id), (id < changed) == c.enables ? 1 : 0) << id;
            // 2047 lies beyond the range of both routines, so neither adding nor deleting may
            // touch it.
            EXPECT_EQ(bus.enabled(handle, 2047), 0);
            if (failing_identifier >= 0)
                EXPECT_EQ(error, failure(0xE0000042u, c.name, std::string("Erron on ") + c.function + "()"));
            else
                EXPECT_FALSE(error.status);
        }
    }
}

TEST_F(CanChannel, WriteHandsOverOneRecordBuiltFromItsInputs)
{
    struct Case {
        const char* name;
        std::int32_t identifier;
        // Independent of how many data bytes are given: it is passed on as it stands, even 12 with
        // a single byte of data.
        std::uint8_t length;
        // Fitted to the record's eight bytes: ten are cut to the first eight, and fewer are filled
        // up with zeros.
        Bytes data;
        Bytes record;
    };
    // 0x50C is stored lowest byte first as 0C 05 00 00, then comes the length in byte 4, and the
    // data begins at byte 8.
    const std::vector<Case> cases = {
        {"two bytes", 0x50C, 2, {0x01, 0x90}, {0x0C, 0x05, 0, 0, 0x02, 0, 0, 0, 0x01, 0x90, 0, 0, 0, 0, 0, 0}},
        {"ten bytes send eight",
         0x50C,
         8,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
         {0x0C, 0x05, 0, 0, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"length 12 passes", 0x50C, 12, {1}, {0x0C, 0x05, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"no data, length 0", 0x50C, 0, {}, {0x0C, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"identifier bits pass whole",
         0x2ABCDEF1,
         3,
         {7, 7, 7},
         {0xF1, 0xDE, 0xBC, 0x2A, 3, 0, 0, 0, 7, 7, 7, 0, 0, 0, 0, 0}},
    };
    ErrorRecord error;
    const std::int32_t handle = open_receiving(error);
    ASSERT_FALSE(error.status);
    for (const Case& c : cases) {
        const std::int32_t first = bus.journal_size();
        std::int32_t handle_out = untouched;
        CAN_Write(error, handle, handle_out, c.identifier, c.length, c.data);
        EXPECT_FALSE(error.status) << c.name;
        EXPECT_EQ(handle_out, handle) << c.name;
        const auto journal = bus.journal(first);
        ASSERT_EQ(journal.size(), 1u) << c.name;
        EXPECT_STREQ(journal[0].function, "canWrite");
        EXPECT_EQ(arguments(journal[0]), std::vector<std::int32_t>{handle}) << c.name;
        // The count handed to the library is one record, not the number of data bytes.
        EXPECT_EQ(journal[0].count_in, 1) << c.name;
        EXPECT_EQ(journal[0].overlapped, 0) << c.name;
        EXPECT_EQ(message(journal[0]), c.record) << c.name;
    }
}

TEST_F(CanChannel, WriteDefaultsAndFailures)
{
    ErrorRecord error;
    const std::int32_t handle = open_receiving(error);
    std::int32_t handle_out = untouched;
    CAN_Write(error, handle, handle_out);
    ASSERT_FALSE(error.status);
    // The defaults as they reach the library: identifier 1, length 8 and eight zero bytes.
    EXPECT_EQ(message(bus.journal().back()), (Bytes{1, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A handle that names no channel is passed on; the library's answer is the error.
    handle_out = untouched;
    CAN_Write(error, -1, handle_out, 0x50C, 2, Bytes{1, 2});
    // The output repeats the input handle although the write failed.
    EXPECT_EQ(handle_out, -1);
    EXPECT_EQ(error, failure(NTCANSIM_INVALID_HANDLE, "CAN-Write", "Erron on canWrite()"));
}

TEST_F(CanChannel, ReadReturnsTheWholeRecord)
{
    struct Case {
        std::int32_t identifier;
        std::uint8_t length;
        Data data;
    };
    const std::vector<Case> cases = {
        {0x7FF, 3, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22}}, // the last five as the library left them
        {0x80, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {0x180, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {0x70C, 12, {8, 7, 6, 5, 4, 3, 2, 1}},
    };
    ErrorRecord error;
    const std::int32_t handle = open_receiving(error);
    ASSERT_FALSE(error.status);
    // CAN_IdAddAll leaves 2047 out; enable it past the routines.
    const auto* can = bound(error, "test");
    ASSERT_NE(can, nullptr);
    ASSERT_EQ(can->canIdAdd(handle, 0x7FF), 0u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        ASSERT_EQ(bus.deliver(0, c.identifier, c.length, c.data), 1);
        std::int32_t handle_out = untouched;
        CanReceivedFrame frame;
        CAN_Read(error, handle, handle_out, frame);
        EXPECT_FALSE(error.status);
        EXPECT_EQ(handle_out, handle);
        EXPECT_EQ(frame, (CanReceivedFrame{c.identifier, c.length, 0, c.data}));
        const NtcanSimCall read = bus.journal().back();
        EXPECT_STREQ(read.function, "canRead");
        EXPECT_EQ(read.count_in, 1);
        EXPECT_EQ(read.overlapped, 0);
    }
}

TEST_F(CanChannel, ReadWithNothingThereReturnsThePresetRecordAndTheTimeout)
{
    ErrorRecord error;
    const std::int32_t handle = open_receiving(error);
    // Exactly one frame: the first read takes it and leaves the second with an empty queue.
    ASSERT_EQ(bus.deliver(0, 0x30C, 2, {5, 6}), 1);
    CanReceivedFrame frame;
    std::int32_t handle_out = untouched;
    CAN_Read(error, handle, handle_out, frame);
    ASSERT_FALSE(error.status);
    ASSERT_EQ(frame.CAN_Identifier, 0x30C);

    CAN_Read(error, handle, handle_out, frame); // the preset is laid out anew, not the last frame
    EXPECT_EQ(frame, preset);
    EXPECT_EQ(handle_out, handle);
    // Together with the next check this ties receive_timeout_code to the library's unsigned
    // NTCANSIM_RX_TIMEOUT after conversion to the record's signed code.
    EXPECT_EQ(error.code, receive_timeout_code);
    EXPECT_EQ(error, failure(NTCANSIM_RX_TIMEOUT, "CAN-Read", "Erron on canRead()"));
}

TEST_F(CanChannel, CloseEndsTheChannelAndPassesTheLibrarysAnswer)
{
    ErrorRecord error;
    const std::int32_t handle = open_receiving(error);
    CAN_Close(error, handle);
    EXPECT_FALSE(error.status);
    EXPECT_EQ(bus.open_channels(), 0);
    EXPECT_EQ(arguments(bus.journal().back()), std::vector<std::int32_t>{handle});

    // The routine keeps no note of closed channels: the stale handle goes to the library, whose
    // refusal becomes the error.
    CAN_Close(error, handle);
    EXPECT_EQ(error, failure(NTCANSIM_INVALID_HANDLE, "CAN-Close", "Erron on canClose()"));
}

// The whole life of a channel on one record and one handle variable, as the
// gripper runs it. Returns the frame read.
CanReceivedFrame run_chain(const NtcanStandIn& bus, ErrorRecord& error)
{
    std::int32_t handle = untouched;
    // No result is checked between the steps. The record carries the first failure along, and the
    // later routines then return without calling the library.
    CAN_Open(error, handle, {.Rx_Timeout = 1});
    CAN_IdAddAll(error, handle, handle);
    // Has to come after the identifiers are enabled, or the channel would not take the frame, and
    // before the read. The result is ignored because a chain that failed earlier may have no
    // channel to receive it.
    bus.deliver(0, 0x70C, 2, {0x01, 0x8B});
    CAN_Write(error, handle, handle, 0x50C, 2, Bytes{0x01, 0x90});
    CanReceivedFrame frame;
    // Gets the 0x70C frame delivered above, not the 0x50C frame just written: a channel does not
    // receive its own writes.
    CAN_Read(error, handle, handle, frame);
    CAN_IdDeleteAll(error, handle, handle);
    CAN_Close(error, handle);
    return frame;
}

// 4099 library calls: open and baud rate, 2047 identifiers added, one write, one read, 2047
// identifiers deleted, one close.
constexpr std::int32_t chain_calls = 2 + 2047 + 1 + 1 + 2047 + 1;

TEST_F(CanChannel, TheFirstFailureOfAChainSurvivesAndNothingIsCalledAfterIt)
{
    struct Case {
        const char* function;
        // Counted from 1 within the named function, unlike the position, which counts all calls of
        // the chain. The 2047th canIdAdd follows two opening calls and 2046 earlier adds, so its
        // position is 2048.
        std::int32_t call_number;
        const char* routine;
        std::int32_t position; // in the chain's calls, from 0
    };
    const std::vector<Case> cases = {
        {"canOpen", 1, "CAN-Open", 0},
        {"canSetBaudrate", 1, "CAN-Open", 1},
        {"canIdAdd", 1, "CAN-IdAddAll", 2},
        {"canIdAdd", 2047, "CAN-IdAddAll", 2048},
        {"canWrite", 1, "CAN-Write", 2049},
        {"canRead", 1, "CAN-Read", 2050},
        {"canIdDelete", 1, "CAN-IdDeleteAll", 2051},
        {"canIdDelete", 2047, "CAN-IdDeleteAll", 4097},
        {"canClose", 1, "CAN-Close", chain_calls - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " #" + std::to_string(c.call_number));
        bus.reset();
        // Differs for each position, so the code in the record identifies the exact call that
        // failed: 0xE0000100 for canOpen, 0xE0001102 for canClose.
        const std::uint32_t code = 0xE0000100u + static_cast<std::uint32_t>(c.position);
        bus.fail(c.function, c.call_number, code);
        ErrorRecord error;
        run_chain(bus, error);
        EXPECT_EQ(error, failure(code, c.routine, std::string("Erron on ") + c.function + "()"));
        const auto journal = bus.journal();
        // Position 0 means one call. The failing call must be the last entry, which shows that
        // neither the rest of its own routine nor any later one went on, closing included.
        ASSERT_EQ(journal.size(), static_cast<std::size_t>(c.position + 1));
        EXPECT_STREQ(journal.back().function, c.function);
        EXPECT_EQ(journal.back().result, code);
    }
}

// Binding failures: the routine calls nothing, and the record names what is missing.
class UnboundInterface : public ::testing::Test {
protected:
    void TearDown() override { rebind_for_tests({}); }

    // Runs every routine on a fresh record; `check` sees each record.
    static void run_each(const std::function<void(const char* routine, const ErrorRecord&)>& check)
    {
        ErrorRecord error;
        std::int32_t handle = untouched;
        CAN_Open(error, handle);
        EXPECT_EQ(handle, -1); // as for a channel that failed to open
        check("CAN-Open", error);

        // Without a fresh record the next routine would return at once on the earlier error, and
        // the check would see that old record again.
        error = {};
        std::int32_t handle_out = untouched;
        CAN_IdAddAll(error, 5, handle_out);
        // 5 belongs to no channel, which does not matter as the library is not reached; the handle
        // still has to be passed through.
        EXPECT_EQ(handle_out, 5);
        check("CAN-IdAddAll", error);

        error = {};
        CAN_IdDeleteAll(error, 5, handle_out);
        check("CAN-IdDeleteAll", error);

        error = {};
        CAN_Write(error, 5, handle_out, 0x50C, 2, Bytes{1, 0x8B});
        check("CAN-Write", error);

        error = {};
        CanReceivedFrame frame;
        CAN_Read(error, 5, handle_out, frame);
        // A read that cannot be bound returns the same preset as one that the library refused.
        EXPECT_EQ(frame, preset);
        check("CAN-Read", error);

        error = {};
        CAN_Close(error, 5);
        check("CAN-Close", error);
    }
};

TEST_F(UnboundInterface, AMissingLibraryIsNamed)
{
    const std::string file = "no-such-can-interface-library";
    rebind_for_tests(file);
    run_each([&](const char* routine, const ErrorRecord& error) {
        EXPECT_TRUE(error.status) << routine;
        EXPECT_EQ(error.code, code::library_missing) << routine;
        const std::string expected =
            std::string(routine) + "<ERR>\ncannot load the CAN interface library " + file + ": ";
        EXPECT_EQ(error.source.substr(0, expected.size()), expected) << routine;
        EXPECT_GT(error.source.size(), expected.size()) << "the system's reason follows: " << error.source;
    });
}

TEST_F(UnboundInterface, AMissingFunctionIsNamedAndNothingIsCalled)
{
    NtcanStandIn partial(NTCAN_PARTIAL_FILE);
    ASSERT_EQ(partial.variant(), "partial");
    run_each([&](const char* routine, const ErrorRecord& error) {
        EXPECT_EQ(error, (ErrorRecord{true, code::function_missing,
                                      std::string(routine) + "<ERR>\nthe CAN interface library " NTCAN_PARTIAL_FILE
                                                             " has no function canIdDelete"}))
            << routine;
    });
    EXPECT_EQ(partial.journal_size(), 0);
}

// Both calling conventions, through the whole chain: a callee that leaves its
// arguments on the stack would otherwise shift it by 8 bytes per identifier.
TEST(CallingConvention, EveryBuildOfTheInterfaceRunsTheWholeChain)
{
    std::vector<std::string> files = {""};
#ifdef NTCAN_CDECL_FILE
    // Added only when the build supplies this file; otherwise the loop covers the first entry
    // alone.
    files.emplace_back(NTCAN_CDECL_FILE);
#endif
    for (const std::string& file : files) {
        // Lives for one pass, so each build of the library is released before the next one is
        // loaded.
        NtcanStandIn bus(file);
        SCOPED_TRACE(bus.variant());
        EXPECT_NE(bus.variant(), "partial");
        ErrorRecord error;
        const CanReceivedFrame frame = run_chain(bus, error);
        EXPECT_EQ(error, ErrorRecord{});
        EXPECT_EQ(frame, (CanReceivedFrame{0x70C, 2, 0, {0x01, 0x8B, 0, 0, 0, 0, 0, 0}}));
        // An exact count shows that all identifier loops ran to their end, which is where a stack
        // shift would have added up.
        EXPECT_EQ(bus.journal_size(), chain_calls);
        EXPECT_EQ(bus.open_channels(), 0);
    }
}

// The stand-in's bus, which the gripper's tests build on.
class VirtualBus : public CanChannel {};

TEST_F(VirtualBus, FramesReachEnabledChannelsOfTheSameNetOnly)
{
    ErrorRecord error;
    const std::int32_t writer = open_receiving(error, 0);
    const std::int32_t listener = open_receiving(error, 0);
    // Has every identifier enabled like the listener, so the net number is the only thing that
    // keeps the frame from it.
    const std::int32_t other_net = open_receiving(error, 1);
    std::int32_t deaf = untouched;
    CAN_Open(error, deaf, {.Rx_Timeout = 1}); // nothing enabled
    ASSERT_FALSE(error.status);

    std::int32_t ignored = 0;
    CAN_Write(error, writer, ignored, 0x50C, 2, Bytes{0x01, 0x90});
    ASSERT_FALSE(error.status);
    CanReceivedFrame frame;
    CAN_Read(error, listener, ignored, frame);
    EXPECT_FALSE(error.status);
    EXPECT_EQ(frame, (CanReceivedFrame{0x50C, 2, 0, {0x01, 0x90, 0, 0, 0, 0, 0, 0}}));
    // The listener is included because it has already read its one frame: a second copy would show
    // here. The writer must not hear itself.
    for (const std::int32_t handle : {writer, other_net, deaf, listener}) {
        // A new record each time; the timeout of the first handle would otherwise keep the
        // following reads from running.
        ErrorRecord nothing;
        CAN_Read(nothing, handle, ignored, frame);
        EXPECT_EQ(nothing.code, receive_timeout_code) << handle;
    }
}

TEST_F(VirtualBus, AFullReceiveQueueCountsWhatItLoses)
{
    ErrorRecord error;
    // Room for two frames, so of the five delivered below, 1 and 2 are kept while 3, 4 and 5 are
    // counted as lost.
    const std::int32_t handle = open_receiving(error, 0, 2);
    for (std::uint8_t i = 1; i <= 5; ++i)
        ASSERT_EQ(bus.deliver(0, 0x70C, 1, {i}), 1);
    std::int32_t ignored = 0;
    CanReceivedFrame frame;
    CAN_Read(error, handle, ignored, frame);
    EXPECT_EQ(frame, (CanReceivedFrame{0x70C, 1, 3, {1}})); // the three that found the queue full
    CAN_Read(error, handle, ignored, frame);
    // The loss was reported with the first frame read and is not repeated: the count is back at 0.
    EXPECT_EQ(frame, (CanReceivedFrame{0x70C, 1, 0, {2}}));
    ASSERT_FALSE(error.status);
    // Only the number of lost frames survives, not their contents, so the third read finds
    // nothing.
    CAN_Read(error, handle, ignored, frame);
    EXPECT_EQ(error.code, receive_timeout_code);
}

// In virtual time: a read waits through its receive time-out for a frame
// that comes meanwhile, and ends exactly when it comes or the time is up.
TEST_F(VirtualBus, AReadWaitsUpToTheReceiveTimeout)
{
    using namespace std::chrono_literals;
    bus.virtual_time(true);
    bus.attach_gripper(0);
    bus.set_up_gripper(0, baud_rate_500_kbit, 50'000, 50'000); // answers 50 ms after each command
    ErrorRecord error;
    std::int32_t handle = untouched;
    CAN_Open(error, handle, {.Rx_Timeout = 10000});
    CAN_IdAddAll(error, handle, handle);
    std::int32_t ignored = 0;
    CAN_Write(error, handle, ignored, 0x50C, 2, Bytes{0x01, 0x8B});
    ASSERT_FALSE(error.status) << error.source;
    CanReceivedFrame frame;
    const auto sent = bus.now();
    CAN_Read(error, handle, handle, frame);
    EXPECT_FALSE(error.status) << error.source;
    EXPECT_EQ(frame, (CanReceivedFrame{0x70C, 3, 0, {0x02, 0x8B, 0x00}}));
    EXPECT_EQ(bus.now() - sent, 50ms);

    ErrorRecord nothing;
    std::int32_t short_wait = untouched;
    CAN_Open(nothing, short_wait, {.Rx_Timeout = 100});
    const auto start = bus.now();
    CAN_Read(nothing, short_wait, short_wait, frame);
    EXPECT_EQ(nothing.code, receive_timeout_code);
    EXPECT_EQ(bus.now() - start, 100ms);
}

} // namespace
} // namespace orvane::can

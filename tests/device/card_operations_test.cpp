// The card's operations over the UDP layer against the scripted backend in
// virtual time (tests/support/scripted_udp.h): what is sent, the card's
// datagrams at scripted instants, the read's 1000 ms to the nanosecond, and
// writes and a close in other threads while a read waits on one record.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "iocard/operations.h"
#include "support/scripted_udp.h"

namespace orvane::iocard {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using Bytes = std::vector<std::uint8_t>;
using Offsets = std::vector<std::int32_t>;
namespace udp = net;
namespace scripted = testing::scripted_udp;

constexpr const char* card_ip = "10.77.0.4";
// The same address as `card_ip` with the first part in the highest byte: 10 is 0x0A, 77 is 0x4D,
// then 0 and 4. The two must be changed together.
constexpr udp::Address card_address = 0x0A4D0004;
// Differs from the card only in the last part, so a read that accepted this sender would have
// compared too little of the address.
constexpr udp::Address foreign_address = 0x0A4D0005;
constexpr udp::Peer card_peer{card_address, 5555};

const ErrorRecord incoming{true, 5003, "host<ERR>\nbefore"};
// Carries the code a UDP time-out has, 56, but was there before the call: a read may clear its own
// time-out, not this one.
const ErrorRecord incoming_time_out{true, 56, "host<ERR>\na time-out of the host's own"};

// A datagram as the card streams it: Main, then Servo with its sequence
// number first, least significant byte first, `length` bytes long.
scripted::Arrival from_card(nanoseconds at, std::int32_t sequence, std::size_t length = 56,
                            udp::Address sender = card_address)
{
    // Fourteen values of four bytes make the usual 56. Sequence 4 gives 400 to 406 for Main, then
    // 4, -1, -2, -3, -4, -5, -6 for Servo.
    Bytes bytes;
    // The value is shifted as unsigned, so a negative one goes out as its two's complement bytes:
    // -1 becomes four bytes of 0xFF.
    const auto put = [&](std::int32_t value) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
    };
    for (std::int32_t i = 0; i < 7; ++i)
        put(100 * sequence + i);
    put(sequence);
    for (std::int32_t i = 1; i < 7; ++i)
        put(-i);
    // Pads with zeros or cuts to `length`; the values at the front stay where they are, so even a
    // 548-byte datagram still yields its sequence number.
    bytes.resize(length, 0);
    return {at, {sender, 5556}, bytes, false};
}

// A reading of zeros gives 0 here, so scripted sequences start at 1 to stay distinct from it.
std::int32_t sequence_of(const Reading& r)
{
    return r.Servo_Olimex[0];
}

// What a read that ran but got nothing usable returns. The count is still 7, unlike the 0 of a
// read skipped for an incoming error.
void expect_zeros(const Reading& r)
{
    EXPECT_EQ(r.count, 7u);
    EXPECT_EQ(r.Main_Olimex, Values{});
    EXPECT_EQ(r.Servo_Olimex, Values{});
}

class CardOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Played before the connection opens, so that nothing of an earlier test's script is left.
        // A failed assertion below skips the test's body, though TearDown still runs.
        scripted::play({});
        connection = init_Olimex(card_ip, error);
        ASSERT_FALSE(error.status) << error.source;
    }
    void TearDown() override
    {
        // A record of its own: `error` may hold what the test provoked, and the connection may not
        // be open if a test stopped early, which is no failure of the closing here.
        ErrorRecord ignored;
        close_Olimex(connection, ignored);
    }
    // Each play starts over: the virtual clock is back at 0 and the list of sent datagrams is
    // empty, so the instants in a test count from its latest play.
    void play(std::vector<scripted::Arrival> arrivals)
    {
        scripted::Script script;
        script.arrivals = std::move(arrivals);
        scripted::play(std::move(script));
    }

    ErrorRecord error;
    ConnectionData connection;
};

TEST_F(CardOperations, InitOpensTheLocalPortAndSendsNothing)
{
    EXPECT_EQ(connection.net_address, card_address);
    EXPECT_EQ(connection.port_read, 5556);
    EXPECT_EQ(connection.port_send, 5555);
    EXPECT_NE(connection.connection_ID, 0u);
    EXPECT_EQ(udp::local_peer(connection.connection_ID), (udp::Peer{0, 5556}));
    EXPECT_TRUE(scripted::sent().empty());

    // With an error coming in, init hands back no address and no connection id, only the constant
    // 5555, and leaves the error as it was.
    ErrorRecord e = incoming;
    EXPECT_EQ(init_Olimex(card_ip, e), (ConnectionData{0, 0, 5555, 0}));
    EXPECT_EQ(e, incoming);
}

TEST_F(CardOperations, WriteSendsOneDatagramOfTheOffsetsAndTheirNegations)
{
    // Each offset takes eight bytes, four for itself and four for its negation: three offsets make
    // 24. An empty list still sends a datagram, of no bytes.
    const struct {
        Offsets offsets;
        std::size_t size;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7}, 56},
        {{10, -20, 30}, 24},
        {{}, 0},
    };
    // All four writes share one record, and a write does nothing once it holds an error, so the
    // single assertion after them covers each.
    for (const auto& c : cases)
        write_Olimex(connection, error, c.offsets);
    write_Olimex(connection, error); // the default: seven zeros
    ASSERT_FALSE(error.status) << error.source;

    const std::vector<scripted::Sent> sent = scripted::sent();
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The fourth datagram is the default write: seven zeros and their negations, again zeros,
        // hence 56 zero bytes.
        const Bytes expected = i < 3 ? Olimex_encodeUDP(cases[i].offsets) : Bytes(56, 0);
        EXPECT_EQ(sent[i], (scripted::Sent{0ns, {0, 5556}, card_peer, expected})) << i;
        if (i < 3) {
            EXPECT_EQ(sent[i].bytes.size(), cases[i].size) << i;
        }
    }
    EXPECT_EQ(scripted::receives(), 0); // no answer is awaited
}

TEST_F(CardOperations, AWriteHasOneMillisecond)
{
    // One nanosecond either side of the limit: room at 999999 ns lets the write through at that
    // instant, room at 1000001 ns comes too late and the write gives up at 1 ms.
    for (const nanoseconds no_room : {999999ns, 1000001ns}) {
        scripted::Script script;
        script.no_room_until = no_room;
        scripted::play(script);
        // Without this reset an error from the previous round would make the write skip its work.
        error = {};
        write_Olimex(connection, error, Offsets{1});
        const bool in_time = no_room < 1ms;
        EXPECT_EQ(error.code, in_time ? 0 : 56) << error.source;
        EXPECT_EQ(scripted::now(), in_time ? no_room : 1ms);
        EXPECT_EQ(scripted::sent().size(), in_time ? 1u : 0u);
        if (!in_time) {
            EXPECT_NE(error.source.find("_write-Olimex<ERR>\nUDP Write"), std::string::npos) << error.source;
        }
    }
}

TEST_F(CardOperations, ReadSplitsTheCardsDatagramIntoMainAndServo)
{
    play({from_card(300us, 4)});
    const Reading r = read_Olimex(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(r.count, 7u);
    EXPECT_EQ(r.Main_Olimex, (Values{400, 401, 402, 403, 404, 405, 406}));
    EXPECT_EQ(r.Servo_Olimex, (Values{4, -1, -2, -3, -4, -5, -6}));
    EXPECT_EQ(scripted::now(), 300us); // as soon as it is there
    // One wait for the whole limit, not a series of short ones.
    EXPECT_EQ(scripted::waits(), std::vector<nanoseconds>{1000ms});
}

TEST_F(CardOperations, QueuedDatagramsComeBackOldestFirstTheNextAtOnce)
{
    play({from_card(100us, 1), from_card(200us, 2)});
    // Moves the clock past both arrivals, so that both datagrams are queued before the first read.
    scripted::pass(1ms);
    const Reading older = read_Olimex(connection, error);
    const Reading newer = read_Olimex(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(sequence_of(older), 1);
    EXPECT_EQ(sequence_of(newer), 2);
    EXPECT_EQ(scripted::now(), 1ms); // both were waiting
}

TEST_F(CardOperations, ReadsEndAtTheirLimitWithNoErrorAndZerosUnlessTheCardsDatagramComes)
{
    struct Case {
        const char* name;
        std::vector<scripted::Arrival> arrivals;
        std::int32_t sequence; // 0: zeros
        nanoseconds ended;
    };
    // A foreign datagram neither ends a read nor restarts its limit: one at 500 ms still leaves
    // the end at 1000 ms, not 1500 ms. The limit itself is inclusive: a datagram at exactly 1000
    // ms is taken, one a nanosecond later is not.
    const std::vector<Case> cases = {
        {"a silent card", {}, 0, 1000ms},
        {"a foreign sender", {from_card(500ms, 1, 56, foreign_address)}, 0, 1000ms},
        {"the card's datagram behind a foreign one",
         {from_card(100us, 1, 56, foreign_address), from_card(200us, 2)},
         2,
         200us},
        {"the card's datagram at the limit", {from_card(1000ms, 3)}, 3, 1000ms},
        {"the card's datagram just past the limit", {from_card(1000ms + 1ns, 4)}, 0, 1000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        play(c.arrivals);
        error = {};
        const Reading r = read_Olimex(connection, error);
        // The whole record is compared: after a time-out neither code 56 nor its source text may
        // remain.
        EXPECT_EQ(error, ErrorRecord{});
        EXPECT_EQ(scripted::now(), c.ended);
        if (c.sequence == 0) {
            expect_zeros(r);
        } else {
            EXPECT_EQ(sequence_of(r), c.sequence);
        }
    }
}

TEST_F(CardOperations, OtherReadFailuresAreReportedWithZeros)
{
    ConnectionData unknown = connection;
    unknown.connection_ID = 0x7FFFFFF0;
    Reading r = read_Olimex(unknown, error);
    EXPECT_EQ(error.code, 1);
    EXPECT_NE(error.source.find("_read-Olimex<ERR>\n"), std::string::npos) << error.source;
    expect_zeros(r);

    play({from_card(0ns, 1, 549), from_card(0ns, 2, 548)}); // one byte beyond what is accepted, then exactly as long
    error = {};
    r = read_Olimex(connection, error);
    EXPECT_EQ(error.code, 113) << error.source;
    expect_zeros(r);
    error = {};
    // Getting sequence 2 shows that the oversized datagram was consumed by the read that reported
    // it, and does not block the queue.
    r = read_Olimex(connection, error);
    EXPECT_FALSE(error.status) << error.source;
    EXPECT_EQ(sequence_of(r), 2);
}

TEST_F(CardOperations, IncomingErrorsPassUnchangedAndNothingIsSentOrRead)
{
    play({from_card(0ns, 1)});
    // Each round works on a copy, so the fixture's `error` stays clear for the read at the end.
    for (const ErrorRecord& in : {incoming, incoming_time_out}) {
        ErrorRecord e = in;
        const Reading r = read_Olimex(connection, e);
        EXPECT_EQ(e, in) << "the time-out is cleared only when the read itself ran out of time";
        // Zero rather than 7: the read was skipped altogether.
        EXPECT_EQ(r.count, 0u);
        EXPECT_EQ(r.Main_Olimex, Values{});
        write_Olimex(connection, e, Offsets{1, 2, 3});
        EXPECT_EQ(e, in);
    }
    EXPECT_TRUE(scripted::sent().empty());
    EXPECT_EQ(scripted::receives(), 0);
    const Reading waiting = read_Olimex(connection, error); // still there: nothing was read
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(sequence_of(waiting), 1);
}

TEST(CardTimeOut, ClearingTouchesOnlyAnErrorWithCode56)
{
    const struct {
        ErrorRecord in;
        ErrorRecord out;
    } cases[] = {
        {{true, 56, "_read-Olimex<ERR>\nUDP Read: no datagram"}, {}},
        {{true, 66, "closed"}, {true, 66, "closed"}},
        {{false, 56, ""}, {false, 56, ""}}, // a host's record without status stays as it is
        {{}, {}},
    };
    for (const auto& c : cases) {
        ErrorRecord e = c.in;
        // The second argument comes back as the result whether or not the error is cleared.
        EXPECT_EQ(Olimex_clearUDPreadTimeOut(e, 42), 42u);
        EXPECT_EQ(e, c.out) << c.in.code;
    }
}

TEST_F(CardOperations, CloseClosesEvenWithAnIncomingErrorAndIdsAreNotReused)
{
    ErrorRecord e = incoming;
    close_Olimex(connection, e);
    EXPECT_EQ(e, incoming);
    // A fresh record, since a read given `e` would only pass its error on and show nothing about
    // the endpoint.
    ErrorRecord after;
    (void)read_Olimex(connection, after);
    EXPECT_EQ(after.code, 1) << "the endpoint is gone";

    e = incoming;
    close_Olimex(connection, e); // closing fails now, and the incoming error still wins
    EXPECT_EQ(e, incoming);
    after = {};
    close_Olimex(connection, after);
    EXPECT_EQ(after.code, 1);

    const ConnectionData old = connection;
    connection = init_Olimex(card_ip, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_NE(connection.connection_ID, old.connection_ID);
    EXPECT_TRUE(scripted::sent().empty()); // nothing is sent before closing
}

// A host's two loops on one record: while the reader waits for the card's
// stream (at 1 kHz), a writer in another thread sends all its offsets;
// neither holds up the other.
TEST_F(CardOperations, ReadAndWriteLoopsRunTogetherOnOneRecord)
{
    constexpr int writes = 500;
    constexpr int stream = 100;
    scripted::Script script;
    for (int i = 1; i <= stream; ++i)
        script.arrivals.push_back(from_card(i * 1ms, i));
    // `reading` tells the writer that a read is waiting; `written` lets that read go on.
    std::promise<void> reading, written;
    std::shared_future<void> writes_done = written.get_future().share();
    script.hook_at = 50ms; // in the read that the 50th datagram ends
    // Blocks the virtual clock at 50 ms until the last write is out, which is why every write
    // below is stamped 50 ms, however the threads are scheduled.
    script.hook = [&] {
        reading.set_value();
        writes_done.wait();
    };
    scripted::play(std::move(script));

    std::vector<std::int32_t> sequences;
    ErrorRecord read_error, write_error;
    std::thread reader([&] {
        for (int i = 0; i < stream && !read_error.status; ++i)
            sequences.push_back(sequence_of(read_Olimex(connection, read_error)));
    });
    std::uint32_t in_flight = 0;
    std::thread writer([&] {
        reading.get_future().wait();
        // Taken before the first write, so the one call counted is the waiting read.
        in_flight = udp::calls_in_flight(connection.connection_ID);
        for (std::int32_t i = 1; i <= writes && !write_error.status; ++i)
            write_Olimex(connection, write_error, Offsets{i, i, i, i, i, i, i});
        // Reached also when a write fails and ends the loop early, so the reader is not left
        // blocked in the hook.
        written.set_value();
    });
    writer.join();
    reader.join();
    EXPECT_FALSE(read_error.status) << read_error.source;
    EXPECT_FALSE(write_error.status) << write_error.source;
    EXPECT_EQ(in_flight, 1u) << "the writes went out while a read waited";

    std::vector<std::int32_t> every(stream);
    for (int i = 0; i < stream; ++i)
        every[static_cast<std::size_t>(i)] = i + 1;
    EXPECT_EQ(sequences, every) << "in order, none lost, none twice";
    EXPECT_EQ(scripted::now(), stream * 1ms);
    const std::vector<scripted::Sent> sent = scripted::sent();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(writes));
    for (std::int32_t i = 1; i <= writes; ++i) {
        const scripted::Sent& s = sent[static_cast<std::size_t>(i - 1)];
        ASSERT_EQ(s.bytes, Olimex_encodeUDP(Offsets{i, i, i, i, i, i, i})) << i;
        ASSERT_EQ(s.at, 50ms) << i;
    }
}

TEST_F(CardOperations, CloseEndsAWaitingReadAtOnceWithoutTheTimeOut)
{
    // Declared outside the hook that starts it, so that it can be joined once the read has
    // returned; destroying a thread not yet joined would end the program.
    std::thread closer;
    ErrorRecord close_error;
    scripted::Script script;
    script.hook_at = 300ms;
    script.hook = [&] {
        closer = std::thread([&] { close_Olimex(connection, close_error); });
        // Holds the read at 300 ms until the close has asked for its end; otherwise the clock
        // could run on before the other thread got there.
        scripted::await_cancel();
    };
    scripted::play(std::move(script));
    Reading r;
    // A value the read must overwrite, so that the zeros checked below are its own result.
    r.Main_Olimex[0] = 99;
    r = read_Olimex(connection, error);
    closer.join();
    EXPECT_FALSE(close_error.status) << close_error.source;
    // Code 66, not 56: an interrupted read keeps its error, where one that ran out of time would
    // have had it cleared.
    EXPECT_EQ(error.code, 66) << error.source;
    EXPECT_TRUE(error.status);
    EXPECT_EQ(scripted::now(), 300ms);
    expect_zeros(r);

    const ConnectionData old = connection;
    error = {};
    connection = init_Olimex(card_ip, error); // the port is free again
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_NE(connection.connection_ID, old.connection_ID);
}

} // namespace
} // namespace orvane::iocard

// The card's operations against the simulated card, in a private network
// namespace of the test's own: the card's stream, its record of what it
// received, and reads, writes and a close in separate threads on one record.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "iocard/operations.h"
#include "support/sim_control.h"

namespace orvane::iocard {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using Offsets = std::vector<std::int32_t>;
namespace udp = net;
using testing::CardSim;

const ErrorRecord incoming{true, 5003, "host<ERR>\nbefore"};
const ErrorRecord incoming_time_out{true, 56, "host<ERR>\na time-out of the host's own"};

std::int32_t sequence_of(const Reading& r)
{
    return r.Servo_Olimex[CardSim::servo_sequence];
}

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
        sim.reset();
        connection = init_Olimex(sim.address(), error);
        ASSERT_FALSE(error.status) << error.source;
    }
    void TearDown() override
    {
        ErrorRecord ignored;
        close_Olimex(connection, ignored);
    }

    // Waits until the card has sent `count` datagrams since the reset, and a
    // little longer, so that they wait on the endpoint.
    void wait_until_sent(std::uint64_t count)
    {
        const auto deadline = Clock::now() + 5s;
        while (sim.stats().sent < count && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_for(20ms);
    }

    CardSim sim;
    ErrorRecord error;
    ConnectionData connection;
};

TEST_F(CardOperations, InitOpensTheLocalPortAndSendsNothing)
{
    EXPECT_EQ(connection.net_address, udp::resolve(sim.address()));
    EXPECT_EQ(connection.port_read, 5556);
    EXPECT_EQ(connection.port_send, 5555);
    EXPECT_NE(connection.connection_ID, 0u);
    EXPECT_EQ(udp::local_peer(connection.connection_ID).port, 5556);
    EXPECT_TRUE(sim.received().empty());

    ErrorRecord e = incoming;
    EXPECT_EQ(init_Olimex(sim.address(), e), (ConnectionData{0, 0, 5555, 0}));
    EXPECT_EQ(e, incoming);
}

TEST_F(CardOperations, WriteSendsOneDatagramOfTheOffsetsAndTheirNegations)
{
    const struct {
        Offsets offsets;
        std::size_t size;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6, 7}, 56},
        {{10, -20, 30}, 24},
        {{}, 0},
    };
    for (const auto& c : cases)
        write_Olimex(connection, error, c.offsets);
    write_Olimex(connection, error); // the default: seven zeros
    ASSERT_FALSE(error.status) << error.source;

    const auto received = sim.received();
    ASSERT_EQ(received.size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].bytes, Olimex_encodeUDP(cases[i].offsets)) << i;
        EXPECT_EQ(received[i].bytes.size(), cases[i].size) << i;
        EXPECT_EQ(received[i].port, 5556) << "sent from the card's endpoint";
    }
    EXPECT_EQ(received[3].bytes, Bytes(56, 0));
}

TEST_F(CardOperations, ReadReturnsTheCardsValuesDerivedFromTheOffsets)
{
    const Offsets offsets{100, -200, 300, 4, 5, 6, 2147483647};
    write_Olimex(connection, error, offsets);
    ASSERT_FALSE(error.status) << error.source;
    sim.send();
    const Reading r = read_Olimex(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(r.count, 7u);
    EXPECT_EQ(r.Main_Olimex, (Values{100, -200, 300, 4, 5, 6, 2147483647}));
    EXPECT_EQ(sequence_of(r), 1);
    EXPECT_EQ(r.Servo_Olimex[CardSim::servo_received], 1);
    EXPECT_EQ(r.Servo_Olimex[2], -100);
    EXPECT_EQ(r.Servo_Olimex[4], -300);
}

TEST_F(CardOperations, QueuedDatagramsComeBackOldestFirstTheNextAtOnce)
{
    sim.burst(2);
    wait_until_sent(2);
    const Reading older = read_Olimex(connection, error);
    const auto t0 = Clock::now();
    const Reading newer = read_Olimex(connection, error);
    const auto took = Clock::now() - t0;
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(sequence_of(older), 1);
    EXPECT_EQ(sequence_of(newer), 2);
    EXPECT_LT(took, 500ms); // it was waiting already
}

TEST_F(CardOperations, SilentCardOrAForeignSenderGivesNoErrorAndZerosAfterTheLimit)
{
    for (const bool foreign : {false, true}) {
        if (foreign) {
            sim.foreign();
            wait_until_sent(0);
            ASSERT_EQ(sim.stats().foreign, 1u);
        }
        const auto t0 = Clock::now();
        const Reading r = read_Olimex(connection, error);
        const auto took = Clock::now() - t0;
        EXPECT_FALSE(error.status) << error.source;
        EXPECT_EQ(error, ErrorRecord{});
        expect_zeros(r);
        EXPECT_GE(took, 1000ms) << foreign;
        EXPECT_LE(took, 1500ms) << foreign;
    }
}

TEST_F(CardOperations, AForeignDatagramIsSkippedForTheCardsBehindIt)
{
    sim.foreign(); // sequence 1, from the foreign address
    sim.send();    // sequence 2, from the card
    const Reading r = read_Olimex(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(sequence_of(r), 2);
}

TEST_F(CardOperations, OtherReadFailuresAreReportedWithZeros)
{
    ConnectionData unknown = connection;
    unknown.connection_ID = 0x7FFFFFF0;
    Reading r = read_Olimex(unknown, error);
    EXPECT_EQ(error.code, 1);
    EXPECT_NE(error.source.find("_read-Olimex<ERR>\n"), std::string::npos) << error.source;
    expect_zeros(r);

    error = {};
    sim.length(549); // one byte beyond what the read accepts
    sim.send();
    r = read_Olimex(connection, error);
    EXPECT_EQ(error.code, 113) << error.source;
    expect_zeros(r);

    error = {};
    sim.length(548); // exactly as long as accepted
    sim.send();
    r = read_Olimex(connection, error);
    EXPECT_FALSE(error.status) << error.source;
    EXPECT_EQ(sequence_of(r), 2);
}

TEST_F(CardOperations, IncomingErrorsPassUnchangedAndNothingIsSentOrRead)
{
    sim.send();
    wait_until_sent(1);
    for (const ErrorRecord& in : {incoming, incoming_time_out}) {
        ErrorRecord e = in;
        const Reading r = read_Olimex(connection, e);
        EXPECT_EQ(e, in) << "the time-out is cleared only when the read itself ran out of time";
        EXPECT_EQ(r.count, 0u);
        EXPECT_EQ(r.Main_Olimex, Values{});
        write_Olimex(connection, e, Offsets{1, 2, 3});
        EXPECT_EQ(e, in);
    }
    EXPECT_TRUE(sim.received().empty());
    const Reading waiting = read_Olimex(connection, error); // still there: nothing was read
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(sequence_of(waiting), 1);
}

TEST_F(CardOperations, ClearingTheTimeOutTouchesOnlyAnErrorWithCode56)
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
        EXPECT_EQ(Olimex_clearUDPreadTimeOut(e, 42), 42u);
        EXPECT_EQ(e, c.out) << c.in.code;
    }
}

TEST_F(CardOperations, CloseClosesEvenWithAnIncomingErrorAndIdsAreNotReused)
{
    ErrorRecord e = incoming;
    close_Olimex(connection, e);
    EXPECT_EQ(e, incoming);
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
    connection = init_Olimex(sim.address(), error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_NE(connection.connection_ID, old.connection_ID);
}

// A host's two loops on one record: reads at the card's pace, writes at
// their own, neither holding up the other.
TEST_F(CardOperations, ReadAndWriteLoopsRunTogetherOnOneRecord)
{
    constexpr int writes = 500;
    sim.rate(1000);
    std::atomic<bool> writing_done{false};
    std::vector<std::int32_t> sequences;
    ErrorRecord read_error, write_error;
    std::thread reader([&] {
        while (!writing_done.load()) {
            const Reading r = read_Olimex(connection, read_error);
            if (read_error.status) return;
            sequences.push_back(sequence_of(r));
        }
    });
    std::thread writer([&] {
        for (std::int32_t i = 1; i <= writes && !write_error.status; ++i) {
            const Offsets offsets{i, i, i, i, i, i, i};
            write_Olimex(connection, write_error, offsets);
            std::this_thread::sleep_for(1ms);
        }
        writing_done = true;
    });
    writer.join();
    reader.join();
    EXPECT_FALSE(read_error.status) << read_error.source;
    EXPECT_FALSE(write_error.status) << write_error.source;
    EXPECT_EQ(sim.stats().received, static_cast<std::uint64_t>(writes));
    ASSERT_GT(sequences.size(), 100u); // at least a tenth of the stream in the time of the writes
    for (std::size_t i = 1; i < sequences.size(); ++i)
        ASSERT_GT(sequences[i], sequences[i - 1]) << "in order, none twice, at " << i;
    sim.rate(0);
}

TEST_F(CardOperations, CloseEndsAWaitingReadPromptlyWithoutTheTimeOut)
{
    ErrorRecord read_error;
    Reading r;
    r.Main_Olimex[0] = 99;
    Clock::time_point ended;
    std::thread reader([&] {
        r = read_Olimex(connection, read_error);
        ended = Clock::now();
    });
    const Clock::time_point give_up = Clock::now() + 10s;
    while (udp::calls_in_flight(connection.connection_ID) == 0 && Clock::now() < give_up)
        std::this_thread::sleep_for(1ms);
    const auto closed = Clock::now();
    close_Olimex(connection, error);
    reader.join();
    EXPECT_FALSE(error.status) << error.source;
    EXPECT_EQ(read_error.code, 66) << read_error.source;
    EXPECT_TRUE(read_error.status);
    EXPECT_LT(ended - closed, 500ms);
    expect_zeros(r);

    const ConnectionData old = connection;
    connection = init_Olimex(sim.address(), error); // the port is free again
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_NE(connection.connection_ID, old.connection_ID);
}

} // namespace
} // namespace orvane::iocard

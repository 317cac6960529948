// The simulated card, driven the way the library and the tests drive it:
// offsets from a host socket on 127.0.0.1:5556, scripts over the control
// socket.
#include "support/sim_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orvane::testing::Bytes;
using orvane::testing::CardSim;
using orvane::testing::Datagram;
using orvane::testing::RawSocket;

constexpr auto arrives = 1s;      // for a datagram that is due now
constexpr auto stays_away = 50ms; // for one that must not come

// The index counts 32-bit little-endian words, not bytes: index 13 reads bytes 52 to 55. Widening
// to unsigned before the shift keeps a top byte of 128 or more from overflowing int. Bytes FB FF
// FF FF give -5. A datagram too short for the word makes at() throw.
std::int32_t value_at(const Datagram& d, std::size_t index)
{
    const std::size_t at = 4 * index;
    return static_cast<std::int32_t>(std::uint32_t{d.bytes.at(at)} | std::uint32_t{d.bytes.at(at + 1)} << 8 |
                                     std::uint32_t{d.bytes.at(at + 2)} << 16 | std::uint32_t{d.bytes.at(at + 3)} << 24);
}

std::int32_t sequence_of(const Datagram& d)
{
    // Seven main words come first, so servo fields are counted from word 7.
    return value_at(d, 7 + CardSim::servo_sequence);
}

void put_le32(Bytes& bytes, std::int32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
}

class CardSimTest : public ::testing::Test {
protected:
    void SetUp() override { sim.reset(); }

    // Throws because an ASSERT cannot be used in a function that returns a value; the framework
    // reports the exception as a failure of the test.
    Datagram next()
    {
        auto d = host.receive(arrives);
        if (!d) throw std::runtime_error("no datagram from the card");
        return *d;
    }

    CardSim sim;
    RawSocket host{"127.0.0.1", CardSim::host_port};
};

TEST_F(CardSimTest, StreamsInSequenceAtItsRateUntilPaused)
{
    sim.rate(200);
    // Starting from 0 demands that the first datagram after the reset carries 1; a gap or a repeat
    // then fails at once.
    std::int32_t previous = 0;
    for (int i = 0; i < 10; ++i) {
        const Datagram d = next();
        EXPECT_EQ(d.address, sim.address());
        EXPECT_EQ(d.port, CardSim::port);
        EXPECT_EQ(d.bytes.size(), 56u);
        EXPECT_EQ(sequence_of(d), previous + 1);
        previous = sequence_of(d);
    }
    sim.pause();
    EXPECT_TRUE(sim.stats().paused);
    // Datagrams sent before the pause may still be queued, and would otherwise be taken for new
    // ones.
    host.drain();
    EXPECT_FALSE(host.receive(stays_away));
    sim.resume();
    // Greater, not previous + 1: the datagrams drained above used up sequence numbers too.
    EXPECT_GT(sequence_of(next()), previous);
    sim.rate(0);
    host.drain();
    EXPECT_FALSE(host.receive(stays_away));
}

TEST_F(CardSimTest, ValuesFollowTheOffsetsLastReceived)
{
    Bytes offsets;
    for (const std::int32_t v : {5, -6, 7, -5, 6, -7}) // three offsets, then their negations
        put_le32(offsets, v);
    // The offsets must go out before the send command, since the datagram checked below has to
    // reflect them.
    host.send(sim.address(), CardSim::port, offsets);
    sim.send();
    const Datagram d = next();
    const std::int32_t main[7] = {5, -6, 7, 0, 0, 0, 0};
    for (std::size_t k = 0; k < 7; ++k)
        EXPECT_EQ(value_at(d, k), main[k]) << k;
    EXPECT_EQ(value_at(d, 7 + CardSim::servo_received), 1);
    EXPECT_EQ(value_at(d, 9), -5);
    EXPECT_EQ(value_at(d, 10), 6);
    EXPECT_EQ(value_at(d, 11), -7);
    // The stamp spans two words and either may be zero by itself, so they are tested together.
    EXPECT_NE(value_at(d, 12) | value_at(d, 13), 0) << "stamped with its send time";

    const auto received = sim.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes, offsets);
    EXPECT_EQ(received[0].port, CardSim::host_port);
}

TEST_F(CardSimTest, BurstsForeignSendersAndLengths)
{
    sim.burst(3);
    for (std::int32_t s = 1; s <= 3; ++s)
        EXPECT_EQ(sequence_of(next()), s);
    sim.foreign();
    const Datagram foreign = next();
    EXPECT_EQ(foreign.address, sim.foreign_address());
    // The foreign datagram differs in its sender but continues the card's own count, 4 after the
    // burst's 3.
    EXPECT_EQ(sequence_of(foreign), 4);
    EXPECT_EQ(sim.stats().foreign, 1u);

    sim.length(30);
    sim.send();
    // Thirty bytes end in the middle of word 7, so the size is checked and no sequence is read.
    EXPECT_EQ(next().bytes.size(), 30u);
    sim.length(60);
    sim.send();
    const Datagram padded = next();
    ASSERT_EQ(padded.bytes.size(), 60u);
    // Past the usual 56 bytes, the padding checked here holds its own byte index.
    EXPECT_EQ(padded.bytes[56], 56);
    EXPECT_EQ(padded.bytes[59], 59);
}

TEST_F(CardSimTest, RefusesWhatItCannotDo)
{
    for (const char* command :
         {"rate", "rate x", "rate 100001", "length 1473", "burst -1", "pause now", "nonsense", ""})
        EXPECT_TRUE(sim.command(command).starts_with("error ")) << command;
    // The refused rate commands must also leave the rate as the reset set it.
    EXPECT_EQ(sim.stats().rate, 0u);
}

} // namespace

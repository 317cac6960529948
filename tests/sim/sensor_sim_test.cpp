// The simulated sensor, driven the way the library and the tests drive it:
// requests from a host socket on 127.0.0.1:49152, scripts over the control
// socket.
#include "support/sim_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orvane::testing::Bytes;
using orvane::testing::Datagram;
using orvane::testing::RawSocket;
using orvane::testing::Request;
using orvane::testing::SensorSim;
using Counts = std::array<std::int32_t, 6>;

// Each request is eight bytes: the same first two, then a two-byte command and a four-byte count.
// aquire_once and start_streaming share command 2 and differ only in the count: 1 asks for one
// reply, 0 for replies until stop_streaming.
const Bytes aquire_once = {0x12, 0x34, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
const Bytes start_streaming = {0x12, 0x34, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00};
const Bytes stop_streaming = {0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes set_bias = {0x12, 0x34, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00};

// Numbers of the first reply after a reset. Expected replies are these plus the replies already
// sent, and as the two starts differ, a reply with the words swapped fails the comparison.
constexpr std::uint32_t first_rdt = 1;
constexpr std::uint32_t first_internal = 1001;
constexpr auto arrives = 1s;      // for a datagram that is due now
// Must stay well below the 200 ms of the delayed-reply test, which waits this long and expects
// nothing.
constexpr auto stays_away = 50ms; // for one that must not come

// Holds both ends of the 32-bit range, zero and both signs. The lowest value is written as a
// difference because 2147483648 does not fit an int before the minus applies.
const Counts scripted = {1000000, -1000000, 2147483647, -2147483647 - 1, 0, 5};

// Appends the highest byte first, whatever the byte order of the host: 0x12345678 becomes 12 34 56
// 78. The cast keeps the low eight bits of each shifted value.
void put_be32(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Builds the expected datagram: three header words and six counts of four bytes, 36 in all.
// Negative counts go out as two's complement, so -1000000 becomes FF F0 BD C0.
Bytes reply(std::uint32_t rdt, std::uint32_t internal, std::uint32_t status, const Counts& counts)
{
    Bytes bytes;
    put_be32(bytes, rdt);
    put_be32(bytes, internal);
    put_be32(bytes, status);
    for (const std::int32_t c : counts)
        put_be32(bytes, static_cast<std::uint32_t>(c));
    return bytes;
}

// Reads back the first word that reply() writes. A datagram shorter than four bytes makes at()
// throw, which fails the test instead of reading past the end.
std::uint32_t rdt_of(const Datagram& d)
{
    return std::uint32_t{d.bytes.at(0)} << 24 | std::uint32_t{d.bytes.at(1)} << 16 | std::uint32_t{d.bytes.at(2)} << 8 |
           d.bytes.at(3);
}

class SensorSimTest : public ::testing::Test {
protected:
    void SetUp() override { sim.reset(); }

    void request(const Bytes& bytes) { host.send(sim.address(), SensorSim::port, bytes); }

    // Throws when nothing comes, because a function that returns a value cannot use ASSERT;
    // GoogleTest reports the exception and ends that test.
    Datagram next_datagram()
    {
        auto datagram = host.receive(arrives);
        if (!datagram) throw std::runtime_error("no datagram arrived");
        return *datagram;
    }

    // Takes the first datagram waiting, so earlier replies must have been received or drained, or
    // the answer belongs to another request.
    Datagram ask()
    {
        request(aquire_once);
        return next_datagram();
    }

    SensorSim sim;
    // The port is fixed because the list of recorded requests is compared with 49152.
    RawSocket host{"127.0.0.1", 49152};
};

TEST_F(SensorSimTest, RepliesAsScripted)
{
    struct Case {
        const char* name;
        std::vector<std::string> script;
        Bytes expected;
        bool from_foreign = false;
    };
    const Bytes plain = reply(first_rdt, first_internal, 0, scripted);
    // Valid up to the 36 bytes of plain. Cutting at 14 keeps the 12 header bytes and half of the
    // first count.
    const auto cut = [&](std::size_t n) { return Bytes(plain.begin(), plain.begin() + static_cast<long>(n)); };
    // Every byte past the 36 real ones equals its own index modulo 256: length 40 adds 36, 37, 38
    // and 39, and index 256 starts again at 0.
    const auto padded = [&](std::size_t n) {
        Bytes bytes = plain;
        while (bytes.size() < n)
            bytes.push_back(static_cast<std::uint8_t>(bytes.size()));
        return bytes;
    };
    const std::vector<Case> cases = {
        {"36 bytes, status 0", {}, plain},
        {"status word", {"status 3735928559"}, reply(first_rdt, first_internal, 0xDEADBEEF, scripted)},
        {"status in hex", {"status 0x80000001"}, reply(first_rdt, first_internal, 0x80000001, scripted)},
        {"sequence numbers set", {"sequence 4294967295 7"}, reply(0xFFFFFFFF, 7, 0, scripted)},
        {"empty", {"length 0"}, {}},
        {"cut inside Fx", {"length 14"}, cut(14)},
        {"four bytes more", {"length 40"}, padded(40)},
        {"longest", {"length 548"}, padded(548)},
        {"from the foreign address", {"foreign 1"}, plain, true},
        {"foreign and back", {"foreign 1", "foreign 0"}, plain},
        {"no delay left after a zero delay", {"delay 0"}, plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's script and sequence numbers, so that each case can expect
        // first_rdt and first_internal.
        sim.reset();
        sim.counts(scripted);
        for (const std::string& command : c.script)
            EXPECT_EQ(sim.command(command), "ok") << command;
        const Datagram got = ask();
        EXPECT_EQ(got.bytes, c.expected);
        EXPECT_EQ(got.address, c.from_foreign ? sim.foreign_address() : sim.address());
        EXPECT_EQ(got.port, SensorSim::port);
    }
}

TEST_F(SensorSimTest, SequenceNumbersAdvanceByOnePerReplyAndWrap)
{
    sim.counts(scripted);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(ask().bytes, reply(first_rdt + i, first_internal + i, 0, scripted)) << i;
    // The two numbers wrap on their own: after this pair the first goes to 0 while the second only
    // reaches 0xFFFFFFFF.
    sim.sequence(0xFFFFFFFF, 0xFFFFFFFE);
    EXPECT_EQ(ask().bytes, reply(0xFFFFFFFF, 0xFFFFFFFE, 0, scripted));
    EXPECT_EQ(ask().bytes, reply(0, 0xFFFFFFFF, 0, scripted));
    sim.reset();
    sim.counts(scripted);
    EXPECT_EQ(ask().bytes, reply(first_rdt, first_internal, 0, scripted));
}

TEST_F(SensorSimTest, BiasSubtractsTheCountsOfItsMoment)
{
    const Counts zero{};
    const Counts later = {1000005, -999999, -1, 2147483647, 7, -5};
    sim.counts(scripted);
    request(set_bias);
    // The bias request takes no sequence number and sends no reply, so this is still the first
    // one, and its counts are zero because the bias equals them.
    EXPECT_EQ(ask().bytes, reply(first_rdt, first_internal, 0, zero));
    sim.counts(later);
    // Two's complement differences, as the wire carries them.
    EXPECT_EQ(ask().bytes, reply(first_rdt + 1, first_internal + 1, 0, {5, 1, -2147483647 - 1, -1, 7, -10}));
    request(set_bias);
    EXPECT_EQ(ask().bytes, reply(first_rdt + 2, first_internal + 2, 0, zero));

    // Generated counts vary from sample to sample; a bias zeroes the next one.
    sim.counts_generated();
    // This sample and the next take numbers first_rdt + 3 and + 4, hence the + 5 after the bias.
    const Datagram before = ask();
    EXPECT_NE(ask().bytes, before.bytes);
    request(set_bias);
    EXPECT_EQ(ask().bytes, reply(first_rdt + 5, first_internal + 5, 0, zero));
    EXPECT_EQ(sim.stats().biases, 3u);

    sim.reset();
    sim.counts(scripted);
    EXPECT_EQ(ask().bytes, reply(first_rdt, first_internal, 0, scripted)) << "reset clears the bias";
}

TEST_F(SensorSimTest, DelayedReplyDoesNotHoldBackTheNext)
{
    sim.delay(200ms);
    // Taken before the request leaves, so the time measured at the end cannot come out shorter
    // than the delay itself.
    const auto asked = std::chrono::steady_clock::now();
    request(aquire_once);
    sim.delay(0us);
    request(aquire_once);
    // Numbers are given when a request is handled, not when its reply leaves: the late reply still
    // carries first_rdt although it arrives second.
    EXPECT_EQ(rdt_of(next_datagram()), first_rdt + 1) << "the undelayed reply comes first";
    EXPECT_FALSE(host.receive(stays_away)) << "the delayed reply comes no earlier than its delay";
    EXPECT_EQ(rdt_of(next_datagram()), first_rdt);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, 200ms);
}

TEST_F(SensorSimTest, DropsTheNextRequestsAndRecordsThem)
{
    sim.drop(2);
    for (int i = 0; i < 3; ++i)
        request(aquire_once);
    EXPECT_EQ(rdt_of(next_datagram()), first_rdt) << "dropped requests take no sequence number";
    EXPECT_FALSE(host.receive(stays_away));
    const auto stats = sim.stats();
    // Dropped requests count as requests too: 3 = 1 reply + 2 dropped.
    EXPECT_EQ(stats.requests, 3u);
    EXPECT_EQ(stats.replies, 1u);
    EXPECT_EQ(stats.dropped, 2u);
    EXPECT_EQ(ask().bytes.size(), 36u) << "the drops are used up";
}

TEST_F(SensorSimTest, RecordsEveryRequestInOrderAndSendsOnCommand)
{
    RawSocket other{"127.0.0.1", 0};
    const Bytes junk = {0xAB, 0x00, 0xCD};
    request(aquire_once);
    // Takes the reply off the host socket; left there, it would be what next_datagram() returns
    // for the commanded send below.
    next_datagram();
    request(set_bias);
    request(stop_streaming);
    request(junk);
    // Makes the other socket the last requester, which is where a send without a peer goes.
    other.send(sim.address(), SensorSim::port, aquire_once);
    EXPECT_EQ(other.receive(arrives).value().bytes.size(), 36u);

    const std::vector<Request> expected = {
        {"127.0.0.1", 49152, aquire_once},
        {"127.0.0.1", 49152, set_bias},
        {"127.0.0.1", 49152, stop_streaming},
        {"127.0.0.1", 49152, junk},
        {"127.0.0.1", other.local_port(), aquire_once},
    };
    EXPECT_EQ(sim.requests(), expected);
    EXPECT_EQ(sim.stats().requests, 5u);

    // To the last requester, or to a given peer; from the foreign address when asked.
    sim.send(junk);
    EXPECT_EQ(other.receive(arrives), (Datagram{sim.address(), SensorSim::port, junk}));
    sim.foreign(true);
    sim.send(aquire_once, "127.0.0.1", 49152);
    EXPECT_EQ(next_datagram(), (Datagram{sim.foreign_address(), SensorSim::port, aquire_once}));

    sim.reset();
    EXPECT_TRUE(sim.requests().empty());
    // The reset also forgets the last requester, so a send without a peer has no destination.
    EXPECT_EQ(sim.command("send 00"), "error no request has arrived yet");
}

TEST_F(SensorSimTest, StreamsUntilStopped)
{
    request(start_streaming);
    for (std::uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(rdt_of(next_datagram()), first_rdt + i);
    EXPECT_TRUE(sim.stats().streaming);
    request(stop_streaming);
    EXPECT_FALSE(sim.stats().streaming);
    // Samples sent before the stop may still wait in the socket; they must go before silence can
    // be checked.
    host.drain();
    EXPECT_FALSE(host.receive(stays_away));
}

TEST_F(SensorSimTest, RefusesMalformedCommands)
{
    // Covers missing, surplus, non-numeric and out-of-range arguments. Some lie just past a limit:
    // 549 is one above the longest length, and 4294967296 is 2^32, one more than a status word
    // holds.
    const std::vector<std::string> commands = {
        "",
        "bogus",
        "reset now",
        "delay",
        "delay -1",
        "delay 60000001",
        "drop x",
        "length",
        "length 549",
        "foreign 2",
        "status",
        "status 4294967296",
        "counts 1 2 3",
        "counts 1 2 3 4 5 x",
        "sequence",
        "sequence 1",
        "send",
        "send abc",
        "send 12 to",
        "send 12 to 1.2.3:4",
        "requests 1",
        "stats now",
        "quit now",
    };
    for (const std::string& command : commands) {
        const std::string reply = sim.command(command);
        EXPECT_TRUE(reply.starts_with("error ")) << '"' << command << "\" got: " << reply;
    }
    EXPECT_EQ(sim.command("length 548"), "ok") << "the longest reply is allowed";
}

} // namespace

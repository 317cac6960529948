// The sensor's operations over the UDP layer against the scripted backend in
// virtual time (tests/support/scripted_udp.h): what is sent and when, the
// replies a scripted sensor gives, and every 1 ms limit to the nanosecond.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <vector>

#include "ftsensor/operations.h"
#include "support/scripted_udp.h"

namespace orvane::ftsensor {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;
using Bytes = std::vector<std::uint8_t>;
namespace udp = net;
namespace scripted = testing::scripted_udp;

// Runs the sensor's init, read, bias and close against a scripted backend and checks what they
// return, what they send and when. The fixture opens a connection in SetUp, and the tests then
// adjust the shared `sensor`, which the backend calls by reference to build its replies. `play`
// restarts virtual time and the log of datagrams while the open connection stays usable, so tests
// that check absolute times count from the latest `play`. Results come back as a Reading and an
// ErrorRecord, and the record must be cleared between calls because an error already set makes the
// operations skip their work.
const Bytes aquire_once{0x12, 0x34, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
const Bytes set_bias{0x12, 0x34, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00};
const Bytes stop_streaming{0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

constexpr const char* sensor_ip = "10.77.0.2";
// The same address as `sensor_ip`, one byte per part: 10 is 0A, 77 is 4D, then 00 and 02.
constexpr udp::Address sensor_address = 0x0A4D0002;
constexpr udp::Address foreign_address = 0x0A4D0003;
constexpr udp::Peer sensor_peer{sensor_address, 49152};

const ErrorRecord incoming{true, 5003, "host<ERR>\nbefore"};

// Appends the high byte first, through shifts of 24, 16, 8 and 0: 1000 goes out as 00 00 03 E8.
void put_big_endian(Bytes& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Reads the bytes high-order first. An empty field also gives 0, so a test that cares whether the
// field arrived must check its size as well.
std::uint32_t value_of(const Field& f)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < f.size; ++i)
        v = (v << 8) | f.bytes[i];
    return v;
}

// The sensor as a test scripts it: each "Aquire once" gets one reply after
// `delay` (none while `drops` last), `length` bytes long, from `sender`,
// with both sequence numbers counting from 1.
struct ScriptedSensor {
    nanoseconds delay = 200us;
    // Counts down by one per request left unanswered; those requests do not advance `sequence`.
    int drops = 0;
    // 36 is nine words of four bytes: two sequence numbers, the status and six counts.
    std::size_t length = 36;
    udp::Address sender = sensor_address;
    std::uint32_t status = 0;
    // In millionths of a newton or newton metre, forces first: 3500000 reads back as 3.5.
    std::array<std::int32_t, 6> counts{};
    std::uint32_t sequence = 0;

    std::vector<scripted::Arrival> operator()(const scripted::Sent& request)
    {
        // Bias and stop datagrams get no answer and leave `drops` and `sequence` alone.
        if (request.bytes != aquire_once) return {};
        if (drops > 0) {
            --drops;
            return {};
        }
        ++sequence;
        Bytes reply;
        put_big_endian(reply, sequence);
        // The offset of 1000 tells the two sequence fields apart: the first reply carries 1 and
        // 1001, so swapping them would fail the test.
        put_big_endian(reply, sequence + 1000);
        put_big_endian(reply, status);
        // The cast keeps the two's complement bits, so -2000000 travels as FF E1 7B 80.
        for (const std::int32_t count : counts)
            put_big_endian(reply, static_cast<std::uint32_t>(count));
        // Cuts or pads the 36 bytes: a length of 14 keeps the header and two bytes of the first
        // count, while 40 adds four filler bytes. The filler is not zero, so it would show if it
        // were decoded as data.
        reply.resize(length, 0xA5);
        // The port stays the sensor's even for a foreign sender, so the address alone sets such a
        // reply apart.
        return {{delay, {sender, 49152}, reply, false}};
    }
};

// A read that fails on its own still returns three header fields, each empty. This differs from a
// read given an earlier error, whose count is 0.
void expect_failed_reading(const Reading& r)
{
    EXPECT_EQ(r.count, 3u);
    for (const Field& f : r.Data_header)
        EXPECT_EQ(f.size, 0);
    EXPECT_EQ(r.Forces_N, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(r.Torques_Nm, (std::array<double, 3>{0, 0, 0}));
}

class SensorOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        play({});
        connection = init_FT_sensor(sensor_ip, error);
        ASSERT_FALSE(error.status) << error.source;
    }
    void TearDown() override
    {
        // Some tests have already closed the connection, so this close may fail; its error goes to
        // a throwaway record.
        ErrorRecord ignored;
        close_FT_sensor(connection, ignored);
    }

    // Starts virtual time again with `sensor` answering.
    void play(scripted::Script script)
    {
        // A reference rather than a copy, so a test can change `sensor` after `play` and the next
        // request sees it. The sequence and drop counters also carry on across calls to `play`.
        script.respond = std::ref(sensor);
        scripted::play(std::move(script));
    }
    // The datagrams sent since `play`, as bytes; each to the sensor from its port.
    std::vector<Bytes> sent() const
    {
        std::vector<Bytes> out;
        // The address checks run whenever a test calls this; tests that need just times or counts
        // use scripted::sent() directly.
        for (const scripted::Sent& s : scripted::sent()) {
            EXPECT_EQ(s.to, sensor_peer);
            EXPECT_EQ(s.from.port, 49152);
            out.push_back(s.bytes);
        }
        return out;
    }

    ScriptedSensor sensor;
    ErrorRecord error;
    ConnectionData connection;
};

TEST_F(SensorOperations, InitResolvesAndOpensOnTheSensorPort)
{
    EXPECT_EQ(connection.net_address, sensor_address);
    EXPECT_EQ(connection.port, 49152);
    EXPECT_NE(connection.connection_ID, 0u);
    EXPECT_EQ(udp::local_peer(connection.connection_ID), (udp::Peer{0, 49152}));
    EXPECT_TRUE(sent().empty()); // init sends nothing
}

TEST_F(SensorOperations, ReadReturnsForcesTorquesAndRawHeader)
{
    sensor.status = 0x01020304;
    sensor.counts = {1000000, -2000000, 3500000, 250000, -500000, 1};
    const Reading first = read_FT_sensor(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    ASSERT_EQ(first.count, 3u);
    EXPECT_EQ(first.Forces_N, (std::array<double, 3>{1.0, -2.0, 3.5}));
    EXPECT_EQ(first.Torques_Nm, (std::array<double, 3>{0.25, -0.5, 0.000001}));
    for (const Field& f : first.Data_header)
        EXPECT_EQ(f.size, 4);
    EXPECT_EQ(value_of(first.Data_header[0]), 1u);
    EXPECT_EQ(value_of(first.Data_header[1]), 1001u);
    EXPECT_EQ(value_of(first.Data_header[2]), 0x01020304u);
    // One request at once, then one wait of the read's 1 ms, which the reply ends.
    EXPECT_EQ(scripted::sent().front().at, 0ns);
    EXPECT_EQ(scripted::waits(), std::vector<nanoseconds>{1ms});
    EXPECT_EQ(scripted::now(), 200us);

    const Reading second = read_FT_sensor(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(value_of(second.Data_header[0]), 2u);
    EXPECT_EQ(scripted::now(), 400us);
    EXPECT_EQ(sent(), (std::vector<Bytes>{aquire_once, aquire_once}));
}

// A reply shorter than a sample is an error (62), its fields decoded as far
// as its bytes go.
TEST_F(SensorOperations, ARepliesFirstThirtySixBytesCountUpTo548AndALongerOneIsRefused)
{
    constexpr std::int32_t short_reply = udp::code::system_error;
    sensor.counts = {1000000, 2000000, 3000000, 4000000, 5000000, 6000000};
    struct Case {
        std::size_t length;
        std::int32_t code;
        std::array<double, 3> forces;
        std::array<double, 3> torques;
        std::uint8_t status_size;
    };
    // At 14 bytes, Fx keeps 00 0F of 000F4240 and reads 0.98304. At 35, Tz loses its last byte,
    // 80, and reads 5.999872 instead of 6. At 549 nothing is decoded, not even the header.
    const Case cases[] = {
        {0, short_reply, {0, 0, 0}, {0, 0, 0}, 0},
        // Fx's two bytes are its high-order ones; so are Tz's three.
        {14, short_reply, {0x000F0000 / 1e6, 0, 0}, {0, 0, 0}, 4},
        {35, short_reply, {1, 2, 3}, {4, 5, 0x005B8D00 / 1e6}, 4},
        {36, 0, {1, 2, 3}, {4, 5, 6}, 4},
        {40, 0, {1, 2, 3}, {4, 5, 6}, 4},
        {548, 0, {1, 2, 3}, {4, 5, 6}, 4},
        {549, udp::code::datagram_too_large, {0, 0, 0}, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        sensor.length = c.length;
        // Without this reset, the error from one case would stop the next read before it sent
        // anything.
        error = {};
        const Reading r = read_FT_sensor(connection, error);
        EXPECT_EQ(error.code, c.code) << c.length << ": " << error.source;
        EXPECT_EQ(r.Forces_N, c.forces) << c.length;
        EXPECT_EQ(r.Torques_Nm, c.torques) << c.length;
        EXPECT_EQ(r.Data_header[2].size, c.status_size) << c.length;
    }
}

// Each of the read's two steps has 1 ms of its own, and a reply that misses
// the read's waits on the endpoint for the next read.
TEST_F(SensorOperations, TheRequestAndTheReplyEachHaveOneMillisecond)
{
    struct Case {
        const char* name;
        nanoseconds no_room_until;
        nanoseconds delay;
        int drops;
        udp::Address sender;
        std::int32_t code;
        const char* step; // in the source
        std::size_t requests;
        nanoseconds ended;
    };
    const Case cases[] = {
        {"a reply within the limit", 0ns, 999999ns, 0, sensor_address, 0, "", 1, 999999ns},
        {"a reply just past the limit", 0ns, 1000001ns, 0, sensor_address, 56, "UDP Read", 1, 1ms},
        {"no reply", 0ns, 0ns, 1, sensor_address, 56, "UDP Read", 1, 1ms},
        {"a reply from another address", 0ns, 0ns, 0, foreign_address, 56, "UDP Read", 1, 1ms},
        {"no room to send for 1 ms", 1000001ns, 0ns, 0, sensor_address, 56, "UDP Write", 0, 1ms},
        {"room after 0.5 ms, the reply's 1 ms from then", 500us, 0ns, 1, sensor_address, 56, "UDP Read", 1, 1500us},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `play` does not reset the sensor, so all three settings are assigned for each case.
        sensor.delay = c.delay;
        sensor.drops = c.drops;
        sensor.sender = c.sender;
        scripted::Script script;
        script.no_room_until = c.no_room_until;
        // Also discards what the previous case left behind: the reply that came 1 ns late would
        // otherwise answer the "no reply" case.
        play(script);
        error = {};
        const Reading r = read_FT_sensor(connection, error);
        EXPECT_EQ(error.code, c.code) << error.source;
        EXPECT_EQ(scripted::now(), c.ended);
        EXPECT_EQ(scripted::sent().size(), c.requests);
        if (c.code != 0) {
            EXPECT_NE(error.source.find(std::string("_read-FT-sensor<ERR>\n") + c.step), std::string::npos)
                << error.source;
            EXPECT_NE(error.source.find("within 1 ms"), std::string::npos) << error.source;
            expect_failed_reading(r);
        }
    }
}

TEST_F(SensorOperations, ALateReplyWaitsForTheNextReadWhichTakesItAtOnce)
{
    sensor.counts = {7000000, 0, 0, 0, 0, 0};
    sensor.delay = 1500us;
    const Reading late = read_FT_sensor(connection, error);
    EXPECT_EQ(error.code, 56);
    expect_failed_reading(late);

    // The first read gave up at 1 ms and the reply is due at 1.5 ms; this moves the clock to 2 ms,
    // past its arrival.
    scripted::pass(1ms); // the late reply arrives meanwhile
    // The late reply was built when its request was sent, so it still carries 7000000.
    sensor.counts = {8000000, 0, 0, 0, 0, 0};
    error = {};
    const Reading next = read_FT_sensor(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(next.Forces_N[0], 7.0); // the late one, not the answer to this request
    EXPECT_EQ(scripted::now(), 2ms);  // it was waiting: no time passed
    EXPECT_EQ(sent(), (std::vector<Bytes>{aquire_once, aquire_once}));
}

TEST_F(SensorOperations, BiasSendsSetBiasAndAwaitsNothing)
{
    bias_FT_sensor(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(sent(), std::vector<Bytes>{set_bias});
    EXPECT_EQ(scripted::receives(), 0);
    EXPECT_TRUE(scripted::waits().empty());

    scripted::Script full;
    // One nanosecond past the limit, so the write times out at 1 ms.
    full.no_room_until = 1000001ns;
    play(full);
    bias_FT_sensor(connection, error);
    EXPECT_EQ(error.code, 56) << error.source;
    EXPECT_NE(error.source.find("_bias-FT-sensor<ERR>\nUDP Write"), std::string::npos) << error.source;
    EXPECT_EQ(scripted::now(), 1ms);
}

TEST_F(SensorOperations, IncomingErrorSendsNothing)
{
    ErrorRecord e = incoming;
    const Reading r = read_FT_sensor(connection, e);
    EXPECT_EQ(e, incoming);
    EXPECT_EQ(r.count, 0u);
    bias_FT_sensor(connection, e);
    EXPECT_EQ(e, incoming);
    EXPECT_EQ(init_FT_sensor(sensor_ip, e), ConnectionData{});
    EXPECT_EQ(e, incoming);

    // Close skips its stop datagram but still closes the endpoint.
    close_FT_sensor(connection, e);
    EXPECT_EQ(e, incoming);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(scripted::receives(), 0);
    // A clean record is needed here, since `e` would stop the read before it looked for the
    // endpoint.
    ErrorRecord after;
    (void)read_FT_sensor(connection, after);
    EXPECT_EQ(after.code, 1) << after.source;
}

TEST_F(SensorOperations, CloseSendsStopWithin25SecondsAndClosesOnce)
{
    struct Case {
        nanoseconds no_room_until;
        std::int32_t code;
        nanoseconds ended;
    };
    // Room at 24.999 s still lets the stop datagram out; room at 25.001 s is too late, and close
    // gives up at exactly 25 s.
    const Case cases[] = {
        {0ns, 0, 0ns},
        {24999ms, 0, 24999ms},
        {25001ms, 56, 25000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.no_room_until.count());
        scripted::Script script;
        script.no_room_until = c.no_room_until;
        play(script);
        error = {};
        close_FT_sensor(connection, error);
        EXPECT_EQ(error.code, c.code) << error.source;
        EXPECT_EQ(scripted::now(), c.ended);
        EXPECT_EQ(sent(), c.code == 0 ? std::vector<Bytes>{stop_streaming} : std::vector<Bytes>{});
        ErrorRecord after;
        // Code 1 is expected even after the timed-out case, which shows that the endpoint closes
        // although the stop was never sent.
        close_FT_sensor(connection, after); // the second close finds nothing
        EXPECT_EQ(after.code, 1);
        error = {};
        // Reopens for the next case, and after the last one for TearDown.
        connection = init_FT_sensor(sensor_ip, error);
        ASSERT_FALSE(error.status) << error.source;
    }
}

TEST_F(SensorOperations, CloseReportsTheWriteFailureAndStillCloses)
{
    ConnectionData unset = connection;
    // The ID still names the open endpoint, so just the destination is invalid: the write fails,
    // but close can find what to close.
    unset.net_address = 0;
    close_FT_sensor(unset, error);
    EXPECT_EQ(error.code, 1);
    EXPECT_NE(error.source.find("_close-FT-sensor"), std::string::npos) << error.source;
    EXPECT_NE(error.source.find("unset"), std::string::npos) << error.source;
    ErrorRecord after;
    (void)read_FT_sensor(connection, after); // the endpoint is gone
    EXPECT_EQ(after.code, 1);
}

TEST_F(SensorOperations, StaleAndUnknownIdsReachNoEndpoint)
{
    const ConnectionData stale = connection;
    close_FT_sensor(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    connection = init_FT_sensor(sensor_ip, error); // a new endpoint on the same port
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_NE(connection.connection_ID, stale.connection_ID);
    // Clears the stop datagram of the close above from the log, which must be empty after the
    // loop.
    play({});

    // In turn an ID already closed, zero, and one that names no open endpoint. The rest of the
    // connection is valid, so the ID alone causes the error.
    for (const udp::ConnectionId id : {stale.connection_ID, udp::ConnectionId{0}, udp::ConnectionId{0x7FFFFFFF}}) {
        ConnectionData other = connection;
        other.connection_ID = id;
        ErrorRecord e;
        const Reading r = read_FT_sensor(other, e);
        EXPECT_EQ(e.code, 1) << id;
        EXPECT_NE(e.source.find("names no open endpoint"), std::string::npos) << e.source;
        expect_failed_reading(r);
        e = {};
        bias_FT_sensor(other, e);
        EXPECT_EQ(e.code, 1) << id;
    }
    // Must come before the read below, which sends a request.
    EXPECT_TRUE(sent().empty());
    (void)read_FT_sensor(connection, error); // the live endpoint still works
    EXPECT_FALSE(error.status) << error.source;
}

} // namespace
} // namespace orvane::ftsensor

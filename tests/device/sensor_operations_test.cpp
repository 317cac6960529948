// The sensor's operations against the simulated sensor, in a private network
// namespace of the test's own.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "ftsensor/operations.h"
#include "support/sim_control.h"

namespace orvane::ftsensor {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace udp = net;

const Bytes aquire_once{0x12, 0x34, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01};
const Bytes set_bias{0x12, 0x34, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00};
const Bytes stop_streaming{0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

std::uint32_t value_of(const Field& f)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < f.size; ++i)
        v = (v << 8) | f.bytes[i];
    return v;
}

std::vector<Bytes> sent(testing::SensorSim& sim)
{
    std::vector<Bytes> out;
    for (const auto& r : sim.requests())
        out.push_back(r.bytes);
    return out;
}

const ErrorRecord incoming{true, 5003, "host<ERR>\nbefore"};

class SensorOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.reset();
        connection = init_FT_sensor(sim.address(), error);
        ASSERT_FALSE(error.status) << error.source;
    }
    void TearDown() override
    {
        ErrorRecord ignored;
        close_FT_sensor(connection, ignored);
    }

    // A read that the simulated sensor answered. On a loaded machine the
    // simulator may miss the 1 ms limit; its late reply then waits on the
    // endpoint and the next read takes it, as it would for a host.
    Reading answered_read()
    {
        Reading r;
        for (int attempt = 0; attempt < 5; ++attempt) {
            error = {};
            r = read_FT_sensor(connection, error);
            if (error.code != udp::code::timed_out) break;
            std::this_thread::sleep_for(20ms);
        }
        return r;
    }

    testing::SensorSim sim;
    ErrorRecord error;
    ConnectionData connection;
};

TEST_F(SensorOperations, InitResolvesAndOpensOnTheSensorPort)
{
    EXPECT_EQ(connection.net_address, udp::resolve(sim.address()));
    EXPECT_EQ(connection.port, 49152);
    EXPECT_NE(connection.connection_ID, 0u);
    EXPECT_EQ(udp::local_peer(connection.connection_ID).port, 49152);
    EXPECT_TRUE(sent(sim).empty()); // init sends nothing
}

TEST_F(SensorOperations, ReadReturnsForcesTorquesAndRawHeader)
{
    sim.status(0x01020304);
    sim.counts({1000000, -2000000, 3500000, 250000, -500000, 1});
    const Reading first = answered_read();
    ASSERT_FALSE(error.status) << error.source;
    ASSERT_EQ(first.count, 3u);
    EXPECT_EQ(first.Forces_N, (std::array<double, 3>{1.0, -2.0, 3.5}));
    EXPECT_EQ(first.Torques_Nm, (std::array<double, 3>{0.25, -0.5, 0.000001}));
    for (const Field& f : first.Data_header)
        EXPECT_EQ(f.size, 4);
    EXPECT_EQ(value_of(first.Data_header[2]), 0x01020304u);

    const Reading second = answered_read();
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(value_of(second.Data_header[0]), value_of(first.Data_header[0]) + 1);
    EXPECT_EQ(value_of(second.Data_header[1]), value_of(first.Data_header[1]) + 1);

    const auto requests = sim.requests();
    ASSERT_GE(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.bytes, aquire_once);
        EXPECT_EQ(request.port, 49152);
    }
}

TEST_F(SensorOperations, LongReplyCountsItsFirstThirtySixBytes)
{
    sim.counts({1000000, 2000000, 3000000, 4000000, 5000000, 6000000});
    for (const int length : {36, 40, 548}) {
        sim.length(length);
        const Reading r = answered_read();
        ASSERT_FALSE(error.status) << length << ": " << error.source;
        EXPECT_EQ(r.Forces_N, (std::array<double, 3>{1, 2, 3})) << length;
        EXPECT_EQ(r.Torques_Nm, (std::array<double, 3>{4, 5, 6})) << length;
    }
}

void expect_failed_reading(const Reading& r)
{
    EXPECT_EQ(r.count, 3u);
    for (const Field& f : r.Data_header)
        EXPECT_EQ(f.size, 0);
    EXPECT_EQ(r.Forces_N, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(r.Torques_Nm, (std::array<double, 3>{0, 0, 0}));
}

TEST_F(SensorOperations, LateReplyTimesOutAndIsTakenByTheNextRead)
{
    sim.counts({7000000, 0, 0, 0, 0, 0});
    sim.delay(200ms);
    const auto t0 = std::chrono::steady_clock::now();
    const Reading late = read_FT_sensor(connection, error);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(error.status);
    EXPECT_EQ(error.code, 56);
    EXPECT_NE(error.source.find("_read-FT-sensor"), std::string::npos) << error.source;
    expect_failed_reading(late);
    EXPECT_LT(took, 100ms); // 1 ms write and 1 ms read, with a wide margin

    std::this_thread::sleep_for(250ms); // the late reply is now waiting
    sim.delay(0ms);
    sim.counts({8000000, 0, 0, 0, 0, 0});
    error = {};
    const Reading next = read_FT_sensor(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(next.Forces_N[0], 7.0); // the late one, not the answer to this request
}

TEST_F(SensorOperations, ForeignSenderIsNeverTaken)
{
    sim.foreign(true);
    const auto t0 = std::chrono::steady_clock::now();
    const Reading r = read_FT_sensor(connection, error);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(error.code, 56) << error.source;
    expect_failed_reading(r);
    EXPECT_LT(took, 100ms);
}

TEST_F(SensorOperations, BiasIsSentAndAppliedBySensor)
{
    sim.counts({1000000, 1000000, 1000000, 1000000, 1000000, 1000000});
    bias_FT_sensor(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    const Reading r = answered_read();
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(r.Forces_N, (std::array<double, 3>{0, 0, 0}));
    const std::vector<Bytes> requests = sent(sim);
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0], set_bias);
    EXPECT_EQ(requests[1], aquire_once);
}

TEST_F(SensorOperations, IncomingErrorSendsNothing)
{
    ErrorRecord e = incoming;
    const Reading r = read_FT_sensor(connection, e);
    EXPECT_EQ(e, incoming);
    EXPECT_EQ(r.count, 0u);
    bias_FT_sensor(connection, e);
    EXPECT_EQ(e, incoming);
    EXPECT_EQ(init_FT_sensor(sim.address(), e), ConnectionData{});
    EXPECT_EQ(e, incoming);

    // Close skips its stop datagram but still closes the endpoint.
    close_FT_sensor(connection, e);
    EXPECT_EQ(e, incoming);
    EXPECT_TRUE(sent(sim).empty());
    ErrorRecord after;
    (void)read_FT_sensor(connection, after);
    EXPECT_EQ(after.code, 1) << after.source;
}

TEST_F(SensorOperations, CloseSendsStopAndClosesOnce)
{
    close_FT_sensor(connection, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(sent(sim), (std::vector<Bytes>{stop_streaming}));
    close_FT_sensor(connection, error); // the second close finds nothing
    EXPECT_EQ(error.code, 1);
}

TEST_F(SensorOperations, CloseReportsTheWriteFailureAndStillCloses)
{
    ConnectionData unset = connection;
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
    connection = init_FT_sensor(sim.address(), error); // a new endpoint on the same port
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_NE(connection.connection_ID, stale.connection_ID);
    sim.reset();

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
    EXPECT_TRUE(sent(sim).empty());
    (void)answered_read(); // the live endpoint still works
    EXPECT_FALSE(error.status) << error.source;
}

} // namespace
} // namespace orvane::ftsensor

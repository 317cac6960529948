// Each device's operations once through the real thing, where the tests in
// virtual time stand in for it: the system's sockets against the simulated
// sensor and card (tests/support/with_sims), and the stand-in's bus and the
// close's wait on the steady clock. Only bounds that load cannot break.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <regex>
#include <string>

#include "ftsensor/operations.h"
#include "gripper/operations.h"
#include "iocard/operations.h"
#include "support/ntcan_stand_in.h"
#include "support/sim_control.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using testing::CardSim;
using testing::SensorSim;

std::uint32_t value_of(const ftsensor::Field& f)
{
    std::uint32_t v = 0;
    for (const std::uint8_t byte : f.view())
        v = (v << 8) | byte;
    return v;
}

// One read, or, when a loaded machine made the simulator miss its 1 ms, the
// next: once the simulator has sent its late reply, that reply waits on the
// endpoint and the next read takes it at once.
ftsensor::Reading answered_read(SensorSim& sim, const ftsensor::ConnectionData& c, ErrorRecord& error)
{
    const std::uint64_t replies = sim.stats().replies + 1;
    ftsensor::Reading r = ftsensor::read_FT_sensor(c, error);
    if (error.code != net::code::timed_out) return r;
    // Each look is a round trip to the simulator, which counts a reply once sent.
    while (sim.stats().replies < replies) {}
    error = {};
    return ftsensor::read_FT_sensor(c, error);
}

TEST(SensorSmoke, InitReadBiasAndCloseAgainstTheSimulatedSensor)
{
    SensorSim sim;
    sim.reset();
    sim.status(0x01020304);
    sim.counts({1000000, -2000000, 3500000, 250000, -500000, 1});
    ErrorRecord error;
    const ftsensor::ConnectionData c = ftsensor::init_FT_sensor(sim.address(), error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(c.net_address, net::resolve(sim.address()));

    const ftsensor::Reading r = answered_read(sim, c, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(r.Forces_N, (std::array<double, 3>{1.0, -2.0, 3.5}));
    EXPECT_EQ(r.Torques_Nm, (std::array<double, 3>{0.25, -0.5, 0.000001}));
    EXPECT_EQ(value_of(r.Data_header[2]), 0x01020304u);

    ftsensor::bias_FT_sensor(c, error);
    ASSERT_FALSE(error.status) << error.source;
    ftsensor::close_FT_sensor(c, error);
    EXPECT_FALSE(error.status) << error.source;
    const auto sent = sim.requests();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[sent.size() - 2].bytes, (Bytes{0x12, 0x34, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sent.back().bytes, (Bytes{0x12, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(sent.back().port, 49152);
    EXPECT_EQ(sim.stats().biases, 1u);
}

TEST(CardSmoke, OffsetsOutAndTheStreamBackFromTheSimulatedCard)
{
    CardSim sim;
    sim.reset();
    ErrorRecord error;
    const iocard::ConnectionData c = iocard::init_Olimex(sim.address(), error);
    ASSERT_FALSE(error.status) << error.source;

    const std::vector<std::int32_t> offsets{100, -200, 300, 4, 5, 6, 2147483647};
    iocard::write_Olimex(c, error, offsets);
    ASSERT_FALSE(error.status) << error.source;
    sim.send(); // one datagram, of the offsets it has taken
    const iocard::Reading r = iocard::read_Olimex(c, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(r.Main_Olimex, (iocard::Values{100, -200, 300, 4, 5, 6, 2147483647}));
    EXPECT_EQ(r.Servo_Olimex[CardSim::servo_sequence], 1);
    EXPECT_EQ(r.Servo_Olimex[CardSim::servo_received], 1);
    EXPECT_EQ(sim.received().at(0).bytes, iocard::Olimex_encodeUDP(offsets));

    // The stream, in order: a read waits for the next datagram or takes one waiting.
    sim.rate(1000);
    std::int32_t last = 1;
    for (int i = 0; i < 20; ++i) {
        const iocard::Reading next = iocard::read_Olimex(c, error);
        ASSERT_FALSE(error.status) << error.source;
        ASSERT_GT(next.Servo_Olimex[CardSim::servo_sequence], last) << i;
        last = next.Servo_Olimex[CardSim::servo_sequence];
    }
    sim.rate(0);
    iocard::close_Olimex(c, error);
    EXPECT_FALSE(error.status) << error.source;
}

// On the stand-in's own bus and the steady clock, with a gripper that answers
// at once (its answer is out by the next read).
TEST(GripperSmoke, ARoundTripAndACloseThatWaitsOnTheSteadyClock)
{
    testing::NtcanStandIn bus;
    bus.attach_gripper(0);
    bus.set_up_gripper(0, 2, 0, 0);
    gripper::MessageLog log;
    ErrorRecord error;
    const gripper::ConnectionData c = gripper::init_Gripper(0, error);
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(gripper::read_Gripper(c, error, log).Data_Byte_Array[1], 0x95);
    EXPECT_EQ(gripper::read_Gripper(c, error, log).Data_Byte_Array[1], 0x8B);
    gripper::movpos_Gripper(c, {10.0f, 82.0f, 32.8f, 5000.0f, 1.4f}, error);
    EXPECT_EQ(gripper::read_Gripper(c, error, log),
              (gripper::GripperReading{0x70C, 3, {0x02, 0xB0, 0x01, 0, 0, 0, 0, 0}, true}));
    ASSERT_FALSE(error.status) << error.source;
    EXPECT_EQ(bus.gripper(0).target, 10.0f);
    // The lines carry the local time of day.
    const std::string line = R"(\d\d:[0-5]\d:[0-5]\d\.\d{3}   ID: 70C   Length: 3   Data: 02)";
    EXPECT_TRUE(std::regex_match(log.text(), std::regex(line + "B001\r\n" + line + "8B00\r\n" + line + "9500\r\n")))
        << log.text();

    const auto start = std::chrono::steady_clock::now();
    gripper::close_Gripper(c, error);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
    EXPECT_FALSE(error.status) << error.source;
    EXPECT_EQ(bus.open_channels(), 0);
}

} // namespace
} // namespace orvane

// The sensor and the card on a network of their own, apart from loopback
// (tests/support/with_sims --device-network): a veth pair into the devices'
// namespace, and another interface that the route falls back to while the
// devices' link is down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ftsensor/operations.h"
#include "iocard/operations.h"
#include "support/sim_control.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::CardSim;
using testing::LinkSwitch;
using testing::SensorSim;

std::int32_t sequence_of(const iocard::Reading& r)
{
    return r.Servo_Olimex[CardSim::servo_sequence];
}

// Reads until one brings the card's datagram, `reads` at most (1 s each).
bool hears(const iocard::ConnectionData& connection, int reads)
{
    for (int i = 0; i < reads; ++i) {
        ErrorRecord error;
        const iocard::Reading r = iocard::read_Olimex(connection, error);
        EXPECT_FALSE(error.status) << error.source;
        if (sequence_of(r) > 0) return true;
    }
    return false;
}

class DeviceNetwork : public ::testing::Test {
protected:
    void TearDown() override { link.set(true); }
    LinkSwitch link;
};

TEST_F(DeviceNetwork, ACardWhoseLinkWasDownAtInitIsHeardOnceItIsUp)
{
    CardSim card;
    card.reset();
    link.set(false);
    ErrorRecord error;
    const iocard::ConnectionData connection = iocard::init_Olimex(card.address(), error);
    ASSERT_FALSE(error.status) << error.source;
    link.set(true);
    card.rate(1000);
    EXPECT_TRUE(hears(connection, 5)) << "nothing from the card after its link came up";
    card.rate(0);
    iocard::close_Olimex(connection, error);
    EXPECT_FALSE(error.status) << error.source;
}

TEST_F(DeviceNetwork, ACardStreamingToTheSubnetsBroadcastIsHeard)
{
    CardSim card("ORVANE_NET_BROADCAST_CARD", "ORVANE_NET_BROADCAST_CARD_FOREIGN", "ORVANE_NET_BROADCAST_CARD_CONTROL");
    card.reset();
    ErrorRecord error;
    const iocard::ConnectionData connection = iocard::init_Olimex(card.address(), error);
    ASSERT_FALSE(error.status) << error.source;
    card.rate(1000);
    EXPECT_TRUE(hears(connection, 5)) << "nothing from the card streaming to 10.77.0.255";
    card.rate(0);
    iocard::close_Olimex(connection, error);
    EXPECT_FALSE(error.status) << error.source;
}

// A 1 kHz sensor loop while the link is pulled and put back. The loop's
// reads may time out at any time on a loaded machine, and a reply that came
// late waits for the next read, so what is asserted is what no load can
// make: another code than a time-out, a reply taken twice or out of order,
// an answer while the link is down once a read found none waiting (nothing
// new can arrive then), and no answer after the link is back.
TEST_F(DeviceNetwork, ASensorLoopTimesOutWhileTheLinkIsDownAndAnswersAfter)
{
    SensorSim sensor;
    sensor.reset();
    ErrorRecord error;
    const ftsensor::ConnectionData connection = ftsensor::init_FT_sensor(sensor.address(), error);
    ASSERT_FALSE(error.status) << error.source;

    enum class Phase { before, down, after };
    struct Sample {
        Phase phase;
        std::int32_t code;
        std::uint32_t sequence;
    };
    std::vector<Sample> samples;
    samples.reserve(4000);
    // 0 before, 1 pulling, 2 down, 3 putting back, 4 after.
    std::atomic<int> switched{0};
    std::thread switcher([&] {
        std::this_thread::sleep_for(1s);
        switched = 1;
        link.set(false);
        switched = 2;
        std::this_thread::sleep_for(1s);
        switched = 3;
        link.set(true);
        switched = 4;
    });
    Clock::time_point due = Clock::now();
    const Clock::time_point end = due + 3500ms;
    while (due < end) {
        // A read under way while the link changes is of neither phase.
        const int at_start = switched.load();
        ErrorRecord read_error;
        const ftsensor::Reading r = ftsensor::read_FT_sensor(connection, read_error);
        const int at_end = switched.load();
        const Phase phase = at_end == 0 ? Phase::before : at_end == 2 ? Phase::down : Phase::after;
        std::uint32_t sequence = 0;
        for (const std::uint8_t byte : r.Data_header[0].view())
            sequence = (sequence << 8) | byte;
        if (at_start == at_end && at_end % 2 == 0) samples.push_back({phase, read_error.code, sequence});
        due += 1ms;
        std::this_thread::sleep_until(due);
    }
    switcher.join();

    int answered[3] = {0, 0, 0};
    int timed_out_while_down = 0;
    int answered_after_that = 0;
    std::uint32_t last_sequence = 0;
    for (const Sample& s : samples) {
        ASSERT_TRUE(s.code == 0 || s.code == 56) << "code " << s.code;
        if (s.phase == Phase::down && s.code == 56) ++timed_out_while_down;
        if (s.code != 0) continue;
        ++answered[static_cast<int>(s.phase)];
        if (s.phase == Phase::down && timed_out_while_down > 0) ++answered_after_that;
        EXPECT_GT(s.sequence, last_sequence) << "a reply taken twice or out of order";
        last_sequence = s.sequence;
    }
    EXPECT_GT(answered[0], 0) << "no answer before the link was pulled";
    EXPECT_GT(timed_out_while_down, 0);
    EXPECT_EQ(answered_after_that, 0) << "answers while the link was down (" << answered[1] << " waiting ones before)";
    EXPECT_GT(answered[2], 0) << "no answer after the link was back";
    ftsensor::close_FT_sensor(connection, error);
    EXPECT_FALSE(error.status) << error.source;
}

} // namespace
} // namespace orvane

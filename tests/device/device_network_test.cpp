// The sensor and the card on a network of their own, apart from loopback
// (tests/support/with_sims --device-network): a veth pair into the devices'
// namespace, and another interface that the route falls back to while the
// devices' link is down.
#include <gtest/gtest.h>

#include "ftsensor/operations.h"
#include "iocard/operations.h"
#include "support/sim_control.h"

namespace orvane {
namespace {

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

// A sensor loop while the link is pulled and put back, each switch made
// between two reads once the loop has seen what it waits for: answers
// before, time-outs while down, answers after. The loop's reads may time
// out at any time on a loaded machine, and a reply that came late waits for
// the next read, so what is asserted is what no load can make: another code
// than a time-out, a reply taken twice or out of order, an answer while the
// link is down once a read found none waiting (nothing new can arrive then),
// and no answer after the link is back.
TEST_F(DeviceNetwork, ASensorLoopTimesOutWhileTheLinkIsDownAndAnswersAfter)
{
    SensorSim sensor;
    sensor.reset();
    ErrorRecord error;
    const ftsensor::ConnectionData connection = ftsensor::init_FT_sensor(sensor.address(), error);
    ASSERT_FALSE(error.status) << error.source;

    std::uint32_t last_sequence = 0;
    struct Tally {
        int answered = 0;
        int timed_out = 0;
        int answered_after_a_time_out = 0;
    };
    // Reads until `enough` reads ended with `code`, or `most` reads.
    const auto loop = [&](std::int32_t code, int enough, int most) {
        Tally t;
        for (int i = 0; i < most && (code == 0 ? t.answered : t.timed_out) < enough; ++i) {
            ErrorRecord read_error;
            const ftsensor::Reading r = ftsensor::read_FT_sensor(connection, read_error);
            EXPECT_TRUE(read_error.code == 0 || read_error.code == 56) << "code " << read_error.code;
            if (read_error.code != 0) {
                ++t.timed_out;
                continue;
            }
            ++t.answered;
            if (t.timed_out > 0) ++t.answered_after_a_time_out;
            std::uint32_t sequence = 0;
            for (const std::uint8_t byte : r.Data_header[0].view())
                sequence = (sequence << 8) | byte;
            EXPECT_GT(sequence, last_sequence) << "a reply taken twice or out of order";
            last_sequence = sequence;
        }
        return t;
    };
    // While down a read takes its 1 ms, so each phase lasts a few seconds at most.
    const Tally before = loop(0, 100, 3000);
    link.set(false);
    const Tally down = loop(56, 100, 3000);
    link.set(true);
    const Tally after = loop(0, 100, 3000);

    EXPECT_GT(before.answered, 0) << "no answer before the link was pulled";
    EXPECT_GT(down.timed_out, 0);
    EXPECT_EQ(down.answered_after_a_time_out, 0)
        << "answers while the link was down (" << down.answered << " waiting ones before)";
    EXPECT_GT(after.answered, 0) << "no answer after the link was back";
    ftsensor::close_FT_sensor(connection, error);
    EXPECT_FALSE(error.status) << error.source;
}

} // namespace
} // namespace orvane

// What a host sees when it falls into one of the hazards that the host guide
// lists: each test shows one, through the built library, as a host meets it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvane.h"
#include "orvane_loader.h"
#include "support/host_records.h"
#include "support/ntcan_stand_in.h"
#include "support/sim_control.h"

namespace {

using namespace std::chrono_literals;
using orvane::host_testing::code_of;
using orvane::host_testing::failed;
using orvane::host_testing::text_of;

std::uint32_t big_endian(OrvaneTextHandle field)
{
    std::uint32_t value = 0;
    for (std::int32_t i = 0; i < orvane_text_length(field); ++i)
        value = (value << 8) | orvane_text_bytes(field)[i];
    return value;
}

class HostHazards : public ::testing::Test {
protected:
    void SetUp() override
    {
        char why[512] = "";
        ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why), 0) << why;
    }
    void TearDown() override
    {
        orvane_release_text_array(&header);
        orvane_release_error(&error);
        orvane_unload(&lib);
    }

    OrvaneSensorConnectionData open_sensor()
    {
        sensor.reset();
        OrvaneSensorConnectionData c{};
        lib.initFTSensor(sensor.address().c_str(), &c, nullptr, &error);
        EXPECT_FALSE(failed(error)) << text_of(error.source);
        return c;
    }

    // One read; the RDT sequence number of the reply it took.
    std::uint32_t read_sensor(const OrvaneSensorConnectionData& c)
    {
        std::int32_t fc = 3, tc = 3;
        lib.readFTSensor(&c, &header, forces.data(), &fc, torques.data(), &tc, nullptr, &error);
        return big_endian(orvane_text_array_at(header, 0));
    }

    OrvaneLibrary lib{};
    OrvaneErrorRecord error{};
    OrvaneTextArrayHandle header = nullptr;
    std::array<double, 3> forces{}, torques{};
    orvane::testing::SensorSim sensor;
};

TEST_F(HostHazards, AfterLateSensorRepliesEveryReadTakesAnOlderReply)
{
    const OrvaneSensorConnectionData c = open_sensor();
    sensor.sequence(100, 0);
    // Three replies later than the 1 ms limit: three time-outs, and three
    // replies waiting on the endpoint.
    sensor.delay(20ms);
    for (int i = 0; i < 3; ++i) {
        read_sensor(c);
        EXPECT_EQ(code_of(error), ORVANE_ERROR_TIMEOUT);
    }
    std::this_thread::sleep_for(100ms);
    sensor.delay(0us);
    // Each read now takes the oldest reply waiting, and its own joins the
    // queue: the host stays three replies behind. The RDT sequence numbers
    // are its only sign: after three time-outs they go on by one, not four.
    std::uint32_t previous = 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        orvane_release_error(&error);
        std::uint32_t rdt = read_sensor(c);
        for (int retry = 0; retry < 5 && failed(error); ++retry) // a loaded machine may miss the limit
            rdt = read_sensor(c);
        ASSERT_FALSE(failed(error)) << text_of(error.source);
        // The first is the first late reply, not the reply to this request.
        EXPECT_EQ(rdt, i == 0 ? 100u : previous + 1);
        previous = rdt;
    }
    std::this_thread::sleep_for(50ms); // the last read's own request, answered after that read returned
    // Three replies still wait; more when a loaded machine made more reads late.
    EXPECT_GE(sensor.stats().replies - (previous - 100 + 1), 3u);
    // Closing and opening again drops what waits.
    lib.closeFTSensor(&c, nullptr, nullptr);
    const OrvaneSensorConnectionData fresh = open_sensor();
    sensor.sequence(500, 0);
    std::uint32_t rdt = read_sensor(fresh);
    for (int retry = 0; retry < 5 && failed(error); ++retry)
        rdt = read_sensor(fresh);
    EXPECT_GE(rdt, 500u);
    lib.closeFTSensor(&fresh, nullptr, nullptr);
}

TEST_F(HostHazards, AShortCardDatagramDecodesAsZerosWithNoError)
{
    orvane::testing::CardSim card;
    card.reset();
    OrvaneCardConnectionData c{};
    lib.initOlimex(card.address().c_str(), &c, nullptr, &error);
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    const std::int32_t offsets[7] = {10, 20, 30, 40, 50, 60, 70};
    lib.writeOlimex(&c, offsets, 7, nullptr, &error);
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    card.length(12); // Main 0 to 2, the card's echo of the first three offsets
    card.send();
    std::array<std::int32_t, 7> main{}, servo{};
    std::int32_t mc = 7, sc = 7;
    lib.readOlimex(&c, main.data(), &mc, servo.data(), &sc, nullptr, &error);
    EXPECT_FALSE(failed(error)) << text_of(error.source);
    EXPECT_EQ(main, (std::array<std::int32_t, 7>{10, 20, 30, 0, 0, 0, 0}));
    EXPECT_EQ(servo, (std::array<std::int32_t, 7>{}));
    lib.closeOlimex(&c, nullptr, nullptr);
}

TEST_F(HostHazards, ADatagramFromTheSensorsAddressOnAnyPortCounts)
{
#ifdef _WIN32
    GTEST_SKIP() << "under Wine a socket bound to the sensor's address takes every address";
#else
    const OrvaneSensorConnectionData c = open_sensor();
    sensor.drop(1); // the sensor itself does not answer this once
    std::array<std::uint8_t, 36> forged{};
    forged[15] = 0x40; // Fx: 0x40 counts
    orvane::testing::RawSocket other_port(sensor.address(), 0);
    other_port.send("127.0.0.1", orvane::testing::SensorSim::port, forged);
    std::this_thread::sleep_for(20ms);
    read_sensor(c);
    EXPECT_FALSE(failed(error)) << text_of(error.source);
    EXPECT_EQ(forces[0], 0x40 / 1000000.0) << "the forged datagram was taken for the sensor's reply";
    lib.closeFTSensor(&c, nullptr, nullptr);
#endif
}

TEST_F(HostHazards, ACardReadLoopSlowerThanTheStreamReadsOldDatagrams)
{
    orvane::testing::CardSim card;
    card.reset();
    OrvaneCardConnectionData c{};
    lib.initOlimex(card.address().c_str(), &c, nullptr, &error);
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    card.rate(1000);
    std::array<std::int32_t, 7> main{}, servo{};
    std::uint32_t lag = 0;
    for (int i = 0; i < 10; ++i) {
        std::int32_t mc = 7, sc = 7;
        lib.readOlimex(&c, main.data(), &mc, servo.data(), &sc, nullptr, &error);
        ASSERT_FALSE(failed(error)) << text_of(error.source);
        lag = card.stats().sequence - static_cast<std::uint32_t>(servo[orvane::testing::CardSim::servo_sequence]);
        std::this_thread::sleep_for(20ms); // a loop of 50 reads a second
    }
    card.reset();
    EXPECT_GT(lag, 100u) << "the datagram read is that many behind the card's newest";
    lib.closeOlimex(&c, nullptr, nullptr);
}

class GripperHazards : public HostHazards {
protected:
    void SetUp() override
    {
        HostHazards::SetUp();
        lib.initGripper(0, &gripper, nullptr, &error);
        ASSERT_FALSE(failed(error)) << text_of(error.source);
    }
    orvane::testing::NtcanStandIn bus;
    OrvaneGripperConnectionData gripper{};
};

TEST_F(GripperHazards, GripperCommandsFromTwoThreadsInterleaveTheirFragments)
{
    // A move is four frames, each its own call into the interface library;
    // nothing holds a write from another thread off between them. The
    // writer sends a burst beside each move, then waits, so that the
    // journal stands still while it is read.
    std::atomic<int> asked{0}, done{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::array<std::uint8_t, 8> data{0xEE};
        for (int burst = 1; !stop; ++burst) {
            while (asked < burst && !stop)
                std::this_thread::yield();
            for (int i = 0; i < 16 && !stop; ++i)
                lib.writeGripper(&gripper, 1, data.data(), 1, nullptr, nullptr);
            done = burst;
        }
    });
    bool interleaved = false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    for (int burst = 1; !interleaved && std::chrono::steady_clock::now() < until; ++burst) {
        const std::int32_t first = bus.journal_size();
        asked = burst;
        lib.movposGripper(&gripper, 10, 10, 10, 10, 1, nullptr, nullptr);
        while (done < burst)
            std::this_thread::yield();
        int fragments_seen = 0;
        for (const NtcanSimCall& call : bus.journal(first)) {
            if (std::string(call.function) != "canWrite") continue;
            const std::uint8_t code = call.message[9];
            if (call.message[8] != 0xEE && code >= 0x84 && code <= 0x86)
                ++fragments_seen;
            else if (fragments_seen > 0 && fragments_seen < 4)
                interleaved = true; // another thread's frame between two fragments of the move
        }
    }
    stop = true;
    writer.join();
    EXPECT_TRUE(interleaved);
}

TEST_F(GripperHazards, ACloseWhoseClosingMessageFailsLeavesTheChannelOpen)
{
    const std::int32_t open = bus.open_channels();
    const std::int32_t writes = [&] {
        std::int32_t n = 0;
        for (const NtcanSimCall& call : bus.journal())
            n += std::string(call.function) == "canWrite" ? 1 : 0;
        return n;
    }();
    bus.fail("canWrite", writes + 1, 0xE0000042u);
    lib.closeGripper(&gripper, nullptr, &error);
    EXPECT_TRUE(failed(error));
    EXPECT_EQ(bus.open_channels(), open) << "the channel stays open";
    orvane_release_error(&error);
    lib.closeGripper(&gripper, nullptr, &error);
    EXPECT_FALSE(failed(error)) << text_of(error.source);
    EXPECT_EQ(bus.open_channels(), open - 1) << "a clean close closes it";
}

// Every frame fails on a dead bus: the close keeps its channel, a new init
// opens another beside it (its opening messages fail too), and only the
// unload closes both.
TEST_F(GripperHazards, OnADeadBusAFailedCloseAndANewInitLeaveTwoChannelsOpen)
{
    std::int32_t writes = 0;
    for (const NtcanSimCall& call : bus.journal())
        writes += std::string(call.function) == "canWrite" ? 1 : 0;
    for (std::int32_t next = 1; next <= 3; ++next) // the closing message, then the two opening ones
        bus.fail("canWrite", writes + next, 0xE0000042u);
    lib.closeGripper(&gripper, nullptr, &error);
    EXPECT_TRUE(failed(error));
    orvane_release_error(&error);
    OrvaneGripperConnectionData again{};
    lib.initGripper(0, &again, nullptr, &error);
    EXPECT_TRUE(failed(error)) << "the opening messages fail on the dead bus";
    const std::int32_t first = gripper.can_handle, second = again.can_handle;
    EXPECT_NE(second, -1) << "the new channel's handle comes back all the same";
    EXPECT_NE(second, first);
    EXPECT_EQ(bus.open_channels(), 2);
    orvane_unload(&lib);
    // On Windows the unload closes them on threads of their own, just after it.
    for (int waited = 0; bus.open_channels() != 0 && waited < 200; ++waited)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(bus.open_channels(), 0);
}

TEST(HostHazard, AnOutputRecordNotZeroedCrashesTheCall)
{
#ifdef _WIN32
    GTEST_SKIP() << "shown natively: a death test under Wine would leave a crash dialog's process behind";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            OrvaneLibrary lib{};
            char why[512] = "";
            if (orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why) != 0) std::exit(0);
            // What a stack record holds before it is set: here a pointer
            // into nowhere, taken for a handle the library handed out.
            OrvaneErrorRecord garbage;
            std::memset(&garbage, 0x5A, sizeof garbage);
            lib.closeFTSensor(nullptr, nullptr, &garbage);
        },
        "");
#endif
}

} // namespace

// An address that does not resolve: init passes, as hosts expect, and the
// first datagram fails instead of going to this host; the address texts that
// resolve and those that do not; this host's own address. Alone in its
// network namespace, because the endpoint then takes the sensor port on every
// address.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>

#include "orvane.h"
#include "orvane_loader.h"
#include "support/host_records.h"

namespace {

using orvane::host_testing::code_of;
using orvane::host_testing::text_of;

class UnsetAddress : public ::testing::Test {
protected:
    void SetUp() override
    {
        char why[512] = "";
        ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why), 0) << why;
    }
    void TearDown() override
    {
        orvane_release_error(&error);
        orvane_unload(&lib);
    }

    // Code and source of the record, read by value from the packed record.
    std::pair<std::int32_t, std::string> outcome() const { return {code_of(error), text_of(error.source)}; }

    OrvaneLibrary lib{};
    OrvaneErrorRecord error{};
};

TEST_F(UnsetAddress, FailsAtFirstUseNotAtInit)
{
    for (const char* ip : {static_cast<const char*>(nullptr), "", "no-such-sensor.invalid"}) {
        SCOPED_TRACE(ip == nullptr ? "null IP" : ip);
        OrvaneSensorConnectionData connection{};
        lib.initFTSensor(ip, &connection, nullptr, &error);
        ASSERT_EQ(error.status, 0) << outcome().second;
        const std::uint32_t address = connection.net_address, id = connection.connection_id;
        const std::uint16_t port = connection.port;
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(port, 49152);
        EXPECT_NE(id, 0u);

        std::array<double, 3> forces{9, 9, 9}, torques{9, 9, 9};
        std::int32_t forces_count = 3, torques_count = 3;
        lib.readFTSensor(&connection, nullptr, forces.data(), &forces_count, torques.data(), &torques_count, nullptr,
                         &error);
        EXPECT_EQ(outcome().first, 1);
        EXPECT_NE(outcome().second.find("_read-FT-sensor<ERR>\n"), std::string::npos) << outcome().second;
        EXPECT_NE(outcome().second.find("unset"), std::string::npos) << outcome().second;
        EXPECT_EQ(forces, (std::array<double, 3>{0, 0, 0}));
        EXPECT_EQ(torques_count, 3);

        lib.biasFTSensor(&connection, nullptr, &error);
        EXPECT_EQ(outcome().first, 1);

        // The stop datagram has nowhere to go, and the endpoint closes all the
        // same: the next round opens the port again.
        lib.closeFTSensor(&connection, nullptr, &error);
        EXPECT_EQ(outcome().first, 1);
        EXPECT_NE(outcome().second.find("_close-FT-sensor<ERR>\n"), std::string::npos) << outcome().second;
    }
}

// The card's read waits for no datagram from address 0: it fails at once,
// as the write does, instead of a second of silence that reads as zeros.
TEST_F(UnsetAddress, TheCardsReadFailsAtOnce)
{
    OrvaneCardConnectionData connection{};
    lib.initOlimex("no-such-card.invalid", &connection, nullptr, &error);
    ASSERT_EQ(error.status, 0) << outcome().second;
    std::array<std::int32_t, 7> main, servo;
    main.fill(-9);
    servo.fill(-9);
    std::int32_t main_count = 7, servo_count = 7;
    const auto start = std::chrono::steady_clock::now();
    lib.readOlimex(&connection, main.data(), &main_count, servo.data(), &servo_count, nullptr, &error);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(outcome().first, 1);
    EXPECT_NE(outcome().second.find("_read-Olimex<ERR>\nUDP Read: the device address is unset"), std::string::npos)
        << outcome().second;
    EXPECT_LT(took, std::chrono::milliseconds(500)) << "the read waited for its 1000 ms";
    EXPECT_EQ(main, (std::array<std::int32_t, 7>{}));
    EXPECT_EQ(servo_count, 7);
    lib.closeOlimex(&connection, nullptr, nullptr);
}

// One rule on every system: what the library reads as an address, and what
// it refuses (address 0) before any resolver of the system sees it.
TEST_F(UnsetAddress, AddressTextsReadByTheLibrarysOwnRule)
{
    const struct {
        const char* text;
        std::uint32_t address;
    } cases[] = {
        {"192.168.001.002", 0xC0A80102}, // octal and decimal read alike
        {"192.168.001.010", 0},          // 8 or 10
        {"192.168.1.08", 0},             // no octal
        {"0x7f.0.0.2", 0},
        {"0x7f000002", 0},
        {"127.1", 0},
        {"2130706434", 0},
        {"127.0.0.2 x", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OrvaneSensorConnectionData connection{};
        lib.initFTSensor(c.text, &connection, nullptr, &error);
        ASSERT_EQ(error.status, 0) << outcome().second;
        const std::uint32_t address = connection.net_address;
        EXPECT_EQ(address, c.address);
        lib.closeFTSensor(&connection, nullptr, nullptr);
    }
}

// Sent to this host's own sensor port, the request comes back to the
// library itself: 8 bytes, no sample, and the read says so.
TEST_F(UnsetAddress, TheOwnRequestHeardBackIsNoReply)
{
    OrvaneSensorConnectionData connection{};
    lib.initFTSensor("127.0.0.1", &connection, nullptr, &error);
    ASSERT_EQ(error.status, 0) << outcome().second;
    std::array<double, 3> forces{9, 9, 9}, torques{9, 9, 9};
    std::int32_t forces_count = 3, torques_count = 3;
    lib.readFTSensor(&connection, nullptr, forces.data(), &forces_count, torques.data(), &torques_count, nullptr,
                     &error);
    EXPECT_EQ(outcome().first, ORVANE_ERROR_NETWORK);
    EXPECT_NE(outcome().second.find("a reply of 8 bytes from 127.0.0.1, shorter than the 36 bytes of a sample"),
              std::string::npos)
        << outcome().second;
    EXPECT_EQ(forces, (std::array<double, 3>{0, 0, 0}));
    lib.closeFTSensor(&connection, nullptr, nullptr);
}

TEST_F(UnsetAddress, CloseOfANullRecordReachesNothing)
{
    lib.closeFTSensor(nullptr, nullptr, &error);
    EXPECT_EQ(error.status, 1);
    EXPECT_EQ(outcome().first, 1);
}

// A host that exits with the library loaded and an endpoint open: the
// library's unload hook runs at exit and must find its state intact.
TEST(HostExit, WithAnEndpointOpenIsClean)
{
    EXPECT_EXIT(
        {
            OrvaneLibrary lib{};
            char why[512] = "";
            if (orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why) != 0) std::exit(2);
            OrvaneSensorConnectionData connection{};
            lib.initFTSensor(nullptr, &connection, nullptr, nullptr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

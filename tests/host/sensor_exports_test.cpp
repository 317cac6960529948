// The sensor's exports through the built library, loaded as a host loads it,
// against the simulated sensor.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "orvane.h"
#include "orvane_loader.h"
#include "support/host_records.h"
#include "support/sim_control.h"

namespace {

static_assert(sizeof(OrvaneSensorConnectionData) == 10);
static_assert(offsetof(OrvaneSensorConnectionData, port) == 4);
static_assert(offsetof(OrvaneSensorConnectionData, connection_id) == 6);

using orvane::host_testing::code_of;
using orvane::host_testing::failed;
using orvane::host_testing::text_of;

class SensorExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        char why[512] = "";
        ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why), 0) << why;
        sim.reset();
        sim.counts({1000000, 2000000, 3000000, 4000000, 5000000, 6000000});
        lib.initFTSensor(sim.address().c_str(), &connection, nullptr, &error);
        ASSERT_FALSE(failed(error)) << text_of(error.source);
    }
    void TearDown() override
    {
        lib.closeFTSensor(&connection, nullptr, nullptr);
        orvane_release_text_array(&header);
        orvane_release_error(&error);
        orvane_unload(&lib);
    }

    void read(double* forces, std::int32_t* forces_count, double* torques, std::int32_t* torques_count)
    {
        lib.readFTSensor(&connection, &header, forces, forces_count, torques, torques_count, nullptr, &error);
    }

    // A read that the simulated sensor answered: on a loaded machine it may
    // miss the 1 ms limit, and its late reply is then taken by the next read.
    void answered_read(double* forces, std::int32_t* forces_count, double* torques, std::int32_t* torques_count)
    {
        const std::int32_t capacities[2] = {forces_count != nullptr ? *forces_count : 0,
                                            torques_count != nullptr ? *torques_count : 0};
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (forces_count != nullptr) *forces_count = capacities[0];
            if (torques_count != nullptr) *torques_count = capacities[1];
            read(forces, forces_count, torques, torques_count);
            if (code_of(error) != 56) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    OrvaneLibrary lib{};
    orvane::testing::SensorSim sim;
    OrvaneSensorConnectionData connection{};
    OrvaneErrorRecord error{};
    OrvaneTextArrayHandle header = nullptr;
};

TEST_F(SensorExports, InitFillsThePackedRecord)
{
    unsigned char raw[10];
    std::memcpy(raw, &connection, sizeof raw);
    EXPECT_EQ(raw[4] | raw[5] << 8, 49152); // little-endian port at offset 4
    const std::uint32_t address = connection.net_address, id = connection.connection_id;
    EXPECT_EQ(address >> 24, 127u); // first octet most significant
    EXPECT_NE(id, 0u);
}

TEST_F(SensorExports, ReadDeliversValuesCountsAndRawHeader)
{
    std::array<double, 3> forces{}, torques{};
    std::int32_t forces_count = 3, torques_count = 3;
    answered_read(forces.data(), &forces_count, torques.data(), &torques_count);
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    EXPECT_EQ(forces, (std::array<double, 3>{1, 2, 3}));
    EXPECT_EQ(torques, (std::array<double, 3>{4, 5, 6}));
    EXPECT_EQ(forces_count, 3);
    EXPECT_EQ(torques_count, 3);
    ASSERT_EQ(orvane_text_array_length(header), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(orvane_text_length(orvane_text_array_at(header, i)), 4);
    const OrvaneTextArrayHandle kept = header;
    read(forces.data(), &forces_count, torques.data(), &torques_count);
    EXPECT_EQ(header, kept); // a held handle is filled in place
}

TEST_F(SensorExports, CountsAndCapacities)
{
    std::array<double, 3> torques{9, 9, 9};
    std::int32_t forces_count = 0, torques_count = 2;
    answered_read(nullptr, &forces_count, torques.data(), &torques_count);
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    EXPECT_EQ(forces_count, 3); // a null buffer learns how many there are
    EXPECT_EQ(torques_count, 2);
    EXPECT_EQ(torques, (std::array<double, 3>{4, 5, 9})); // Tx and Ty only
}

TEST_F(SensorExports, FailedExchangeGivesZerosAndTheError)
{
    sim.drop(1);
    std::array<double, 3> forces{9, 9, 9}, torques{9, 9, 9};
    std::int32_t forces_count = 3, torques_count = 3;
    read(forces.data(), &forces_count, torques.data(), &torques_count);
    EXPECT_TRUE(failed(error));
    EXPECT_EQ(code_of(error), 56);
    EXPECT_NE(text_of(error.source).find("_read-FT-sensor<ERR>\n"), std::string::npos) << text_of(error.source);
    EXPECT_EQ(forces, (std::array<double, 3>{0, 0, 0}));
    EXPECT_EQ(torques, (std::array<double, 3>{0, 0, 0}));
    ASSERT_EQ(orvane_text_array_length(header), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(orvane_text_length(orvane_text_array_at(header, i)), 0);
}

TEST_F(SensorExports, IncomingErrorEmptiesTheListsAndPassesThrough)
{
    std::array<double, 3> forces{9, 9, 9};
    std::int32_t forces_count = 3, torques_count = 3;
    OrvaneErrorRecord incoming{};
    incoming.status = 1;
    incoming.code = 42;
    lib.readFTSensor(&connection, &header, forces.data(), &forces_count, nullptr, &torques_count, &incoming, &error);
    EXPECT_EQ(code_of(error), 42);
    EXPECT_EQ(forces_count, 0);
    EXPECT_EQ(torques_count, 0);
    EXPECT_EQ(forces[0], 9);
    EXPECT_EQ(orvane_text_array_length(header), 0);
    EXPECT_TRUE(sim.requests().empty());
}

} // namespace

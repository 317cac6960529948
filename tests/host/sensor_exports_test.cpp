// The sensor's exports through the built library, loaded as a host loads it,
// against the simulated sensor.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "orvane.h"
#include "orvane_loader.h"
#include "support/exit_in_flight.h"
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

#if defined(__i386__)
// Precision control of the x87 control word (bits 8 and 9): what some host
// threads set, and what the library's arithmetic must not depend on.
std::uint16_t x87_control()
{
    std::uint16_t word = 0;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}
void set_x87_control(std::uint16_t word)
{
    asm volatile("fldcw %0" : : "m"(word));
}
const std::vector<std::pair<const char*, std::uint16_t>> x87_precisions = {
    {"24-bit", 0x000}, {"53-bit", 0x200}, {"64-bit", 0x300}};
#else
const std::vector<std::pair<const char*, std::uint16_t>> x87_precisions = {{"SSE", 0}};
#endif

// Counts in newtons and newton-metres bit for bit as IEEE double division
// gives them on Linux x86-64, whatever precision the host's thread set.
TEST_F(SensorExports, UnitsAreBitExactWhateverTheHostsPrecision)
{
    struct Case {
        std::int32_t count;
        std::uint64_t bits; // of count / 1000000.0
    };
    constexpr Case cases[] = {
        {2877, 0x3F6791819D2391D5},        // 0.0028770000000000002 at 64-bit x87 precision
        {-2147481313, 0xC0A0C6F66EA85447}, // -2147.481201171875 at 24-bit
        {0, 0x0000000000000000},
        {1, 0x3EB0C6F7A0B5ED8D},
        {-1, 0xBEB0C6F7A0B5ED8D},
        {1000000, 0x3FF0000000000000},
        {2147483647, 0x40A0C6F7A0945F9E},
        {-2147483647 - 1, 0xC0A0C6F7A0B5ED8D},
        {123456789, 0x405EDD3C07EE0B0B},
        {-987654, 0xBFEF9ADC8FB86F48},
        {45, 0x3F0797CC39FFD60F},
        {54, 0x3F0C4FC1DF3300DE},
        {3, 0x3EC92A737110E454},
        {15465808, 0x402EEE7E62DC6E2B}, // this and the next four are one unit off at 64-bit x87 precision
        {-2999112, 0xC007FE2E6EA85447},
        {-2585202, 0xC004AE7E62DC6E2B},
        {-2163327, 0xC0014E7E62DC6E2B},
        {-1761351, 0xBFFC2E7E62DC6E2B},
    };
    static_assert(std::size(cases) % 6 == 0);
    for (const auto& [precision_name, precision] : x87_precisions) {
        for (std::size_t first = 0; first < std::size(cases); first += 6) {
            std::array<std::int32_t, 6> counts{};
            for (std::size_t i = 0; i < 6; ++i)
                counts[i] = cases[first + i].count;
            sim.counts(counts);
            std::array<double, 3> forces{}, torques{};
            std::int32_t forces_count = 3, torques_count = 3;
#if defined(__i386__)
            const std::uint16_t host_word = x87_control();
            set_x87_control(static_cast<std::uint16_t>((host_word & ~0x300u) | precision));
#endif
            answered_read(forces.data(), &forces_count, torques.data(), &torques_count);
#if defined(__i386__)
            set_x87_control(host_word);
#endif
            ASSERT_FALSE(failed(error)) << text_of(error.source);
            for (std::size_t i = 0; i < 6; ++i) {
                const double value = i < 3 ? forces[i] : torques[i - 3];
                EXPECT_EQ(std::bit_cast<std::uint64_t>(value), cases[first + i].bits)
                    << precision_name << " precision, count " << cases[first + i].count << ": " << value;
            }
        }
    }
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
    // Three handles of empty text, which a later read fills in place.
    ASSERT_EQ(orvane_text_array_length(header), 3);
    std::array<OrvaneTextHandle, 3> elements{};
    for (int i = 0; i < 3; ++i) {
        elements[static_cast<std::size_t>(i)] = orvane_text_array_at(header, i);
        ASSERT_NE(elements[static_cast<std::size_t>(i)], nullptr) << i;
        EXPECT_EQ(orvane_text_length(elements[static_cast<std::size_t>(i)]), 0);
    }
    answered_read(forces.data(), &forces_count, torques.data(), &torques_count);
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(orvane_text_array_at(header, i), elements[static_cast<std::size_t>(i)]) << i;
        EXPECT_EQ(orvane_text_length(elements[static_cast<std::size_t>(i)]), 4);
    }
}

// A sensor sends 36 bytes; fewer are no sample, and the read says so with
// code 62, its values decoded as far as the bytes go.
TEST_F(SensorExports, AReplyShorterThanASampleIsAnError)
{
    struct Case {
        int bytes;
        std::int32_t code;
        std::array<double, 3> forces;
        std::array<double, 3> torques;
    };
    const Case cases[] = {
        {12, ORVANE_ERROR_NETWORK, {0, 0, 0}, {0, 0, 0}},
        {18, ORVANE_ERROR_NETWORK, {1, 1966080 / 1000000.0, 0}, {0, 0, 0}}, // Fy 0x001E8480 cut to 0x001E
        {35, ORVANE_ERROR_NETWORK, {1, 2, 3}, {4, 5, 5999872 / 1000000.0}}, // Tz 0x005B8D80 without its 0x80
        {36, 0, {1, 2, 3}, {4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        // On a fresh endpoint: a late whole reply of an earlier read would be taken first.
        lib.closeFTSensor(&connection, nullptr, nullptr);
        sim.length(c.bytes);
        lib.initFTSensor(sim.address().c_str(), &connection, nullptr, &error);
        ASSERT_FALSE(failed(error)) << text_of(error.source);
        std::array<double, 3> forces{9, 9, 9}, torques{9, 9, 9};
        std::int32_t forces_count = 3, torques_count = 3;
        answered_read(forces.data(), &forces_count, torques.data(), &torques_count);
        EXPECT_EQ(code_of(error), c.code) << text_of(error.source);
        if (c.code != 0) {
            EXPECT_NE(text_of(error.source)
                          .find("_read-FT-sensor<ERR>\nUDP Read: a reply of " + std::to_string(c.bytes) +
                                " bytes from " + sim.address() + ", shorter than the 36 bytes of a sample"),
                      std::string::npos)
                << text_of(error.source);
        }
        EXPECT_EQ(forces, c.forces);
        EXPECT_EQ(torques, c.torques);
        EXPECT_EQ(forces_count, 3);
    }
}

// What a host without the header's helpers does, as the host guide shows
// it: the handles of a few reads, reused in place, then every block and
// handle freed on the process heap, elements first. The heap's checks (and
// the sanitizers' leak check natively) see any handle left or freed twice.
TEST_F(SensorExports, EveryHandleOfAReadReleasedByHand)
{
    sim.drop(1); // one failed read: a source to release too
    for (int i = 0; i < 3; ++i) {
        std::array<double, 3> forces{}, torques{};
        std::int32_t forces_count = 3, torques_count = 3;
        lib.readFTSensor(&connection, &header, forces.data(), &forces_count, torques.data(), &torques_count, nullptr,
                         &error);
    }
    ASSERT_EQ(orvane_text_array_length(header), 3);
    const auto heap_free = [](void* block) {
        ASSERT_NE(block, nullptr);
#ifdef _WIN32
        EXPECT_NE(HeapFree(GetProcessHeap(), 0, block), 0) << "not a block of the process heap";
#else
        std::free(block);
#endif
    };
    OrvaneTextArray* const array = *header;
    std::int32_t count = 0;
    std::memcpy(&count, &array->count, sizeof count);
    for (std::int32_t i = 0; i < count; ++i) {
        OrvaneTextHandle element = nullptr;
        std::memcpy(&element, reinterpret_cast<unsigned char*>(array) + sizeof(std::int32_t) + i * sizeof element,
                    sizeof element);
        heap_free(*element);
        heap_free(element);
    }
    heap_free(array);
    heap_free(header);
    header = nullptr;
    OrvaneTextHandle source = error.source;
    if (source != nullptr) {
        heap_free(*source);
        heap_free(source);
    }
    std::memset(&error, 0, sizeof error);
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
    ASSERT_NE(header, nullptr); // an empty array is a handle too
    EXPECT_EQ(orvane_text_array_length(header), 0);
    EXPECT_TRUE(sim.requests().empty());
}

// A host whose read loop is inside readFTSensor when the process exits.
TEST(SensorHostExit, WithAReadInFlightIsClean)
{
    ORVANE_SKIP_EXIT_IN_FLIGHT_ON_WINDOWS();
    EXPECT_EXIT(
        {
            orvane::testing::SensorSim sim;
            sim.reset();
            const std::string address = sim.address();
            OrvaneSensorConnectionData connection{};
            orvane::host_testing::exit_with_a_call_in_flight(ORVANE_TEST_LIBRARY, [&](const OrvaneLibrary& lib) {
                // No error out: a packed record's source is no aligned pointer
                // on 64-bit, so a text left in it at exit would pass for a leak.
                if (connection.connection_id == 0) lib.initFTSensor(address.c_str(), &connection, nullptr, nullptr);
                double forces[3], torques[3];
                std::int32_t forces_count = 3, torques_count = 3;
                lib.readFTSensor(&connection, nullptr, forces, &forces_count, torques, &torques_count, nullptr,
                                 nullptr);
            });
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

// The gripper's exports through the built library, loaded as a host loads
// it, with the stand-in CAN interface library beside it.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "orvane.h"
#include "orvane_loader.h"
#include "support/host_records.h"
#include "support/ntcan_stand_in.h"

namespace {

static_assert(sizeof(OrvaneGripperConnectionData) == 16);
static_assert(offsetof(OrvaneGripperConnectionData, send_id) == 4);
static_assert(offsetof(OrvaneGripperConnectionData, receive_id) == 8);
static_assert(offsetof(OrvaneGripperConnectionData, error_id) == 12);

using Bytes = std::vector<std::uint8_t>;
using orvane::host_testing::code_of;
using orvane::host_testing::failed;
using orvane::host_testing::text_of;

Bytes record_of(std::int32_t identifier, std::uint8_t length, Bytes data)
{
    Bytes r{static_cast<std::uint8_t>(identifier), static_cast<std::uint8_t>(identifier >> 8), 0, 0, length, 0, 0, 0};
    data.resize(8);
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

class GripperExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        char why[512] = "";
        ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why), 0) << why;
        lib.initGripper(0, &connection, nullptr, &error);
        ASSERT_FALSE(failed(error)) << text_of(error.source);
    }
    void TearDown() override
    {
        orvane_release_error(&error);
        orvane_unload(&lib);
    }

    std::vector<Bytes> written_since(std::int32_t first) const
    {
        std::vector<Bytes> records;
        for (const NtcanSimCall& call : bus.journal(first))
            if (std::string(call.function) == "canWrite") records.emplace_back(call.message, call.message + 16);
        return records;
    }

    void read(std::uint8_t* data, std::int32_t data_capacity, char* cmsgs, std::int32_t cmsgs_capacity)
    {
        lib.readGripper(&connection, &identifier, &length, data, data_capacity, cmsgs, cmsgs_capacity, nullptr, &error);
    }

    orvane::testing::NtcanStandIn bus;
    OrvaneLibrary lib{};
    OrvaneGripperConnectionData connection{};
    OrvaneErrorRecord error{};
    std::int32_t identifier = -7;
    std::uint8_t length = 99;
};

TEST_F(GripperExports, InitWritesThe16ByteRecord)
{
    const auto journal = bus.journal();
    ASSERT_FALSE(journal.empty());
    unsigned char raw[16];
    std::memcpy(raw, &connection, sizeof raw);
    std::int32_t fields[4];
    std::memcpy(fields, raw, sizeof fields);
    EXPECT_EQ(fields[0], journal[0].handle);
    EXPECT_EQ(fields[1], 0x50C);
    EXPECT_EQ(fields[2], 0x70C);
    EXPECT_EQ(fields[3], 0x30C);
    EXPECT_EQ(raw[4], 0x0C); // little-endian
    EXPECT_EQ(raw[5], 0x05);
    EXPECT_EQ(written_since(0),
              (std::vector<Bytes>{record_of(0x50C, 7, {0x06, 0x95}), record_of(0x50C, 2, {0x01, 0x8B})}));
}

TEST_F(GripperExports, WriteSendsTheGivenLength)
{
    const std::int32_t first = bus.journal_size();
    lib.writeGripper(&connection, 7, nullptr, 7, nullptr, &error); // null data: an empty byte list
    const std::uint8_t bytes[3] = {0x01, 0x90, 0x42};
    lib.writeGripper(&connection, 2, bytes, 3, nullptr, &error);
    EXPECT_FALSE(failed(error));
    EXPECT_EQ(written_since(first),
              (std::vector<Bytes>{record_of(0x50C, 7, {}), record_of(0x50C, 2, {0x01, 0x90, 0x42})}));
}

TEST_F(GripperExports, MoveTakesJerkBeforeCurrentAndGripItsTwo)
{
    const std::int32_t first = bus.journal_size();
    lib.movposGripper(&connection, 50.0f, 8.2f, 32.8f, 5000.0f, 1.4f, nullptr, &error);
    lib.gripGripper(&connection, 0.5f, 8.2f, nullptr, &error);
    EXPECT_FALSE(failed(error));
    EXPECT_EQ(written_since(first),
              (std::vector<Bytes>{record_of(0x50C, 8, {0x15, 0x84, 0xB0, 0x00, 0x00, 0x48, 0x42, 0x33}),
                                  record_of(0x50C, 8, {0x0F, 0x85, 0x33, 0x03, 0x41, 0x33, 0x33, 0x03}),
                                  record_of(0x50C, 8, {0x09, 0x85, 0x42, 0x33, 0x33, 0xB3, 0x3F, 0x00}),
                                  record_of(0x50C, 5, {0x03, 0x86, 0x40, 0x9C, 0x45}),
                                  record_of(0x50C, 8, {0x09, 0x84, 0xB7, 0x00, 0x00, 0x00, 0x3F, 0x33}),
                                  record_of(0x50C, 5, {0x03, 0x86, 0x33, 0x03, 0x41})}));
}

// Not-a-number patterns, signalling ones included, reach the bus bit for bit.
// On 32-bit x86 the raw patterns go into the argument slots as integers: a
// float made by the test itself would have passed through the x87 unit.
TEST_F(GripperExports, FloatParametersKeepTheirBitsFromSlotToBus)
{
    constexpr std::uint32_t position = 0x7F800001, velocity = 0xFF800123, acceleration = 0x42033333 /* 32.8 */,
                            jerk = 0x459C4000 /* 5000 */, current = 0x7F80ABCD, grip_current = 0x7FA00000,
                            grip_velocity = 0xFFBFFFFF;
    const std::int32_t first = bus.journal_size();
#if defined(__i386__)
    using MovposBits =
        void(ORVANE_CALL*)(const OrvaneGripperConnectionData*, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t, const OrvaneErrorRecord*, OrvaneErrorRecord*);
    using GripBits = void(ORVANE_CALL*)(const OrvaneGripperConnectionData*, std::uint32_t, std::uint32_t,
                                        const OrvaneErrorRecord*, OrvaneErrorRecord*);
    std::bit_cast<MovposBits>(lib.movposGripper)(&connection, position, velocity, acceleration, jerk, current, nullptr,
                                                 &error);
    std::bit_cast<GripBits>(lib.gripGripper)(&connection, grip_current, grip_velocity, nullptr, &error);
#else
    // Floats travel in SSE registers here, which keep every bit.
    const auto f = [](std::uint32_t bits) { return std::bit_cast<float>(bits); };
    lib.movposGripper(&connection, f(position), f(velocity), f(acceleration), f(jerk), f(current), nullptr, &error);
    lib.gripGripper(&connection, f(grip_current), f(grip_velocity), nullptr, &error);
#endif
    EXPECT_FALSE(failed(error)) << text_of(error.source);
    EXPECT_EQ(written_since(first),
              (std::vector<Bytes>{record_of(0x50C, 8, {0x15, 0x84, 0xB0, 0x01, 0x00, 0x80, 0x7F, 0x23}),
                                  record_of(0x50C, 8, {0x0F, 0x85, 0x01, 0x80, 0xFF, 0x33, 0x33, 0x03}),
                                  record_of(0x50C, 8, {0x09, 0x85, 0x42, 0xCD, 0xAB, 0x80, 0x7F, 0x00}),
                                  record_of(0x50C, 5, {0x03, 0x86, 0x40, 0x9C, 0x45}),
                                  record_of(0x50C, 8, {0x09, 0x84, 0xB7, 0x00, 0x00, 0xA0, 0x7F, 0xFF}),
                                  record_of(0x50C, 5, {0x03, 0x86, 0xFF, 0xBF, 0xFF})}));
}

TEST_F(GripperExports, ReadCopiesByCapacity)
{
    std::array<char, 200> log{};
    ASSERT_EQ(bus.deliver(0, 0x70C, 8, {1, 2, 3, 4, 5, 6, 7, 8}), 1);
    read(nullptr, 0, log.data(), log.size());
    ASSERT_FALSE(failed(error));
    const std::string whole = log.data();
    ASSERT_GT(whole.size(), 25u);
    EXPECT_NE(whole.find("ID: 70C   Length: 8   Data: 0102030405060708\r\n"), std::string::npos) << whole;

    // Data capacity 4 copies the first 4 of the 8 bytes; the log cut to 9 characters and a zero.
    ASSERT_EQ(bus.deliver(0, 0x30C, 8, {9, 8, 7, 6, 5, 4, 3, 2}), 1);
    std::array<std::uint8_t, 8> data;
    data.fill(0xEE);
    std::array<char, 16> cut;
    cut.fill('#');
    read(data.data(), 4, cut.data(), 10);
    EXPECT_FALSE(failed(error));
    EXPECT_EQ(identifier, 0x30C);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(data, (std::array<std::uint8_t, 8>{9, 8, 7, 6, 0xEE, 0xEE, 0xEE, 0xEE}));
    read(nullptr, 0, log.data(), log.size()); // nothing there: the log as it was
    EXPECT_EQ(std::string(cut.data(), 10), std::string(log.data(), 9) + '\0');
    EXPECT_EQ(cut[10], '#');

    // Capacity 0 leaves the buffer alone; nothing received is no error.
    cut.fill('#');
    data.fill(0xEE);
    read(data.data(), 8, cut.data(), 0);
    EXPECT_FALSE(failed(error));
    EXPECT_EQ(cut[0], '#');
    EXPECT_EQ(identifier, 0);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(data, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(GripperExports, ReadWithAnIncomingErrorReadsNothing)
{
    ASSERT_EQ(bus.deliver(0, 0x70C, 1, {0x11}), 1);
    OrvaneErrorRecord incoming{1, 42, nullptr};
    std::array<std::uint8_t, 8> data;
    data.fill(0xEE);
    std::array<char, 8> cmsgs;
    cmsgs.fill('#');
    lib.readGripper(&connection, &identifier, &length, data.data(), 8, cmsgs.data(), 8, &incoming, &error);
    EXPECT_TRUE(failed(error));
    EXPECT_EQ(code_of(error), 42);
    EXPECT_EQ(identifier, 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(cmsgs[0], '\0');
    orvane_release_error(&error);
    read(data.data(), 8, nullptr, 0); // the frame is still there
    EXPECT_EQ(identifier, 0x70C);
}

TEST_F(GripperExports, CloseClosesTheChannel)
{
    lib.closeGripper(&connection, nullptr, &error);
    EXPECT_FALSE(failed(error)) << text_of(error.source);
    EXPECT_EQ(bus.open_channels(), 0);
    lib.writeGripper(&connection, 2, nullptr, 0, nullptr, &error); // the record names nothing now
    EXPECT_EQ(code_of(error), static_cast<std::int32_t>(NTCANSIM_INVALID_HANDLE));
}

// A host that unloads the library with a channel open: the channel is closed,
// once. On Windows the close runs on a thread of its own just after the
// unload (see platform::call_from_unload_hook), so the test waits a little for it.
TEST(GripperUnload, ClosesAChannelLeftOpen)
{
    orvane::testing::NtcanStandIn bus;
    OrvaneLibrary lib{};
    char why[512] = "";
    ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why), 0) << why;
    OrvaneGripperConnectionData connection{};
    lib.initGripper(0, &connection, nullptr, nullptr);
    ASSERT_EQ(bus.open_channels(), 1);
    const std::int32_t handle = connection.can_handle;
    const std::int32_t first = bus.journal_size();
    orvane_unload(&lib);
    for (int waited = 0; bus.open_channels() != 0 && waited < 200; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(bus.open_channels(), 0);
    const auto journal = bus.journal(first);
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_STREQ(journal[0].function, "canClose");
    EXPECT_EQ(journal[0].arguments[0], handle);
    EXPECT_EQ(journal[0].result, 0u);
}

void set_environment(const char* name, const std::string& value)
{
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// A host that exits with a channel open: nothing is called into the
// interface library, which may be finalised by then, and the exit is clean.
// The child is a process of its own (not a fork, whose stand-in would be the
// parent's), and the stand-in appends every call it gets to a file.
TEST(GripperExit, WithAChannelOpenCallsNothing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path journal =
        std::filesystem::temp_directory_path() / ("orvane-exit-journal-" + std::to_string(std::rand()));
    std::filesystem::remove(journal);
    set_environment("NTCANSIM_JOURNAL", journal.string());
    EXPECT_EXIT(
        {
            orvane::testing::NtcanStandIn bus;
            OrvaneLibrary lib{};
            char why[512] = "";
            if (orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why) != 0) std::exit(2);
            OrvaneGripperConnectionData connection{};
            lib.initGripper(0, &connection, nullptr, nullptr);
            std::exit(bus.open_channels() == 1 ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    set_environment("NTCANSIM_JOURNAL", "");
    std::ifstream lines(journal);
    std::string line, last;
    int calls = 0;
    while (std::getline(lines, line)) {
        ++calls;
        last = line;
    }
    lines.close();
    std::filesystem::remove(journal);
    EXPECT_GT(calls, 2047);                            // the open, 2047 identifiers, the two opening messages
    EXPECT_EQ(last.rfind("canWrite ", 0), 0u) << last; // the second opening message, and nothing after it
}

} // namespace

// The card's exports through the built library, loaded as a host loads it,
// against the simulated card; the host's two loops and a close from a third
// thread included.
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
#include "support/exit_in_flight.h"
#include "support/host_records.h"
#include "support/sim_control.h"

namespace {

// The 12 bytes are the address at 0 to 3, the read port at 4 to 5, the send port at 6 to 7 and the
// id at 8 to 11. Padding or a reordered field would stop the build here, before a host could
// misread the record.
static_assert(sizeof(OrvaneCardConnectionData) == 12);
static_assert(offsetof(OrvaneCardConnectionData, port_read) == 4);
static_assert(offsetof(OrvaneCardConnectionData, port_send) == 6);
static_assert(offsetof(OrvaneCardConnectionData, connection_id) == 8);

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Values = std::array<std::int32_t, 7>;
using orvane::host_testing::code_of;
using orvane::host_testing::failed;
using orvane::host_testing::text_of;
using orvane::testing::CardSim;

// Each test starts with the library loaded, the simulator reset and one connection open. A test
// that closes the connection itself is still followed by the close in TearDown, whose outcome is
// dropped.
class CardExports : public ::testing::Test {
protected:
    void SetUp() override
    {
        char why[512] = "";
        ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why), 0) << why;
        // Must come before the test's traffic: the exact datagram counts checked below rely on
        // nothing being left from an earlier test.
        sim.reset();
        lib.initOlimex(sim.address().c_str(), &connection, nullptr, &error);
        ASSERT_FALSE(failed(error)) << text_of(error.source);
    }
    void TearDown() override
    {
        lib.closeOlimex(&connection, nullptr, nullptr);
        // Released before the unload, while the library that handed out the text is still there.
        orvane_release_error(&error);
        orvane_unload(&lib);
    }

    void write(const std::int32_t* offsets, std::int32_t count)
    {
        lib.writeOlimex(&connection, offsets, count, nullptr, &error);
    }

    // Both counts go in as capacities and come back as the number of values stored.
    void read(std::int32_t* main, std::int32_t* main_count, std::int32_t* servo, std::int32_t* servo_count)
    {
        lib.readOlimex(&connection, main, main_count, servo, servo_count, nullptr, &error);
    }

    OrvaneLibrary lib{};
    CardSim sim;
    OrvaneCardConnectionData connection{};
    // Zeroed before its first use, because the library takes what an output record already holds
    // for a handle of its own.
    OrvaneErrorRecord error{};
};

TEST_F(CardExports, InitFillsThe12BytePackedRecord)
{
    unsigned char raw[12];
    // Raw bytes show the layout as a host in another language sees it, without help from this
    // compiler's field access. Port 5556 is 0x15B4, so byte 4 is 0xB4 and byte 5 is 0x15.
    std::memcpy(raw, &connection, sizeof raw);
    EXPECT_EQ(raw[4] | raw[5] << 8, 5556); // little-endian, port read at offset 4
    EXPECT_EQ(raw[6] | raw[7] << 8, 5555); // port send at offset 6
    // Copied to locals first: the assertions bind references, which must not point into a packed
    // record.
    const std::uint32_t address = connection.net_address, id = connection.connection_id;
    EXPECT_EQ(address, 0x7F000004u); // first octet most significant
    EXPECT_NE(id, 0u);

    // An init given an error passes it on and opens nothing, yet still writes the record: the send
    // port is set while address, read port and id are 0.
    OrvaneCardConnectionData refused{};
    OrvaneErrorRecord incoming{};
    incoming.status = 1;
    incoming.code = 42;
    lib.initOlimex(sim.address().c_str(), &refused, &incoming, &error);
    EXPECT_EQ(code_of(error), 42);
    const std::uint32_t refused_address = refused.net_address, refused_id = refused.connection_id;
    const std::uint16_t refused_read = refused.port_read, refused_send = refused.port_send;
    EXPECT_EQ(refused_address, 0u);
    EXPECT_EQ(refused_read, 0u);
    EXPECT_EQ(refused_send, 5555u);
    EXPECT_EQ(refused_id, 0u);
}

TEST_F(CardExports, NullIpIsTheEmptyTextNotADefaultAddress)
{
    // Frees the fixture's connection first, so that the record can be filled anew. The init then
    // succeeds with address 0, and the fault shows only at the first write.
    lib.closeOlimex(&connection, nullptr, &error);
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    lib.initOlimex(nullptr, &connection, nullptr, &error);
    EXPECT_FALSE(failed(error)) << text_of(error.source);
    const std::uint32_t address = connection.net_address;
    EXPECT_EQ(address, 0u);
    write(nullptr, 0); // address 0 is never sent to
    EXPECT_EQ(code_of(error), 1);
}

TEST_F(CardExports, WriteSendsCountOffsetsAndANullArrayAnEmptyDatagram)
{
    const std::int32_t offsets[7] = {1, 2, 3, 4, 5, 6, 7};
    write(offsets, 7);
    write(offsets, 3);
    write(nullptr, 7);
    // The record holds the last write's outcome only; an earlier write that failed would show as a
    // missing datagram in the count below.
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    const auto received = sim.received();
    ASSERT_EQ(received.size(), 3u);
    // The offsets are followed by their negated copies, four bytes each: 2 x 7 x 4 = 56. With
    // three offsets it is 24, and the negated half starts at byte 12.
    EXPECT_EQ(received[0].bytes.size(), 56u);
    EXPECT_EQ(received[1].bytes.size(), 24u);
    EXPECT_EQ(received[1].bytes[12], 0xFF); // -1 begins the negated half
    EXPECT_EQ(received[2].bytes.size(), 0u);
}

TEST_F(CardExports, ReadCopiesUpToEachCapacityAndStoresTheCount)
{
    // The simulated card returns these as its main values, hence the 10 * (i + 1) expected below.
    const std::int32_t offsets[7] = {10, 20, 30, 40, 50, 60, 70};
    write(offsets, 7);
    // With a buffer, the stored count is the smaller of capacity and 7. A null buffer with
    // capacity 0 stores 7, the number available. Without a count pointer nothing is copied, and
    // the -1 is the test's own untouched variable.
    const struct {
        const char* name;
        bool main_buffer;
        std::int32_t main_capacity; // -1: no count pointer
        std::int32_t servo_capacity;
        bool servo_buffer;
        std::int32_t main_stored, servo_stored, main_copied, servo_copied;
    } cases[] = {
        {"capacities 7", true, 7, 7, true, 7, 7, 7, 7},
        {"larger capacities", true, 9, 8, true, 7, 7, 7, 7},
        {"null servo buffer with a count", true, 7, 0, false, 7, 7, 7, 0},
        {"capacity 2", true, 2, 7, true, 2, 7, 2, 7},
        {"no count pointer", true, -1, 7, true, -1, 7, 0, 7},
    };
    for (const auto& c : cases) {
        // One datagram for each read; without it the read would time out and return zeros.
        sim.send();
        // Two elements more than the card's seven values, so that a copy past the end shows as a
        // lost -9.
        std::array<std::int32_t, 9> main, servo;
        main.fill(-9);
        servo.fill(-9);
        std::int32_t main_count = c.main_capacity, servo_count = c.servo_capacity;
        read(c.main_buffer ? main.data() : nullptr, c.main_capacity < 0 ? nullptr : &main_count,
             c.servo_buffer ? servo.data() : nullptr, &servo_count);
        ASSERT_FALSE(failed(error)) << c.name << ": " << text_of(error.source);
        EXPECT_EQ(main_count, c.main_stored) << c.name;
        EXPECT_EQ(servo_count, c.servo_stored) << c.name;
        for (std::int32_t i = 0; i < 9; ++i)
            EXPECT_EQ(main[static_cast<std::size_t>(i)], i < c.main_copied ? 10 * (i + 1) : -9) << c.name << i;
        // Servo 0 is the card's sequence number, so it shows whether servo was copied.
        EXPECT_EQ(servo[0] > 0, c.servo_copied > 0) << c.name;
        EXPECT_EQ(servo[static_cast<std::size_t>(c.servo_copied)], -9) << c.name;
    }
}

TEST_F(CardExports, IncomingErrorStoresZeroCountsAndCopiesNothing)
{
    // A datagram is ready, so the untouched buffers come from the incoming error and not from a
    // silent card.
    sim.send();
    Values main, servo;
    main.fill(-9);
    servo.fill(-9);
    std::int32_t main_count = 7, servo_count = 7;
    OrvaneErrorRecord incoming{};
    incoming.status = 1;
    incoming.code = 56;
    lib.readOlimex(&connection, main.data(), &main_count, servo.data(), &servo_count, &incoming, &error);
    EXPECT_EQ(code_of(error), 56); // an incoming time-out stays
    EXPECT_TRUE(failed(error));
    EXPECT_EQ(main_count, 0);
    EXPECT_EQ(servo_count, 0);
    EXPECT_EQ(main[0], -9);
    EXPECT_EQ(servo[0], -9);
}

TEST_F(CardExports, SilentCardReadsAsNoErrorAndZeros)
{
    Values main, servo;
    main.fill(-9);
    servo.fill(-9);
    std::int32_t main_count = 7, servo_count = 7;
    error.status = 1; // overwritten by the outcome
    const auto t0 = Clock::now();
    read(main.data(), &main_count, servo.data(), &servo_count);
    const auto took = Clock::now() - t0;
    EXPECT_FALSE(failed(error)) << text_of(error.source);
    EXPECT_EQ(code_of(error), 0);
    // Zeros replace the -9 and the count stays 7, unlike a read with an incoming error, which
    // copies nothing and stores 0. A host can tell silence by servo 0, which is above 0 in a real
    // datagram.
    EXPECT_EQ(main, Values{});
    EXPECT_EQ(servo, Values{});
    EXPECT_EQ(main_count, 7);
    // The read waits out its full limit of one second; the upper bound leaves 500 ms for a loaded
    // machine.
    EXPECT_GE(took, 1000ms);
    EXPECT_LE(took, 1500ms);
}

// One thread reads at the card's pace while another writes: each export has
// a frame of its own, so neither waits for the other.
TEST_F(CardExports, ReadAndWriteLoopsRunTogether)
{
    constexpr int writes = 300;
    sim.rate(1000);
    std::atomic<bool> writing_done{false};
    std::vector<std::int32_t> sequences;
    // One record for each thread, since both calls write their outcome at the same time.
    OrvaneErrorRecord read_error{}, write_error{};
    std::thread reader([&] {
        while (!writing_done.load()) {
            Values main{}, servo{};
            std::int32_t main_count = 7, servo_count = 7;
            lib.readOlimex(&connection, main.data(), &main_count, servo.data(), &servo_count, nullptr, &read_error);
            if (failed(read_error)) return;
            sequences.push_back(servo[0]);
        }
    });
    std::thread writer([&] {
        for (std::int32_t i = 1; i <= writes && !failed(write_error); ++i) {
            const std::int32_t offsets[7] = {i, i, i, i, i, i, i};
            lib.writeOlimex(&connection, offsets, 7, nullptr, &write_error);
            std::this_thread::sleep_for(1ms);
        }
        // Set even when a write failed and ended the loop early; otherwise the reader would never
        // stop.
        writing_done = true;
    });
    writer.join();
    reader.join();
    // Stopped only after the reader has joined, so that its last read still gets a datagram
    // instead of waiting out the limit.
    sim.rate(0);
    EXPECT_FALSE(failed(read_error)) << text_of(read_error.source);
    EXPECT_FALSE(failed(write_error)) << text_of(write_error.source);
    EXPECT_EQ(sim.stats().received, static_cast<std::uint64_t>(writes));
    // 300 writes with 1 ms sleeps take at least 300 ms, time for about 300 datagrams; 50 leaves
    // room for a slow machine.
    ASSERT_GT(sequences.size(), 50u);
    // Gaps are allowed, but a repeated or older datagram fails.
    for (std::size_t i = 1; i < sequences.size(); ++i)
        ASSERT_GT(sequences[i], sequences[i - 1]) << i;
    // TearDown releases only the fixture's own record.
    orvane_release_error(&read_error);
    orvane_release_error(&write_error);
}

// A host shutting down closes from a third thread while its read loop waits.
TEST_F(CardExports, CloseFromAnotherThreadEndsAWaitingRead)
{
    Values main, servo;
    main.fill(-9);
    servo.fill(-9);
    std::int32_t main_count = 7, servo_count = 7;
    OrvaneErrorRecord read_error{};
    Clock::time_point ended;
    std::thread reader([&] {
        lib.readOlimex(&connection, main.data(), &main_count, servo.data(), &servo_count, nullptr, &read_error);
        ended = Clock::now();
    });
    // Well below the one-second limit, so the read cannot have timed out yet.
    std::this_thread::sleep_for(100ms); // the read is waiting by now
    const auto closed = Clock::now();
    std::thread closer([&] { lib.closeOlimex(&connection, nullptr, &error); });
    closer.join();
    reader.join();
    EXPECT_FALSE(failed(error)) << text_of(error.source);
    // A closed connection gives 66, where a silent card gives 0, so a read loop can tell that it
    // should end.
    EXPECT_EQ(code_of(read_error), 66) << text_of(read_error.source);
    // Left to its time limit, the read would end about 900 ms after the close; under 500 ms shows
    // that the close woke it.
    EXPECT_LT(ended - closed, 500ms);
    EXPECT_EQ(main, Values{});
    EXPECT_EQ(main_count, 7);
    orvane_release_error(&read_error);

    // Kept before the init overwrites the record. The id must differ, so that a copy of the old
    // record does not name the new connection.
    const std::uint32_t old_id = connection.connection_id;
    lib.initOlimex(sim.address().c_str(), &connection, nullptr, &error);
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    const std::uint32_t new_id = connection.connection_id;
    EXPECT_NE(new_id, old_id);
}

// A host whose read loop is waiting on a silent card when the process exits:
// what the read touches outlives the library's exit handlers.
TEST(CardHostExit, WithAReadInFlightIsClean)
{
    ORVANE_SKIP_EXIT_IN_FLIGHT_ON_WINDOWS();
    // The statement runs in a child process, so the simulator and the library are set up inside it
    // and the exit leaves the test program running.
    EXPECT_EXIT(
        {
            CardSim sim;
            sim.reset();
            const std::string address = sim.address();
            OrvaneCardConnectionData connection{};
            orvane::host_testing::exit_with_a_call_in_flight(ORVANE_TEST_LIBRARY, [&](const OrvaneLibrary& lib) {
                // No error out: see SensorHostExit.
                if (connection.connection_id == 0) lib.initOlimex(address.c_str(), &connection, nullptr, nullptr);
                // The arrays may stay unset as they are only written to, but the counts are read
                // as capacities and need their 7.
                std::int32_t main[7], servo[7], main_count = 7, servo_count = 7;
                lib.readOlimex(&connection, main, &main_count, servo, &servo_count, nullptr, nullptr);
            });
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

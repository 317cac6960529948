// A hostile host through the built library: every export with each pointer
// null in turn, each count and capacity at its edges, records never issued,
// zeroed or closed, and closes twice. Host buffers are exactly as large as
// the capacity given (natively heap blocks, which AddressSanitizer guards;
// under Wine with guard bytes that must come back untouched). No call may
// crash, write past a capacity, read past the host's array, or send anything
// to a device after a step failed, and a call that cannot do its job says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "orvane.h"
#include "orvane_loader.h"
#include "support/host_records.h"
#include "support/ntcan_stand_in.h"
#include "support/sim_control.h"

namespace {

#ifdef ORVANE_SHARED_UNWINDER_FIRST
// The toolchain's shared unwinder, as any other component built with the
// toolchain brings it, loaded before the library (the build copies it and
// the thread library it imports beside the test).
const bool shared_unwinder_loaded = [] {
    // With a null module handle GetModuleFileNameW gives the path of the running test program and
    // returns its length, which ends the string.
    wchar_t file[MAX_PATH];
    std::wstring path(file, GetModuleFileNameW(nullptr, file, MAX_PATH));
    // Cutting at the last backslash leaves the program's own directory, so C:\t\test.exe leads to
    // C:\t\shared-unwinder and the DLL in it, whatever the working directory is.
    path = path.substr(0, path.find_last_of(L'\\')) + L"\\shared-unwinder\\libgcc_s_dw2-1.dll";
    // The altered search path makes Windows look for the DLL's own imports beside that DLL, where
    // the thread library lies; it needs the absolute path built above. The module is never freed,
    // so it stays loaded for the whole run.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) != nullptr;
}();

// The load happens while the program's statics are initialised, before any fixture loads the
// library. This test makes a failed load visible; otherwise the other tests would run without the
// shared unwinder and nobody would notice.
TEST(SharedUnwinder, IsLoaded)
{
    EXPECT_TRUE(shared_unwinder_loaded);
}
#endif

using orvane::host_testing::code_of;
using orvane::host_testing::failed;
using orvane::host_testing::text_of;

// A host buffer of exactly `elements` elements. Natively the block is the
// heap's own, so a byte past it is AddressSanitizer's to catch; under Wine
// guard bytes on both sides must come back as they were.
template <class T> class HostBlock {
public:
#ifdef _WIN32
    // A multiple of the alignment of the element types used here, so the elements behind the front
    // guard stay aligned as the start of the block is.
    static constexpr std::size_t guard = 64;
#else
    // Without guards the elements begin and end exactly where the heap block does, and
    // guards_intact() has nothing to compare and returns true.
    static constexpr std::size_t guard = 0;
#endif
    // Not zero, so that a stray terminator or a cleared element shows against it.
    static constexpr std::uint8_t fill = 0xA5;

    // The members are initialised in the order they are declared, and size_ and block_ rely on
    // that. Three doubles make 24 bytes, and a block of 152 with guards of 64 or of 24 without; no
    // elements make 128 or 1.
    explicit HostBlock(std::size_t elements)
        : elements_(elements), bytes_(elements * sizeof(T)), size_(std::max<std::size_t>(bytes_ + 2 * guard, 1)),
          block_(new std::uint8_t[size_])
    {
        // The elements are filled too, not just the guards, so that untouched() also notices a
        // write inside the block.
        std::memset(block_.get(), fill, size_);
    }
    // Null when there are no elements; a row that wants a real pointer together with a capacity of
    // 0 or less takes empty_block() instead.
    T* data()
    {
        return elements_ == 0 ? nullptr : reinterpret_cast<T*>(block_.get() + guard);
    }
    // A pointer to a block of no elements, for capacities of 0 or less.
    T* empty_block()
    {
        return reinterpret_cast<T*>(block_.get() + guard);
    }
    [[nodiscard]] bool guards_intact() const
    {
        // One pass compares both sides: byte i of the front guard, and byte i after the elements,
        // which start at guard. For 24 bytes of elements the rear guard is bytes 88 to 151.
        for (std::size_t i = 0; i < guard; ++i)
            if (block_[i] != fill || block_[guard + bytes_ + i] != fill) return false;
        return true;
    }
    // Looks at the whole block, elements and guards alike, so it fits calls that may write nothing
    // at all. In a block of no elements without guards it is what notices a write to the one spare
    // byte, which the heap's own checks would allow.
    [[nodiscard]] bool untouched() const
    {
        return std::all_of(block_.get(), block_.get() + size_, [](std::uint8_t b) { return b == fill; });
    }
    // The index is not checked; callers stay below the element count they constructed the block
    // with.
    T& operator[](std::size_t i)
    {
        return reinterpret_cast<T*>(block_.get() + guard)[i];
    }

private:
    std::size_t elements_;
    std::size_t bytes_;
    std::size_t size_; // one byte at least, where an empty block points
    std::unique_ptr<std::uint8_t[]> block_;
};

// A count or capacity at each edge around `data`, the elements a call uses.
std::vector<std::int32_t> edges(std::int32_t data)
{
    // For 3 this gives INT_MIN, -1, 0, 1, 2, 3, 4 and INT_MAX. The argument must be below INT_MAX,
    // or data + 1 overflows; a small one such as 2 merely repeats a value.
    return {INT_MIN, -1, 0, 1, data - 1, data, data + 1, INT_MAX};
}

// How many elements a host buffer of capacity `c` gets: what the capacity
// says, but no more than the call has to write.
std::size_t room(std::int32_t c, std::size_t most)
{
    // The sign is tested before the cast, since -1 as a size would be huge and give the full room.
    // With most = 3, a capacity of -1 gives 0, 2 gives 2, and INT_MAX gives 3.
    return c <= 0 ? 0 : std::min(static_cast<std::size_t>(c), most);
}

// An error as an earlier call in the host's chain would hand it on. Rows look for 4242 in the
// error out to see that it was passed through and not replaced by an error of the call's own.
OrvaneErrorRecord incoming_error()
{
    OrvaneErrorRecord e{};
    e.status = 1;
    e.code = 4242;
    return e;
}

// Fits a positive 32-bit signed integer, so the same value also serves as the gripper's can_handle
// after the cast.
constexpr std::uint32_t never_issued = 0x7FFFFFF0;

// Holds the library and the simulated devices it talks to. As members, the simulators outlive both
// the loading in SetUp and the unloading in TearDown, so the library never runs without them.
class BadHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in load() returns from load() alone, so the resets below still run;
        // GoogleTest then skips the test body because SetUp had a fatal failure.
        load();
        sensor.reset();
        card.reset();
        card.rate(500);
    }
    void TearDown() override
    {
        card.reset();
        // Released while the library is still loaded, as the error's text came from it.
        orvane_release_error(&error);
        orvane_unload(&lib);
    }

    void load()
    {
        // Starts as an empty string so that the message below is printable even if the loader
        // writes no reason.
        char why[512] = "";
        ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why), 0) << why;
    }

    // Device traffic so far: sensor requests, card offset datagrams, frames
    // the CAN interface library accepted.
    struct Traffic {
        std::uint64_t sensor = 0;
        std::uint64_t card = 0;
        std::int32_t frames = 0;
        friend bool operator==(const Traffic&, const Traffic&) = default;
    };
    // Running totals, so a caller compares two snapshots and not a single one with zero. Of the
    // journal's calls it counts the canWrite calls that returned 0; refused writes are left out.
    Traffic traffic()
    {
        Traffic t{sensor.stats().requests, card.stats().received, 0};
        for (const NtcanSimCall& call : bus.journal())
            if (std::string(call.function) == "canWrite" && call.result == 0) ++t.frames;
        return t;
    }

    // Checks with EXPECT because a function that returns a value cannot use ASSERT. After a failed
    // open the record is returned as the call left it, and the rows that use it fail in turn.
    OrvaneSensorConnectionData open_sensor()
    {
        OrvaneSensorConnectionData c{};
        lib.initFTSensor(sensor.address().c_str(), &c, nullptr, &error);
        EXPECT_FALSE(failed(error)) << text_of(error.source);
        return c;
    }
    OrvaneCardConnectionData open_card()
    {
        OrvaneCardConnectionData c{};
        lib.initOlimex(card.address().c_str(), &c, nullptr, &error);
        EXPECT_FALSE(failed(error)) << text_of(error.source);
        return c;
    }
    // Net 0 is the one the test later delivers its frame on, so this channel is the one that
    // receives it.
    OrvaneGripperConnectionData open_gripper()
    {
        OrvaneGripperConnectionData c{};
        lib.initGripper(0, &c, nullptr, &error);
        EXPECT_FALSE(failed(error)) << text_of(error.source);
        return c;
    }

    // Runs `call` and expects that it failed and that no device heard of it.
    template <class Call> void fails_silently(Call&& call)
    {
        // The snapshot comes before the call so that the comparison covers just what the call
        // sent. The call must name the fixture's error as its error out, since that record is what
        // the check reads; traffic is compared even when the failure was reported.
        const Traffic before = traffic();
        orvane_release_error(&error);
        call();
        EXPECT_TRUE(failed(error)) << "a call that cannot do its job reports no error";
        EXPECT_EQ(traffic(), before) << "something was sent after a failed step";
    }

    orvane::testing::NtcanStandIn bus;
    OrvaneLibrary lib{};
    orvane::testing::SensorSim sensor;
    orvane::testing::CardSim card;
    OrvaneErrorRecord error{};
};

// One case of the big test, kept as a closure so that all are collected first and then run in
// order under their names.
struct Row {
    std::string name;
    std::function<void()> run;
};

// Opens one connection per device, collects rows that share them, and runs the rows in the order
// they were added. A row that closes or replaces a shared connection has to put a working one back
// for those after it. The closures refer to locals of this function, so they must run before it
// returns.
TEST_F(BadHost, NoExportCrashesWritesPastACapacityOrSendsAfterAFailure)
{
    const OrvaneErrorRecord incoming = incoming_error();
    // One endpoint holds a device's local port at a time.
    OrvaneSensorConnectionData sensor_closed = open_sensor();
    // The record is kept after the close, for the rows that pass a closed connection while a newer
    // one to the same sensor is open.
    lib.closeFTSensor(&sensor_closed, nullptr, &error);
    ASSERT_FALSE(failed(error)) << text_of(error.source);
    OrvaneSensorConnectionData sensor_c = open_sensor();
    OrvaneCardConnectionData card_c = open_card();
    OrvaneGripperConnectionData gripper_c = open_gripper();
    // For rows that open a sensor connection of their own: the shared one gives up the port first
    // and is reopened afterwards into the same variable, so closures holding its address see the
    // new one. The row must close whatever it opened, or the reopening finds the port taken.
    const auto without_sensor = [&](auto&& run) {
        lib.closeFTSensor(&sensor_c, nullptr, nullptr);
        run();
        sensor_c = open_sensor();
    };
    const auto without_card = [&](auto&& run) {
        lib.closeOlimex(&card_c, nullptr, nullptr);
        run();
        card_c = open_card();
    };
    // Copied from a live connection with just the id changed, so the address is a good one and the
    // id alone is what the library has to refuse.
    OrvaneSensorConnectionData sensor_never = sensor_c;
    sensor_never.connection_id = never_issued;
    OrvaneCardConnectionData card_never = card_c;
    card_never.connection_id = never_issued;
    OrvaneGripperConnectionData gripper_never = gripper_c;
    gripper_never.can_handle = static_cast<std::int32_t>(never_issued);
    const OrvaneSensorConnectionData sensor_zero{};
    const OrvaneCardConnectionData card_zero{};
    const OrvaneGripperConnectionData gripper_zero{};

    std::vector<Row> rows;
    // Nothing runs here yet. A row added in a loop must therefore capture the loop's value by
    // copy, as in [&, c]; by reference it would read a variable that is gone when the row runs.
    const auto add = [&](std::string name, std::function<void()> run) { rows.push_back({std::move(name), run}); };

    // ---- LVDLLStatus: its text as a roomy buffer gets it, and the zero.
    std::array<char, 256> ready{};
    // Fetched once with ample room, to learn the full text and from it the exact size that the
    // edge capacities are built around.
    ASSERT_EQ(lib.LVDLLStatus(ready.data(), static_cast<std::int32_t>(ready.size()), nullptr), 0);
    const std::string ready_text(ready.data());
    // Counts the terminator, so this capacity is the smallest that holds the text uncut.
    const auto ready_size = static_cast<std::int32_t>(ready_text.size() + 1);
    for (const std::int32_t c : edges(ready_size))
        add("LVDLLStatus text size " + std::to_string(c), [&, c] {
            const std::size_t most = static_cast<std::size_t>(ready_size);
            // For INT_MAX the block still has just the size of the text, so a call that cleared
            // the buffer up to the stated capacity would run past its end.
            HostBlock<char> text(room(c, most));
            void* module = reinterpret_cast<void*>(1);
            EXPECT_EQ(lib.LVDLLStatus(c <= 0 ? text.empty_block() : text.data(), c, &module), 0);
            EXPECT_TRUE(text.guards_intact());
            EXPECT_TRUE(c > 0 || (text.untouched()));
            if (c > 0) {
                // A short buffer gets the text cut and still terminated: capacity 1 gives an empty
                // string, and a capacity one below the full size loses the last character. Here c
                // is at least 1, so the subtraction cannot wrap.
                EXPECT_EQ(std::string(text.data()), ready_text.substr(0, room(c, most) - 1));
            }
            EXPECT_NE(module, nullptr);
        });
    add("LVDLLStatus null text, null module", [&] { EXPECT_EQ(lib.LVDLLStatus(nullptr, INT_MAX, nullptr), 0); });

    // ---- initFTSensor
    add("initFTSensor null IP", [&] {
        without_sensor([&] {
            // The endpoint takes the sensor port on every local address,
            // which the simulated sensor's own holds on one of them.
            OrvaneSensorConnectionData c{};
            lib.initFTSensor(nullptr, &c, nullptr, &error);
            // The plus makes a value of the field. The EXPECT macros take their operands by
            // reference, and a reference cannot be bound to a field of a packed record.
            EXPECT_EQ(+c.net_address, 0u);
            if (failed(error)) {
                EXPECT_EQ(code_of(error), ORVANE_ERROR_PORT_IN_USE) << text_of(error.source);
                return;
            }
            fails_silently([&] { lib.biasFTSensor(&c, nullptr, &error); }); // address 0 reaches no one
            lib.closeFTSensor(&c, nullptr, nullptr);
        });
    });
    add("initFTSensor IP longer than any name", [&] {
        without_sensor([&] {
            OrvaneSensorConnectionData c{};
            lib.initFTSensor(std::string(5000, 'a').c_str(), &c, nullptr, &error);
            EXPECT_EQ(+c.net_address, 0u);
            // Closed whether or not the call opened anything, so that the shared connection can
            // take the port again.
            lib.closeFTSensor(&c, nullptr, nullptr);
        });
    });
    // Nothing is opened that the host could never close: later rows open
    // the same port again.
    add("initFTSensor null connection", [&] {
        lib.initFTSensor(sensor.address().c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(code_of(error), ORVANE_ERROR_INVALID_ARGUMENT) << text_of(error.source);
    });
    add("initFTSensor null error out", [&] {
        without_sensor([&] {
            OrvaneSensorConnectionData c{};
            lib.initFTSensor(sensor.address().c_str(), &c, nullptr, nullptr);
            // With no error record to look at, an id other than 0 is the sign that the connection
            // was opened.
            EXPECT_NE(+c.connection_id, 0u);
            lib.closeFTSensor(&c, nullptr, nullptr);
        });
    });
    add("initFTSensor incoming error", [&] {
        // Filled with values other than 0 so that the zeros expected below must have been written
        // by the call. The shared connection stays open, since a call with an incoming error must
        // not get as far as the port.
        OrvaneSensorConnectionData c{1, 2, 3};
        lib.initFTSensor(sensor.address().c_str(), &c, &incoming, &error);
        EXPECT_EQ(code_of(error), 4242);
        EXPECT_EQ(+c.connection_id, 0u);
        EXPECT_EQ(+c.net_address, 0u);
    });

    // ---- readFTSensor: three forces and three torques.
    const auto read_sensor = [&](const OrvaneSensorConnectionData* c, double* f, std::int32_t* fc, double* t,
                                 std::int32_t* tc, const OrvaneErrorRecord* in) {
        // The header is always asked for and released here, so the rows deal with forces and
        // torques alone.
        OrvaneTextArrayHandle header = nullptr;
        lib.readFTSensor(c, &header, f, fc, t, tc, in, &error);
        orvane_release_text_array(&header);
    };
    for (const std::int32_t c : edges(3)) {
        add("readFTSensor forces capacity " + std::to_string(c), [&, c] {
            HostBlock<double> forces(room(c, 3));
            // The count goes in as the capacity and comes out as the number of values written: 2
            // stays 2, 4 and INT_MAX become 3, and -1 becomes 0.
            std::int32_t count = c;
            std::int32_t torques_count = 3;
            std::array<double, 3> torques{};
            read_sensor(&sensor_c, c <= 0 ? forces.empty_block() : forces.data(), &count, torques.data(),
                        &torques_count, nullptr);
            EXPECT_TRUE(forces.guards_intact());
            EXPECT_TRUE(c > 0 || (forces.untouched()));
            EXPECT_EQ(count, static_cast<std::int32_t>(room(c, 3)));
        });
        add("readFTSensor torques capacity " + std::to_string(c), [&, c] {
            HostBlock<double> torques(room(c, 3));
            std::int32_t count = c;
            // Forces are left out altogether here, which shows that the torques do not depend on a
            // forces buffer being given.
            read_sensor(&sensor_c, nullptr, nullptr, c <= 0 ? torques.empty_block() : torques.data(), &count, nullptr);
            EXPECT_TRUE(torques.guards_intact());
            EXPECT_TRUE(c > 0 || (torques.untouched()));
            EXPECT_EQ(count, static_cast<std::int32_t>(room(c, 3)));
        });
    }
    // A reply shorter than the sensor's is an error, and its fields are
    // clipped to it.
    for (const int bytes : {0, 1, 6, 11, 35})
        add("readFTSensor a reply of " + std::to_string(bytes) + " bytes", [&, bytes] {
            // On a fresh endpoint: a late whole reply of an earlier read
            // would be taken first.
            lib.closeFTSensor(&sensor_c, nullptr, nullptr);
            sensor.length(bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(20)); // nor one still on its way
            sensor_c = open_sensor();
            OrvaneTextArrayHandle header = nullptr;
            std::array<double, 3> f{}, t{};
            std::int32_t fc = 3, tc = 3;
            // Tries again on a timeout alone; any other outcome ends the loop and is judged below.
            for (int attempt = 0; attempt < 5; ++attempt) {
                lib.readFTSensor(&sensor_c, &header, f.data(), &fc, t.data(), &tc, nullptr, &error);
                if (code_of(error) != ORVANE_ERROR_TIMEOUT) break;
            }
            EXPECT_EQ(code_of(error), ORVANE_ERROR_NETWORK) << text_of(error.source);
            // Fields are four bytes each and the reply is cut wherever it ends. With 6 bytes field
            // 0 has 4, field 1 has 2 and the rest have 0.
            for (std::int32_t i = 0; i < orvane_text_array_length(header); ++i)
                EXPECT_EQ(orvane_text_length(orvane_text_array_at(header, i)), std::clamp(bytes - 4 * i, 0, 4)) << i;
            orvane_release_text_array(&header);
            // The whole length of 36 bytes is restored before the shared connection is opened
            // again, because later rows read complete replies.
            lib.closeFTSensor(&sensor_c, nullptr, nullptr);
            sensor.length(36);
            sensor_c = open_sensor();
        });
    add("readFTSensor null buffers with counts", [&] {
        // With a null buffer the count going in does not matter and the number of values available
        // comes out, so even INT_MIN turns into 3. A real buffer with a negative capacity gets 0
        // instead.
        std::int32_t fc = INT_MIN, tc = -1;
        read_sensor(&sensor_c, nullptr, &fc, nullptr, &tc, nullptr);
        EXPECT_EQ(fc, 3);
        EXPECT_EQ(tc, 3);
    });
    add("readFTSensor buffers without counts", [&] {
        // Without a count the library has no capacity to go by, so it must leave the buffer alone.
        HostBlock<double> f(0), t(0);
        read_sensor(&sensor_c, f.empty_block(), nullptr, t.empty_block(), nullptr, nullptr);
        EXPECT_TRUE(f.untouched() && t.untouched());
    });
    add("readFTSensor every pointer null",
        [&] { lib.readFTSensor(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); });
    using SensorCase = std::pair<const char*, const OrvaneSensorConnectionData*>;
    for (const auto& [what, record] :
         {SensorCase{"null", nullptr}, SensorCase{"all zero", &sensor_zero}, SensorCase{"never issued", &sensor_never},
          SensorCase{"closed", &sensor_closed}}) {
        // The pointer is copied for the closures: the list being looped over is a temporary and no
        // longer exists when the rows run. The records it points to are locals of the test and
        // still do.
        const OrvaneSensorConnectionData* r = record;
        add(std::string("readFTSensor record ") + what,
            [&, r] { fails_silently([&] { read_sensor(r, nullptr, nullptr, nullptr, nullptr, nullptr); }); });
        add(std::string("biasFTSensor record ") + what,
            [&, r] { fails_silently([&] { lib.biasFTSensor(r, nullptr, &error); }); });
        add(std::string("closeFTSensor record ") + what,
            [&, r] { fails_silently([&] { lib.closeFTSensor(r, nullptr, &error); }); });
    }
    add("readFTSensor incoming error", [&] {
        std::int32_t fc = 3, tc = 3;
        // The sevens show whether the buffers were written: after a failure the counts drop to 0
        // and the old values stay in place.
        std::array<double, 3> f{7, 7, 7}, t{7, 7, 7};
        fails_silently([&] { read_sensor(&sensor_c, f.data(), &fc, t.data(), &tc, &incoming); });
        EXPECT_EQ(fc, 0);
        EXPECT_EQ(tc, 0);
        EXPECT_EQ(f[0], 7);
    });
    add("biasFTSensor incoming error",
        [&] { fails_silently([&] { lib.biasFTSensor(&sensor_c, &incoming, &error); }); });
    add("biasFTSensor null error records", [&] { lib.biasFTSensor(&sensor_c, nullptr, nullptr); });

    // ---- initOlimex, readOlimex: seven values in each list.
    add("initOlimex null IP, null error out", [&] {
        without_card([&] {
            // Opening without an address succeeds here and yields an id, but with address 0 there
            // is nobody to send to, so the write that follows must fail.
            OrvaneCardConnectionData c{};
            lib.initOlimex(nullptr, &c, nullptr, nullptr);
            EXPECT_EQ(+c.net_address, 0u);
            EXPECT_NE(+c.connection_id, 0u);
            fails_silently([&] { lib.writeOlimex(&c, nullptr, 0, nullptr, &error); });
            lib.closeOlimex(&c, nullptr, nullptr);
        });
    });
    // Nothing is opened that the host could never close: later rows open
    // the same port again.
    add("initOlimex null connection", [&] {
        lib.initOlimex(card.address().c_str(), nullptr, nullptr, &error);
        EXPECT_EQ(code_of(error), ORVANE_ERROR_INVALID_ARGUMENT) << text_of(error.source);
    });
    add("initOlimex incoming error", [&] {
        OrvaneCardConnectionData c{1, 2, 3, 4};
        lib.initOlimex(card.address().c_str(), &c, &incoming, &error);
        EXPECT_EQ(code_of(error), 4242);
        EXPECT_EQ(+c.connection_id, 0u);
    });
    for (const std::int32_t c : edges(7)) {
        add("readOlimex capacities " + std::to_string(c), [&, c] {
            HostBlock<std::int32_t> main(room(c, 7)), servo(room(c, 7));
            std::int32_t main_count = c, servo_count = c;
            lib.readOlimex(&card_c, c <= 0 ? main.empty_block() : main.data(), &main_count,
                           c <= 0 ? servo.empty_block() : servo.data(), &servo_count, nullptr, &error);
            // Too small a capacity is no error: the lists are cut to what fits and the counts say
            // how many values were written.
            EXPECT_FALSE(failed(error)) << text_of(error.source);
            EXPECT_TRUE(main.guards_intact() && servo.guards_intact());
            EXPECT_TRUE(c > 0 || (main.untouched() && servo.untouched()));
            EXPECT_EQ(main_count, static_cast<std::int32_t>(room(c, 7)));
            EXPECT_EQ(servo_count, static_cast<std::int32_t>(room(c, 7)));
        });
    }
    add("readOlimex null buffers and counts",
        [&] { lib.readOlimex(&card_c, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); });

    // ---- writeOlimex: the most offsets one datagram carries are 8188.
    constexpr std::int32_t most_offsets = 8188;
    for (const std::int32_t c : edges(most_offsets))
        add("writeOlimex count " + std::to_string(c), [&, c] {
            HostBlock<std::int32_t> offsets(most_offsets);
            for (std::size_t i = 0; i < static_cast<std::size_t>(most_offsets); ++i)
                offsets[i] = static_cast<std::int32_t>(i);
            // The block holds 8188 offsets and no more, so for 8189 and INT_MAX the call has to
            // refuse the count before it reads the array.
            if (c > most_offsets) {
                fails_silently([&] { lib.writeOlimex(&card_c, offsets.data(), c, nullptr, &error); });
                EXPECT_EQ(code_of(error), ORVANE_ERROR_DATAGRAM_TOO_LARGE);
                return;
            }
            const std::uint64_t before = card.stats().received;
            lib.writeOlimex(&card_c, offsets.data(), c, nullptr, &error);
            EXPECT_FALSE(failed(error)) << text_of(error.source);
            EXPECT_TRUE(offsets.guards_intact());
            // The datagram reaches the simulated card on its own time, so the counter is polled up
            // to 200 times until it moves.
            std::uint64_t after = before;
            for (int wait = 0; wait < 200 && after == before; ++wait)
                after = card.stats().received;
            // Exactly one datagram per call, also for counts of 0 or less, which send one without
            // offsets.
            EXPECT_EQ(after, before + 1);
        });
    add("writeOlimex null array with count INT_MAX sends an empty datagram", [&] {
        lib.writeOlimex(&card_c, nullptr, INT_MAX, nullptr, &error);
        EXPECT_FALSE(failed(error)) << text_of(error.source);
    });
    using CardCase = std::pair<const char*, const OrvaneCardConnectionData*>;
    // A closed card record is not in this list; the row that closes the card twice covers it.
    for (const auto& [what, record] :
         {CardCase{"null", nullptr}, CardCase{"all zero", &card_zero}, CardCase{"never issued", &card_never}}) {
        const OrvaneCardConnectionData* r = record;
        add(std::string("readOlimex record ") + what, [&, r] {
            fails_silently([&] { lib.readOlimex(r, nullptr, nullptr, nullptr, nullptr, nullptr, &error); });
        });
        add(std::string("writeOlimex record ") + what, [&, r] {
            const std::array<std::int32_t, 7> offsets{};
            fails_silently([&] { lib.writeOlimex(r, offsets.data(), 7, nullptr, &error); });
        });
        add(std::string("closeOlimex record ") + what,
            [&, r] { fails_silently([&] { lib.closeOlimex(r, nullptr, &error); }); });
    }
    add("readOlimex and writeOlimex incoming error", [&] {
        std::int32_t mc = 7, sc = 7;
        std::array<std::int32_t, 7> m{}, s{};
        fails_silently([&] { lib.readOlimex(&card_c, m.data(), &mc, s.data(), &sc, &incoming, &error); });
        EXPECT_EQ(mc, 0);
        EXPECT_EQ(sc, 0);
        fails_silently([&] { lib.writeOlimex(&card_c, m.data(), 7, &incoming, &error); });
    });

    // ---- initGripper
    for (const std::int32_t net : {INT_MIN, -1, INT_MAX})
        add("initGripper net " + std::to_string(net), [&, net] {
            OrvaneGripperConnectionData c{};
            lib.initGripper(net, &c, nullptr, nullptr);
        });
    // On a net of its own: its opening messages would reach the kept channel.
    add("initGripper null connection and error out", [&] { lib.initGripper(5, nullptr, nullptr, nullptr); });
    add("initGripper null connection", [&] {
        lib.initGripper(0, nullptr, nullptr, &error);
        EXPECT_EQ(code_of(error), ORVANE_ERROR_INVALID_ARGUMENT) << text_of(error.source);
    });
    add("initGripper incoming error", [&] {
        OrvaneGripperConnectionData c{5, 5, 5, 5};
        fails_silently([&] { lib.initGripper(0, &c, &incoming, &error); });
        // The gripper's record shows -1 after a failed open, where those of the sensor and the
        // card show an id of 0.
        EXPECT_EQ(+c.can_handle, -1);
    });

    // ---- writeGripper: a frame carries 8 data bytes.
    const auto last_frame_data = [&]() -> std::vector<std::uint8_t> {
        // Searched from the newest call back, so it finds the last canWrite, whether it was
        // accepted or not. The data are bytes 8 to 15 of the recorded message. With no canWrite at
        // all the result is empty and cannot equal the eight bytes the rows expect.
        const auto calls = bus.journal();
        for (auto call = calls.rbegin(); call != calls.rend(); ++call)
            if (std::string(call->function) == "canWrite") return {call->message + 8, call->message + 16};
        return {};
    };
    for (const std::int32_t c : edges(8))
        add("writeGripper count " + std::to_string(c), [&, c] {
            HostBlock<std::uint8_t> data(room(c, 8));
            // Values from 0x10 up, so that a data byte can be told from the zeros that fill a
            // short frame.
            for (std::size_t i = 0; i < room(c, 8); ++i)
                data[i] = static_cast<std::uint8_t>(0x10 + i);
            lib.writeGripper(&gripper_c, 8, c <= 0 ? data.empty_block() : data.data(), c, nullptr, &error);
            EXPECT_FALSE(failed(error)) << text_of(error.source);
            // Missing bytes are sent as zeros and extra ones are dropped: count 7 gives 0x10 to
            // 0x16 and then 0, and count 9 gives the same frame as count 8.
            std::vector<std::uint8_t> expected(8, 0);
            for (std::size_t i = 0; i < room(c, 8); ++i)
                expected[i] = static_cast<std::uint8_t>(0x10 + i);
            EXPECT_EQ(last_frame_data(), expected);
        });
    add("writeGripper null data with count INT_MAX, length 255", [&] {
        lib.writeGripper(&gripper_c, 255, nullptr, INT_MAX, nullptr, &error);
        EXPECT_EQ(last_frame_data(), std::vector<std::uint8_t>(8, 0));
    });
    add("movposGripper NaN and infinities", [&] {
        lib.movposGripper(&gripper_c, NAN, INFINITY, -INFINITY, NAN, -0.0f, nullptr, &error);
        // Values that are not finite are accepted and not reported as an error.
        EXPECT_FALSE(failed(error)) << text_of(error.source);
    });
    add("gripGripper infinities", [&] { lib.gripGripper(&gripper_c, -INFINITY, INFINITY, nullptr, nullptr); });

    // ---- readGripper: 8 data bytes, and the log as a C text.
    const std::array<std::uint8_t, 8> frame{1, 2, 3};
    // Delivered and read now, before any row runs. The log rows compare with the text taken here,
    // so no row ahead of them may cause another frame to be logged on this channel.
    bus.deliver(0, 0x70C, 3, frame);
    std::vector<char> whole(70000);
    std::int32_t identifier = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> bytes{};
    lib.readGripper(&gripper_c, &identifier, &length, bytes.data(), 8, whole.data(), 70000, nullptr, &error);
    const std::string log(whole.data());
    const auto log_size = static_cast<std::int32_t>(log.size());
    // With an empty log the capacity rows would have no text to cut and would prove nothing.
    ASSERT_GT(log_size, 0);
    for (const std::int32_t c : edges(8))
        add("readGripper data capacity " + std::to_string(c), [&, c] {
            HostBlock<std::uint8_t> data(room(c, 8));
            lib.readGripper(&gripper_c, &identifier, &length, c <= 0 ? data.empty_block() : data.data(), c, nullptr, 0,
                            nullptr, &error);
            EXPECT_FALSE(failed(error)) << text_of(error.source);
            EXPECT_TRUE(data.guards_intact());
            EXPECT_TRUE(c > 0 || (data.untouched()));
        });
    for (const std::int32_t c : edges(log_size + 1))
        add("readGripper log capacity " + std::to_string(c), [&, c] {
            const std::size_t most = static_cast<std::size_t>(log_size) + 1;
            // Room for the text and its terminator at most. Since these rows get the same text
            // again and again, reading the log does not empty it.
            HostBlock<char> text(room(c, most));
            lib.readGripper(&gripper_c, nullptr, nullptr, nullptr, 0, c <= 0 ? text.empty_block() : text.data(), c,
                            nullptr, &error);
            EXPECT_FALSE(failed(error)) << text_of(error.source);
            EXPECT_TRUE(text.guards_intact());
            EXPECT_TRUE(c > 0 || (text.untouched()));
            if (c > 0) {
                EXPECT_EQ(std::string(text.data()), log.substr(0, room(c, most) - 1));
            }
        });
    add("readGripper every output null",
        [&] { lib.readGripper(&gripper_c, nullptr, nullptr, nullptr, INT_MAX, nullptr, INT_MAX, nullptr, nullptr); });

    using GripperCase = std::pair<const char*, const OrvaneGripperConnectionData*>;
    for (const auto& [what, record] : {GripperCase{"null", nullptr}, GripperCase{"all zero", &gripper_zero},
                                       GripperCase{"never issued", &gripper_never}}) {
        const OrvaneGripperConnectionData* r = record;
        add(std::string("writeGripper record ") + what, [&, r] {
            const std::array<std::uint8_t, 8> data{};
            fails_silently([&] { lib.writeGripper(r, 8, data.data(), 8, nullptr, &error); });
        });
        add(std::string("movposGripper record ") + what,
            [&, r] { fails_silently([&] { lib.movposGripper(r, 1, 1, 1, 1, 1, nullptr, &error); }); });
        add(std::string("gripGripper record ") + what,
            [&, r] { fails_silently([&] { lib.gripGripper(r, 1, 1, nullptr, &error); }); });
        add(std::string("readGripper record ") + what, [&, r] {
            std::array<char, 16> text{};
            fails_silently(
                [&] { lib.readGripper(r, &identifier, &length, bytes.data(), 8, text.data(), 16, nullptr, &error); });
        });
        add(std::string("closeGripper record ") + what,
            [&, r] { fails_silently([&] { lib.closeGripper(r, nullptr, &error); }); });
    }
    add("gripper calls with an incoming error send nothing", [&] {
        fails_silently([&] { lib.writeGripper(&gripper_c, 8, bytes.data(), 8, &incoming, &error); });
        fails_silently([&] { lib.movposGripper(&gripper_c, 1, 1, 1, 1, 1, &incoming, &error); });
        fails_silently([&] { lib.gripGripper(&gripper_c, 1, 1, &incoming, &error); });
        // A close with an incoming error must leave the channel open; the rows after this one
        // still use it.
        fails_silently([&] { lib.closeGripper(&gripper_c, &incoming, &error); });
        EXPECT_EQ(bus.open_channels() > 0, true) << "a close with an incoming error closed the channel";
    });

#ifdef _WIN32
    // ---- An incoming error whose source claims 0x7FFFFFF0 bytes in a block
    // of four: copying it in fails for want of memory in a 32-bit process,
    // inside the library (also with the toolchain's shared unwinder loaded
    // first, see below), and the call writes nothing and sends nothing.
    add("every export with an incoming error too large to copy writes and sends nothing", [&] {
        // The source is a pointer to a pointer to the text block, so both need a variable of their
        // own. They live on the stack, which is why this record is never handed to
        // orvane_release_error.
        OrvaneText block{};
        block.count = 0x7FFFFFF0;
        OrvaneText* pointer = &block;
        OrvaneErrorRecord oversized = incoming;
        oversized.source = &pointer;
        const std::vector<std::pair<const char*, std::function<void(OrvaneErrorRecord*)>>> calls = {
            {"initFTSensor",
             [&](OrvaneErrorRecord* out) {
                 OrvaneSensorConnectionData c{};
                 lib.initFTSensor(sensor.address().c_str(), &c, &oversized, out);
             }},
            {"readFTSensor",
             [&](OrvaneErrorRecord* out) {
                 lib.readFTSensor(&sensor_c, nullptr, nullptr, nullptr, nullptr, nullptr, &oversized, out);
             }},
            {"biasFTSensor", [&](OrvaneErrorRecord* out) { lib.biasFTSensor(&sensor_c, &oversized, out); }},
            {"closeFTSensor", [&](OrvaneErrorRecord* out) { lib.closeFTSensor(&sensor_c, &oversized, out); }},
            {"initOlimex",
             [&](OrvaneErrorRecord* out) {
                 OrvaneCardConnectionData c{};
                 lib.initOlimex(card.address().c_str(), &c, &oversized, out);
             }},
            {"readOlimex",
             [&](OrvaneErrorRecord* out) {
                 lib.readOlimex(&card_c, nullptr, nullptr, nullptr, nullptr, &oversized, out);
             }},
            {"writeOlimex", [&](OrvaneErrorRecord* out) { lib.writeOlimex(&card_c, nullptr, 0, &oversized, out); }},
            {"closeOlimex", [&](OrvaneErrorRecord* out) { lib.closeOlimex(&card_c, &oversized, out); }},
            {"initGripper",
             [&](OrvaneErrorRecord* out) {
                 OrvaneGripperConnectionData c{};
                 lib.initGripper(0, &c, &oversized, out);
             }},
            {"writeGripper",
             [&](OrvaneErrorRecord* out) { lib.writeGripper(&gripper_c, 8, bytes.data(), 8, &oversized, out); }},
            {"movposGripper",
             [&](OrvaneErrorRecord* out) { lib.movposGripper(&gripper_c, 1, 1, 1, 1, 1, &oversized, out); }},
            {"gripGripper", [&](OrvaneErrorRecord* out) { lib.gripGripper(&gripper_c, 1, 1, &oversized, out); }},
            {"readGripper",
             [&](OrvaneErrorRecord* out) {
                 lib.readGripper(&gripper_c, nullptr, nullptr, nullptr, 0, nullptr, 0, &oversized, out);
             }},
            {"closeGripper", [&](OrvaneErrorRecord* out) { lib.closeGripper(&gripper_c, &oversized, out); }},
        };
        // Taken before the calls and compared after them: neither may initGripper have opened a
        // channel nor closeGripper have closed the shared one.
        const std::int32_t channels = bus.open_channels();
        for (const auto& [name, call] : calls) {
            SCOPED_TRACE(name);
            const Traffic before = traffic();
            OrvaneErrorRecord out{};
            // A mark to recognise an untouched record by: after the call the code must still be
            // 77, with the status and source still zero.
            out.code = 77;
            call(&out);
            EXPECT_EQ(out.status, 0);
            EXPECT_EQ(out.code, 77);
            EXPECT_EQ(out.source, nullptr);
            EXPECT_EQ(traffic(), before);
        }
        EXPECT_EQ(bus.open_channels(), channels);
    });
#endif

    // ---- Closes twice: the second names nothing any more.
    add("closeFTSensor twice", [&] {
        lib.closeFTSensor(&sensor_c, nullptr, &error);
        EXPECT_FALSE(failed(error)) << text_of(error.source);
        fails_silently([&] { lib.closeFTSensor(&sensor_c, nullptr, &error); });
        // Opened again because the end of the test closes this connection once more, and the rows
        // in between may rely on it.
        sensor_c = open_sensor();
    });
    add("closeOlimex twice", [&] {
        lib.closeOlimex(&card_c, nullptr, &error);
        EXPECT_FALSE(failed(error)) << text_of(error.source);
        fails_silently([&] { lib.closeOlimex(&card_c, nullptr, &error); });
        // Reading through the closed record must fail as well, not just closing it again.
        fails_silently([&] { lib.readOlimex(&card_c, nullptr, nullptr, nullptr, nullptr, nullptr, &error); });
        card_c = open_card();
    });
    add("closeGripper twice", [&] {
        // The gripper is not reopened after this, so rows that need its channel have to be added
        // before this one.
        lib.closeGripper(&gripper_c, nullptr, &error);
        EXPECT_FALSE(failed(error)) << text_of(error.source);
        fails_silently([&] { lib.closeGripper(&gripper_c, nullptr, &error); });
        fails_silently([&] { lib.writeGripper(&gripper_c, 8, bytes.data(), 8, nullptr, &error); });
    });

    for (const Row& row : rows) {
        // Names the row in any failure reported while it runs. The checks inside rows are EXPECTs,
        // so one failing row does not keep the later ones from running.
        SCOPED_TRACE(row.name);
        row.run();
    }
    // The shared connections are closed before TearDown unloads the library. The gripper needs no
    // close here, since the last row has already closed it.
    lib.closeFTSensor(&sensor_c, nullptr, nullptr);
    lib.closeOlimex(&card_c, nullptr, nullptr);
}

} // namespace

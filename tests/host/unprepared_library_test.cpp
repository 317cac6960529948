// The built library when its preparation fails: every device call reports
// the refusal in `error out` and writes nothing else. Natively, where the
// preparation registers an exit handler: this program stands in for the
// system's registration (it exports its own __cxa_atexit, which the library
// binds to) and refuses it while the library prepares.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "orvane.h"
#include "orvane_loader.h"
#include "support/host_records.h"

namespace {

// Makes the library's preparation fail on purpose and checks that the failure stays. The program's
// own __cxa_atexit forwards to the next one except while this flag is set, and the flag is up only
// around one LVDLLStatus call, after the library has loaded. It is down again before the device
// calls run, so their errors show that the library remembers the failed preparation. Each call
// runs with and without an error record, and the outputs are then compared with their fill values.
std::atomic<bool> refuse_exit_handlers{false};

} // namespace

// Needs C linkage outside the unnamed namespace: the dynamic linker can bind the library's call
// only to an external symbol of this name.
extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* module) noexcept
{
    using Register = int (*)(void (*)(void*), void*, void*);
    // RTLD_NEXT looks past this program for the next definition; calling the name directly would
    // recurse into this function. A plain pointer has no destructor, so this static registers no
    // exit handler of its own.
    static const auto next = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_atexit"));
    // Nonzero means the registration failed, and the handler is not passed on.
    if (refuse_exit_handlers.load()) return -1;
    return next(handler, argument, module);
}

namespace {

using orvane::host_testing::code_of;
using orvane::host_testing::text_of;

constexpr const char* why = "no exit handler could be registered";

TEST(UnpreparedLibrary, EveryDeviceCallReportsTheRefusalAndWritesNothingElse)
{
    OrvaneLibrary lib{};
    char load_error[512] = "";
    ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, load_error, sizeof load_error), 0) << load_error;
    // Raised only after loading, so registrations made during the load still go through; the
    // preparation that must fail runs inside the status call below.
    refuse_exit_handlers = true;
    char status[256] = "";
    const std::int32_t ready = lib.LVDLLStatus(status, sizeof status, nullptr);
    refuse_exit_handlers = false;
    ASSERT_EQ(ready, 1) << status;
    EXPECT_STREQ(status, why);

    // Outputs as a host leaves them before the call; none may change.
    OrvaneSensorConnectionData sensor;
    OrvaneCardConnectionData card;
    OrvaneGripperConnectionData gripper;
    std::memset(&sensor, 0x5A, sizeof sensor);
    std::memset(&card, 0x5A, sizeof card);
    std::memset(&gripper, 0x5A, sizeof gripper);
    OrvaneTextArrayHandle header = nullptr;
    // A failed exchange zeroes these arrays, so a fill of 9 tells untouched from zeroed.
    std::array<double, 3> forces{9, 9, 9}, torques{9, 9, 9};
    std::array<std::int32_t, 7> main{}, servo{};
    main.fill(-9);
    servo.fill(-9);
    std::int32_t forces_count = 3, torques_count = 3, main_count = 7, servo_count = 7, identifier = -7;
    std::uint8_t length = 99;
    std::array<std::uint8_t, 8> data{};
    data.fill(0xEE);
    std::array<char, 16> log{};
    log.fill('#');
    const std::int32_t offsets[7] = {1, 2, 3, 4, 5, 6, 7};

    // The lambdas capture the same outputs by reference, so one set of checks after the loop
    // covers the whole table. Each name is also the expected start of the error source and must
    // match the export's name.
    const std::pair<const char*, std::function<void(OrvaneErrorRecord*)>> calls[] = {
        {"initFTSensor", [&](OrvaneErrorRecord* e) { lib.initFTSensor("127.0.0.2", &sensor, nullptr, e); }},
        {"readFTSensor",
         [&](OrvaneErrorRecord* e) {
             lib.readFTSensor(&sensor, &header, forces.data(), &forces_count, torques.data(), &torques_count, nullptr,
                              e);
         }},
        {"biasFTSensor", [&](OrvaneErrorRecord* e) { lib.biasFTSensor(&sensor, nullptr, e); }},
        {"closeFTSensor", [&](OrvaneErrorRecord* e) { lib.closeFTSensor(&sensor, nullptr, e); }},
        {"initOlimex", [&](OrvaneErrorRecord* e) { lib.initOlimex("127.0.0.4", &card, nullptr, e); }},
        {"readOlimex",
         [&](OrvaneErrorRecord* e) {
             lib.readOlimex(&card, main.data(), &main_count, servo.data(), &servo_count, nullptr, e);
         }},
        {"writeOlimex", [&](OrvaneErrorRecord* e) { lib.writeOlimex(&card, offsets, 7, nullptr, e); }},
        {"closeOlimex", [&](OrvaneErrorRecord* e) { lib.closeOlimex(&card, nullptr, e); }},
        {"initGripper", [&](OrvaneErrorRecord* e) { lib.initGripper(0, &gripper, nullptr, e); }},
        {"writeGripper", [&](OrvaneErrorRecord* e) { lib.writeGripper(&gripper, 8, data.data(), 8, nullptr, e); }},
        {"movposGripper", [&](OrvaneErrorRecord* e) { lib.movposGripper(&gripper, 1, 1, 1, 1, 1, nullptr, e); }},
        {"gripGripper", [&](OrvaneErrorRecord* e) { lib.gripGripper(&gripper, 1, 1, nullptr, e); }},
        {"readGripper",
         [&](OrvaneErrorRecord* e) {
             lib.readGripper(&gripper, &identifier, &length, data.data(), 8, log.data(), 16, nullptr, e);
         }},
        {"closeGripper", [&](OrvaneErrorRecord* e) { lib.closeGripper(&gripper, nullptr, e); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        OrvaneErrorRecord error{}; // as a host that has not failed yet leaves it
        call(&error);
        EXPECT_EQ(error.status, 1);
        EXPECT_EQ(code_of(error), ORVANE_ERROR_INVALID_ARGUMENT);
        EXPECT_EQ(text_of(error.source), std::string(name) + "<ERR>\nthe library could not prepare itself: " + why);
        orvane_release_error(&error);
        call(nullptr); // and without a record to write, nothing at all
    }

    // One 16-byte pattern serves all three records, which works only while none is larger than
    // that; the sensor record takes 10.
    unsigned char untouched[16];
    std::memset(untouched, 0x5A, sizeof untouched);
    EXPECT_EQ(std::memcmp(&sensor, untouched, sizeof sensor), 0);
    EXPECT_EQ(std::memcmp(&card, untouched, sizeof card), 0);
    EXPECT_EQ(std::memcmp(&gripper, untouched, sizeof gripper), 0);
    // Still null: no array was allocated, so there is none to release.
    EXPECT_EQ(header, nullptr);
    EXPECT_EQ(forces, (std::array<double, 3>{9, 9, 9}));
    EXPECT_EQ(forces_count, 3);
    EXPECT_EQ(torques_count, 3);
    EXPECT_EQ(main[0], -9);
    EXPECT_EQ(main_count, 7);
    EXPECT_EQ(identifier, -7);
    EXPECT_EQ(length, 99);
    EXPECT_EQ(data[0], 0xEE);
    EXPECT_EQ(log[0], '#');
    orvane_unload(&lib);
}

} // namespace

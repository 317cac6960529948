// orvane-bench-sensor-loop COUNT [RATE_HZ]
//
// A plain host loop: COUNT readFTSensor calls on the sensor at
// $ORVANE_SIM_SENSOR with kept records, one after another, or on a fixed
// schedule of RATE_HZ, through the library loaded from beside the program.
// The baseline of the Python package's bulk read (bench/python_read_many.py),
// which runs it between its own blocks. Prints one line:
//   reads=COUNT seconds=S time_outs=T late=L
// (late: reads that returned more than 1 ms after they were due). Exits 1 when
// a call fails other than by its time-out, 2 when the library or the sensor
// cannot be opened, 64 on a usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "orvane_errors.h"
#include "orvane_loader.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Outcome {
    long time_outs = 0;
    long late = 0;
    bool failed = false;
};

Outcome read_loop(OrvaneLibrary& lib, const OrvaneSensorConnectionData& sensor, long count, double rate_hz)
{
    Outcome outcome;
    OrvaneTextArrayHandle header = nullptr;
    OrvaneErrorRecord error{};
    double forces[3], torques[3];
    const auto period = rate_hz > 0 ? std::chrono::duration<double>(1.0 / rate_hz) : std::chrono::duration<double>(0);
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < count && !outcome.failed; ++i) {
        const auto due = start + std::chrono::duration_cast<Clock::duration>(period * static_cast<double>(i));
        if (rate_hz > 0) std::this_thread::sleep_until(due);
        int32_t forces_count = 3, torques_count = 3;
        lib.readFTSensor(&sensor, &header, forces, &forces_count, torques, &torques_count, nullptr, &error);
        if (rate_hz > 0 && Clock::now() - due > std::chrono::milliseconds(1)) ++outcome.late;
        if (error.status != 0) {
            if (error.code == ORVANE_ERROR_TIMEOUT)
                ++outcome.time_outs;
            else
                outcome.failed = true;
            orvane_release_error(&error);
        }
    }
    orvane_release_text_array(&header);
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: orvane-bench-sensor-loop COUNT [RATE_HZ]\n");
        return 64;
    }
    const long count = std::atol(argv[1]);
    const double rate_hz = argc == 3 ? std::atof(argv[2]) : 0.0;
    const char* address = std::getenv("ORVANE_SIM_SENSOR");
    if (count < 0 || rate_hz < 0 || address == nullptr) {
        std::fprintf(stderr, "orvane-bench-sensor-loop: a count, a rate of 0 or more, and ORVANE_SIM_SENSOR\n");
        return 64;
    }
    OrvaneLibrary lib;
    char why[256];
    if (orvane_load(&lib, nullptr, why, sizeof why) != 0 || lib.LVDLLStatus(why, sizeof why, nullptr) != 0) {
        std::fprintf(stderr, "orvane-bench-sensor-loop: %s\n", why);
        return 2;
    }
    OrvaneSensorConnectionData sensor{};
    OrvaneErrorRecord error{};
    lib.initFTSensor(address, &sensor, nullptr, &error);
    if (error.status != 0) {
        std::fprintf(stderr, "orvane-bench-sensor-loop: initFTSensor failed with code %d\n", error.code);
        return 2;
    }
    const Clock::time_point start = Clock::now();
    const Outcome outcome = read_loop(lib, sensor, count, rate_hz);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    lib.closeFTSensor(&sensor, nullptr, nullptr);
    orvane_unload(&lib);
    std::printf("reads=%ld seconds=%.6f time_outs=%ld late=%ld\n", count, seconds, outcome.time_outs, outcome.late);
    return outcome.failed ? 1 : 0;
}

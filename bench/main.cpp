// orvane-bench [--quick] [Google Benchmark options]
//
// Runs beside the simulated devices (tests/support/with_sims) with the
// stand-in CAN interface library on the library path, prints Google
// Benchmark's report and then one table: measure | value | target | met?.
// Exits 1 when a measurement could not be made; a missed target is a row,
// not a failure. --quick cuts every count and duration, for a smoke run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "support.h"

int main(int argc, char** argv)
{
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            orvane::bench::use_quick_settings();
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 64;

    std::string why;
    if (!orvane::bench::load_library(why)) {
        std::fprintf(stderr, "orvane-bench: %s\n", why.c_str());
        return 2;
    }
    if (!orvane::bench::place_on_cores(why)) {
        std::fprintf(stderr, "orvane-bench: %s\n", why.c_str());
        return 2;
    }
    std::printf("orvane-bench: %u cores, %s%s\n", std::thread::hardware_concurrency(),
                orvane::bench::placement_text().c_str(),
                orvane::bench::settings().quick ? ", quick settings (figures mean nothing)" : "");

    using namespace orvane::bench;
    register_sensor_round_trip();
    register_frame_benchmarks();
    register_heap_calls();
    register_time_limits();
    register_card_time_limits();
    register_sensor_loop();
    register_gripper_benchmarks();
    register_memory_benchmark();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    print_summary();
    orvane_unload(&library());
    return any_measurement_failed() ? 1 : 0;
}

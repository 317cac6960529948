// The call frame's own cost: an export called with an incoming error does no
// device work, so what it costs is the frame (reserve, copy in, copy out,
// release), beside a plain call of a function of the same shape.
#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "benchmarks.h"
#include "support.h"

namespace orvane::bench {
namespace {

// A function of readFTSensor's shape that only hands the record back, called
// through a pointer as a host calls an export.
__attribute__((noinline)) void plain_read(const OrvaneSensorConnectionData*, OrvaneTextArrayHandle*, double*,
                                          int32_t* forces_count, double*, int32_t* torques_count,
                                          const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    *forces_count = 0;
    *torques_count = 0;
    error_out->status = error_in->status;
    error_out->code = error_in->code;
}

struct KeptRecords : SensorHost {
    OrvaneErrorRecord incoming{};
    KeptRecords()
    {
        // A real failure as the incoming record: its source is a text handle to copy in.
        read();
        std::memcpy(&incoming, &error, sizeof incoming);
        error = {};
    }
    ~KeptRecords() { orvane_release_error(&incoming); }
    void call(OrvaneReadFTSensorFn f)
    {
        forces_count = 3;
        torques_count = 3;
        f(&connection, &header, forces, &forces_count, torques, &torques_count, &incoming, &error);
    }
};

struct PerCall {
    double ns = 0;
    double allocations = 0;
};

PerCall measure(benchmark::State& state, OrvaneReadFTSensorFn f)
{
    KeptRecords host;
    host.call(f); // the first call sizes the host's records
    const std::uint64_t allocations_before = allocation_count();
    const auto start = Clock::now();
    for (auto _ : state) {
        host.call(f);
        benchmark::DoNotOptimize(host.error);
        benchmark::ClobberMemory();
    }
    const auto took = Clock::now() - start;
    const auto calls = static_cast<double>(state.iterations());
    const auto allocations = static_cast<double>(allocation_count() - allocations_before);
    state.counters["allocations_per_call"] = benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
    if (host.error.status == 0 || host.error.code != host.incoming.code)
        state.SkipWithError("the incoming error did not come back");
    return {std::chrono::duration<double, std::nano>(took).count() / calls, allocations / calls};
}

PerCall plain_call;
PerCall frame_call;

void export_with_incoming_error(benchmark::State& state)
{
    frame_call = measure(state, library().readFTSensor);
    const double us = frame_call.ns / 1000.0;
    report("2a", {"2. readFTSensor with an incoming error, per call in a hot loop (plain call beside it)",
                  format("%.3f us (plain %.4f us)", us, plain_call.ns / 1000.0), "-", "-"});
}

// One call every 143 us, as a 7 kHz loop calls: between calls the thread
// sleeps and the caches cool, which a hot loop never shows. Each call timed.
std::vector<double> spaced_calls(OrvaneReadFTSensorFn f)
{
    const Settings& s = settings();
    KeptRecords host;
    host.call(f);
    std::vector<double> us;
    us.reserve(static_cast<std::size_t>(s.spaced_calls));
    auto due = Clock::now();
    for (int i = 0; i < s.spaced_calls; ++i) {
        due += s.call_spacing;
        std::this_thread::sleep_until(due);
        const auto t0 = Clock::now();
        host.call(f);
        us.push_back(microseconds(Clock::now() - t0));
    }
    if (host.error.status == 0 || host.error.code != host.incoming.code)
        throw std::runtime_error("the incoming error did not come back");
    return us;
}

void spaced_export_with_incoming_error(benchmark::State& state)
{
    std::vector<double> frame, plain;
    for (auto _ : state) {
        OrvaneReadFTSensorFn volatile plain_f = &plain_read;
        plain = spaced_calls(plain_f);
        frame = spaced_calls(library().readFTSensor);
    }
    const double p50 = percentile(frame, 50), p99 = percentile(frame, 99);
    state.counters["frame_p50_us"] = p50;
    state.counters["frame_p99_us"] = p99;
    report("2c",
           {format("2. the same, one call every %lld us, p50 / p99 (n=%zu; plain call beside it, clock read "
                   "included)",
                   static_cast<long long>(settings().call_spacing.count()), frame.size()),
            format("%.3f / %.3f us (plain %.3f / %.3f us)", p50, p99, percentile(plain, 50), percentile(plain, 99)),
            "p99 <= 0.3 us", yes_no(p99 <= 0.3)});
}

void plain_function_call(benchmark::State& state)
{
    OrvaneReadFTSensorFn volatile f = &plain_read;
    plain_call = measure(state, f);
}

// The counter must see the library's own handles, or 0 above means nothing.
void allocation_counter_sees_the_library(benchmark::State& state)
{
    std::uint64_t seen = 0;
    for (auto _ : state) {
        SensorHost host;
        const std::uint64_t before = allocation_count();
        host.read(); // a fresh host: the library hands out new handles
        seen = allocation_count() - before;
    }
    state.counters["allocations_fresh_host"] = static_cast<double>(seen);
    if (seen == 0) {
        state.SkipWithError("allocations of the library are not counted");
        measurement_failed("allocation counting: the library's allocations are not seen");
    }
}

} // namespace

void register_frame_benchmarks()
{
    add_benchmark("frame/allocation_counter_check", allocation_counter_sees_the_library)->Iterations(1);
    add_benchmark("frame/plain_function_call", plain_function_call)->MinTime(settings().min_time_s);
    add_benchmark("frame/readFTSensor_incoming_error", export_with_incoming_error)->MinTime(settings().min_time_s);
    add_benchmark("frame/readFTSensor_incoming_error_spaced", spaced_export_with_incoming_error)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

double incoming_error_heap_calls()
{
    return frame_call.allocations;
}

} // namespace orvane::bench

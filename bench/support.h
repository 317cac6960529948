// What every benchmark shares: the library as a host loads it, the run's
// settings, samples and their percentiles, the summary table, foreign
// senders and the process's resident size.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "orvane_loader.h"

namespace orvane::bench {

// Sample counts and durations; --quick cuts them all so that a smoke run
// takes seconds and still goes through every path.
struct Settings {
    bool quick = false;
    int round_trips = 20000; // of each kind, library and raw
    int round_trip_block = 100;
    int silent_sensor_reads = 1000; // of each condition
    int silent_card_reads = 30;     // so that p99 is not simply the slowest of a few
    int one_core_round_trips = 5000;
    int spaced_calls = 5000;
    std::chrono::microseconds call_spacing{143}; // a 7 kHz loop's period
    std::chrono::milliseconds loop_length{10000};
    int loop_rate_hz = 7000;
    int memory_calls = 1000000;
    int gripper_empty_polls = 200;
    double min_time_s = 0.5; // for the per-call benchmarks
};

[[nodiscard]] const Settings& settings();
void use_quick_settings();

// Where the work runs: the program's measuring thread on one core, the
// simulators on another, and the program's helper threads (foreign senders)
// off the measuring core where there is room. Called once before the
// benchmarks; false, with why, when a simulator cannot be pinned.
bool place_on_cores(std::string& why);
[[nodiscard]] std::string placement_text();
// Every thread of both simulators onto the measuring thread's core, and back
// when destroyed: the row where the reply is often there before the read waits.
class SimulatorsOnHostCore {
public:
    SimulatorsOnHostCore();
    ~SimulatorsOnHostCore();
    SimulatorsOnHostCore(const SimulatorsOnHostCore&) = delete;
    SimulatorsOnHostCore& operator=(const SimulatorsOnHostCore&) = delete;
};
// Moves the calling helper thread off the measuring core.
void leave_host_core();

// The library, loaded once from beside the program.
[[nodiscard]] OrvaneLibrary& library();
bool load_library(std::string& why);

// Every allocation of the process since it started (malloc and friends, so
// operator new and the library's handles too).
[[nodiscard]] std::uint64_t allocation_count() noexcept;

using Clock = std::chrono::steady_clock;

[[nodiscard]] inline double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Nearest-rank percentile of `samples` (sorted copy); 0 when empty.
[[nodiscard]] double percentile(std::vector<double> samples, double p);

// One row of the closing table.
struct Row {
    std::string measure;
    std::string value;
    std::string target;
    std::string met; // "yes", "no", or "-" where there is no target
};

// Adds or replaces the row under `key`; rows print in the order first added.
void report(const std::string& key, Row row);
void print_summary();
[[nodiscard]] bool any_measurement_failed();
void measurement_failed(const std::string& what);

[[nodiscard]] std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
[[nodiscard]] inline const char* yes_no(bool met)
{
    return met ? "yes" : "no";
}

// Registers `run`; an exception from it (a simulator that does not answer)
// becomes an error of that benchmark and of the run, and the others still run.
benchmark::internal::Benchmark* add_benchmark(const char* name, void (*run)(benchmark::State&));

// Sends 8-byte datagrams from `from` (an address of this host) to
// `to_address`:`to_port`, one every `interval`, from a thread of its own
// until destroyed.
class ForeignSender {
public:
    ForeignSender(const std::string& from, const std::string& to_address, std::uint16_t to_port,
                  std::chrono::microseconds interval);
    ~ForeignSender();
    ForeignSender(const ForeignSender&) = delete;
    ForeignSender& operator=(const ForeignSender&) = delete;

    [[nodiscard]] std::uint64_t sent() const { return sent_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sent_{0};
    std::thread thread_;
};

// Resident set size of this process in KiB.
[[nodiscard]] long resident_kib();

// "a.b.c.d" of a host-order IPv4 address.
[[nodiscard]] std::string dotted(std::uint32_t address);

// The host's own records for one sensor connection, kept across calls.
struct SensorHost {
    OrvaneSensorConnectionData connection{};
    OrvaneTextArrayHandle header = nullptr;
    double forces[3]{};
    double torques[3]{};
    std::int32_t forces_count = 3;
    std::int32_t torques_count = 3;
    OrvaneErrorRecord error{};
    std::string ip;

    SensorHost() = default;
    SensorHost(const SensorHost&) = delete;
    SensorHost& operator=(const SensorHost&) = delete;
    ~SensorHost();

    bool init(const std::string& sensor_ip); // false with the reason in `error`
    void read();                             // one readFTSensor with a clear incoming record
    void close();
    // A read that gave up leaves its late reply on the endpoint, where the
    // next read would take it at once and never wait: a new endpoint starts
    // in step again. Throws when it cannot.
    void reopen();
    [[nodiscard]] bool failed() const { return error.status != 0; }
    [[nodiscard]] std::int32_t code() const { return error.code; }
    [[nodiscard]] std::string reason() const;
};

} // namespace orvane::bench

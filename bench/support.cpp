/*
 * Provides the machinery the benchmarks share: it spreads threads over cores, loads the library,
 * keeps one sensor's records and gathers results for a closing table. place_on_cores has to run
 * before SimulatorsOnHostCore and leave_host_core, which use the cores it stored, and load_library
 * fills the function table that SensorHost calls through library(). Rows arrive through report and
 * failures through measurement_failed, also from the sender's thread, so one mutex guards both
 * until print_summary writes them. Settings, placement and function table have no lock and must be
 * set before other threads use them.
 */
#include "support.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "support/sim_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace orvane::bench {
namespace {

Settings run_settings;
OrvaneLibrary loaded{};

struct Summary {
    std::mutex mutex;
    // The map sorts by key, so the order in which keys were first reported is kept here.
    std::vector<std::string> order;
    std::map<std::string, Row> rows;
    std::vector<std::string> failures;
};

Summary& summary()
{
    static Summary s;
    return s;
}

// The failure goes to two places: SkipWithError marks this benchmark, and measurement_failed makes
// any_measurement_failed true for the run.
void guarded(benchmark::State& state, void (*run)(benchmark::State&))
{
    try {
        run(state);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        measurement_failed(e.what());
    }
}

} // namespace

benchmark::internal::Benchmark* add_benchmark(const char* name, void (*run)(benchmark::State&))
{
    return benchmark::RegisterBenchmark(name, guarded, run);
}

const Settings& settings()
{
    return run_settings;
}

// call_spacing and loop_rate_hz stay as they are, so a quick run keeps the pace and only shortens
// the work: 200 ms at 7000 Hz is 1400 calls.
void use_quick_settings()
{
    run_settings.quick = true;
    run_settings.round_trips = 200;
    run_settings.round_trip_block = 20;
    run_settings.silent_sensor_reads = 20;
    run_settings.silent_card_reads = 1;
    run_settings.one_core_round_trips = 100;
    run_settings.spaced_calls = 50;
    run_settings.loop_length = std::chrono::milliseconds(200);
    run_settings.memory_calls = 2000;
    run_settings.gripper_empty_polls = 10;
    run_settings.min_time_s = 0.01;
}

namespace {

struct Placement {
    int host_core = -1;
    int simulator_core = -1;
    cpu_set_t helpers{}; // every allowed core but the host's, or the host's alone
    std::vector<pid_t> simulators;
};

Placement placement;

cpu_set_t one_core(int core)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return set;
}

// sched_setaffinity binds one thread: every thread of the process is moved.
bool pin_process(pid_t pid, const cpu_set_t& cores)
{
    const std::string tasks = format("/proc/%d/task", static_cast<int>(pid));
    DIR* directory = ::opendir(tasks.c_str());
    if (directory == nullptr) return false;
    bool all = true;
    while (const dirent* entry = ::readdir(directory)) {
        // Skips "." and "..": strtol would turn them into 0, and sched_setaffinity takes 0 as the
        // calling thread, which would move the measuring thread.
        if (entry->d_name[0] == '.') continue;
        const auto thread = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        // The call stands before "&& all", so that one failure does not short-circuit the moves of
        // the remaining threads.
        all = ::sched_setaffinity(thread, sizeof cores, &cores) == 0 && all;
    }
    ::closedir(directory);
    return all;
}

// A failure is recorded and not thrown, because a destructor calls this too.
void pin_simulators(int core)
{
    const cpu_set_t set = one_core(core);
    for (const pid_t pid : placement.simulators)
        if (!pin_process(pid, set)) measurement_failed(format("cannot pin simulator %d", static_cast<int>(pid)));
}

} // namespace

// With cores 2, 3 and 5 allowed, the host gets 2, the simulators 3 and the helpers 3 and 5; with
// only core 2 allowed, all share it. The allowed set is read before the pinning below, which would
// shrink it to one core.
bool place_on_cores(std::string& why)
{
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        why = "sched_getaffinity failed";
        return false;
    }
    std::vector<int> cores;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &allowed)) cores.push_back(core);
    if (cores.empty()) {
        why = "no core allowed";
        return false;
    }
    placement.host_core = cores[0];
    placement.simulator_core = cores.size() > 1 ? cores[1] : cores[0];
    CPU_ZERO(&placement.helpers);
    for (const int core : cores)
        if (core != placement.host_core || cores.size() == 1) CPU_SET(core, &placement.helpers);
    // A variable that is not set is skipped, so a run without simulators still succeeds.
    for (const char* name : {"ORVANE_SIM_SENSOR_PID", "ORVANE_SIM_CARD_PID"})
        if (const char* pid = std::getenv(name)) placement.simulators.push_back(std::atoi(pid));
    const cpu_set_t host = one_core(placement.host_core);
    // Pid 0 means the calling thread alone. Threads it starts later inherit this one-core mask,
    // which is why helpers call leave_host_core.
    if (::sched_setaffinity(0, sizeof host, &host) != 0) {
        why = "cannot pin the measuring thread";
        return false;
    }
    const cpu_set_t simulators = one_core(placement.simulator_core);
    for (const pid_t pid : placement.simulators) {
        if (!pin_process(pid, simulators)) {
            why = format("cannot pin simulator %d to core %d", static_cast<int>(pid), placement.simulator_core);
            return false;
        }
    }
    return true;
}

std::string placement_text()
{
    return format("host thread on core %d, %zu simulators on core %d", placement.host_core, placement.simulators.size(),
                  placement.simulator_core);
}

SimulatorsOnHostCore::SimulatorsOnHostCore()
{
    pin_simulators(placement.host_core);
}

SimulatorsOnHostCore::~SimulatorsOnHostCore()
{
    pin_simulators(placement.simulator_core);
}

// Does nothing until place_on_cores has set host_core. With a single allowed core the helper mask
// is that core, and the thread stays there.
void leave_host_core()
{
    if (placement.host_core >= 0) ::sched_setaffinity(0, sizeof placement.helpers, &placement.helpers);
}

OrvaneLibrary& library()
{
    return loaded;
}

bool load_library(std::string& why)
{
    char text[512] = {};
    if (orvane_load(&loaded, nullptr, text, sizeof text) != 0) {
        why = text;
        return false;
    }
    if (loaded.LVDLLStatus(text, sizeof text, nullptr) != 0) {
        why = std::string("the library is not ready: ") + text;
        return false;
    }
    return true;
}

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty()) return 0.0;
    std::sort(samples.begin(), samples.end());
    // Ten samples at p = 50 give rank 5, so index 4, the fifth smallest. At p = 0 the rank would
    // be 0, and the clamp below raises it to 1 so that the index cannot wrap.
    const double rank = std::ceil(p / 100.0 * static_cast<double>(samples.size()));
    const auto index = static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(samples.size()))) - 1;
    return samples[index];
}

void report(const std::string& key, Row row)
{
    Summary& s = summary();
    const std::lock_guard<std::mutex> hold(s.mutex);
    // Looked up before the assignment, since operator[] inserts the key and would hide that it is
    // new.
    if (s.rows.find(key) == s.rows.end()) s.order.push_back(key);
    s.rows[key] = std::move(row);
}

void measurement_failed(const std::string& what)
{
    Summary& s = summary();
    const std::lock_guard<std::mutex> hold(s.mutex);
    s.failures.push_back(what);
}

bool any_measurement_failed()
{
    Summary& s = summary();
    const std::lock_guard<std::mutex> hold(s.mutex);
    return !s.failures.empty();
}

void print_summary()
{
    Summary& s = summary();
    const std::lock_guard<std::mutex> hold(s.mutex);
    // Starts from the lengths of the four headings. The last column is never widened, as "yes",
    // "no" and "-" fit in "met?".
    std::size_t widths[4] = {7, 5, 6, 4};
    for (const std::string& key : s.order) {
        const Row& r = s.rows[key];
        widths[0] = std::max(widths[0], r.measure.size());
        widths[1] = std::max(widths[1], r.value.size());
        widths[2] = std::max(widths[2], r.target.size());
    }
    const auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        std::printf("| %-*s | %-*s | %-*s | %-*s |\n", static_cast<int>(widths[0]), a.c_str(),
                    static_cast<int>(widths[1]), b.c_str(), static_cast<int>(widths[2]), c.c_str(),
                    static_cast<int>(widths[3]), d.c_str());
    };
    std::printf("\n");
    line("measure", "value", "target", "met?");
    line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'),
         std::string(widths[3], '-'));
    for (const std::string& key : s.order) {
        const Row& r = s.rows[key];
        line(r.measure, r.value, r.target, r.met);
    }
    for (const std::string& f : s.failures)
        std::printf("not measured: %s\n", f.c_str());
    std::fflush(stdout);
}

// The result is cut to 255 characters. reason() appends the library's text outside this call, so
// that text is not cut.
std::string format(const char* pattern, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, pattern);
    std::vsnprintf(text, sizeof text, pattern, arguments);
    va_end(arguments);
    return text;
}

ForeignSender::ForeignSender(const std::string& from, const std::string& to_address, std::uint16_t to_port,
                             std::chrono::microseconds interval)
{
    // Bound before the thread starts, so that a failure to bind reaches the caller.
    auto socket = std::make_shared<testing::RawSocket>(from, 0);
    thread_ = std::thread([this, socket, to_address, to_port, interval] {
        leave_host_core();
        const std::uint8_t bytes[8] = {0x12, 0x34, 0xF0, 0x0D, 0, 0, 0, 0};
        // Sent in bursts of up to 20 at a time, so that a dense flood does not
        // need a wake-up per datagram.
        const long per_burst = std::clamp(100L / std::max(1L, static_cast<long>(interval.count())), 1L, 20L);
        const auto burst_interval = interval * per_burst;
        auto due = Clock::now();
        try {
            while (!stop_.load()) {
                for (long i = 0; i < per_burst; ++i) {
                    socket->send(to_address, to_port, bytes);
                    ++sent_;
                }
                due += burst_interval;
                // Sleeps until an absolute time, so a late wake-up is caught up and the average
                // rate holds.
                std::this_thread::sleep_until(due);
            }
        } catch (const std::exception& e) {
            // An exception leaving a thread's function would end the process, so it becomes a
            // recorded failure.
            measurement_failed(std::string("foreign sender: ") + e.what());
        }
    });
}

ForeignSender::~ForeignSender()
{
    // The flag is read once per burst, so the join can last for the current burst and its sleep.
    stop_ = true;
    thread_.join();
}

long resident_kib()
{
    // Read without stdio, whose buffer would be the first thing to grow.
    char text[128] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY);
    if (fd < 0) return 0;
    // The last byte stays zero, so strchr and strtol below find an end.
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    const char* resident = std::strchr(text, ' ');
    if (resident == nullptr) return 0;
    // The second field counts resident pages: 1500 pages of 4096 bytes give 6000 KiB.
    return std::strtol(resident + 1, nullptr, 10) * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::string dotted(std::uint32_t address)
{
    // The most significant byte prints first: 0x01020304 gives 1.2.3.4.
    return format("%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF, address & 0xFF);
}

// Frees the handles the library gave out but does not close the endpoint; that takes a call to
// close().
SensorHost::~SensorHost()
{
    orvane_release_text_array(&header);
    orvane_release_error(&error);
}

bool SensorHost::init(const std::string& sensor_ip)
{
    // Kept for reopen(), which passes this same string back in; assigning it to itself is
    // harmless.
    ip = sensor_ip;
    library().initFTSensor(ip.c_str(), &connection, nullptr, &error);
    return !failed();
}

void SensorHost::read()
{
    // The counts are capacities on entry and are overwritten with the number written, so they are
    // set again before each call.
    forces_count = 3;
    torques_count = 3;
    library().readFTSensor(&connection, &header, forces, &forces_count, torques, &torques_count, nullptr, &error);
}

void SensorHost::close()
{
    library().closeFTSensor(&connection, nullptr, &error);
}

void SensorHost::reopen()
{
    // The old endpoint goes first because the new one uses the same fixed local port. The outcome
    // of this close is overwritten by init's.
    close();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!init(ip)) throw std::runtime_error("initFTSensor failed, " + reason());
}

std::string SensorHost::reason() const
{
    OrvaneTextHandle source = nullptr;
    // The record is byte-packed, which leaves source at offset 5, so the handle is copied out and
    // not read through a misaligned pointer.
    std::memcpy(&source, &error.source, sizeof source);
    return format("code %d: ", static_cast<int>(code())) +
           std::string(reinterpret_cast<const char*>(orvane_text_bytes(source)),
                       static_cast<std::size_t>(orvane_text_length(source)));
}

} // namespace orvane::bench

// readGripper against the stand-in CAN interface library: a read that finds a
// frame waiting, as the message log fills to its bound, and a poll that finds
// nothing. The stand-in is the one the library binds by its ordinary name.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include "benchmarks.h"
#include "ntcansim.h"
#include "support.h"

namespace orvane::bench {
namespace {

constexpr std::size_t log_bound = 64 * 1024;
constexpr std::int32_t answer_id = 0x70C;
constexpr std::size_t line_bytes = 61; // "14:03:07.125   ID: 70C   Length: 8   Data: ", 16 digits, CR LF

// Frames put on the bus as the gripper would send them.
class Bus {
public:
    Bus()
    {
        module_ = ::dlopen("libntcan.so", RTLD_NOW | RTLD_LOCAL);
        if (module_ == nullptr) throw std::runtime_error(std::string("cannot load the stand-in: ") + ::dlerror());
        void* symbol = ::dlsym(module_, "ntcansim_deliver");
        if (symbol == nullptr) throw std::runtime_error("libntcan.so on the library path is not the stand-in");
        std::memcpy(&deliver_, &symbol, sizeof symbol);
    }
    ~Bus() { ::dlclose(module_); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // A frame of 8 data bytes from the gripper on net 0.
    void answer() const
    {
        std::array<std::uint8_t, 16> record{};
        std::memcpy(record.data(), &answer_id, sizeof answer_id); // little-endian, as the record is
        record[4] = 8;
        for (std::size_t i = 0; i < 8; ++i)
            record[8 + i] = static_cast<std::uint8_t>(0xA0 + i);
        if (deliver_(0, record.data()) < 1) throw std::runtime_error("no channel took the frame");
    }

private:
    void* module_ = nullptr;
    NtcanSimDeliverFn deliver_ = nullptr;
};

struct GripperHost {
    OrvaneGripperConnectionData connection{};
    OrvaneErrorRecord error{};
    std::int32_t identifier = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> data{};

    GripperHost()
    {
        library().initGripper(0, &connection, nullptr, &error);
        if (error.status != 0) throw std::runtime_error("initGripper failed: is the stand-in on the library path?");
    }
    ~GripperHost()
    {
        library().closeGripper(&connection, nullptr, &error);
        orvane_release_error(&error);
    }
    GripperHost(const GripperHost&) = delete;
    GripperHost& operator=(const GripperHost&) = delete;

    // One read into `log`, timed in nanoseconds.
    double timed_read(std::vector<char>& log)
    {
        const auto t0 = Clock::now();
        library().readGripper(&connection, &identifier, &length, data.data(), 8, log.data(),
                              static_cast<std::int32_t>(log.size()), nullptr, &error);
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    }
};

// Median read times where the log held about 0, 25 and 50 % of its bound, and at it.
struct ByFill {
    std::array<std::vector<double>, 4> ns;
    void add(std::size_t log_size, double sample)
    {
        const double fill = static_cast<double>(log_size) / static_cast<double>(log_bound);
        if (fill < 0.10)
            ns[0].push_back(sample);
        else if (fill >= 0.20 && fill < 0.30)
            ns[1].push_back(sample);
        else if (fill >= 0.45 && fill < 0.55)
            ns[2].push_back(sample);
    }
    [[nodiscard]] std::array<double, 4> medians() const
    {
        return {percentile(ns[0], 50), percentile(ns[1], 50), percentile(ns[2], 50), percentile(ns[3], 50)};
    }
};

Row fill_row(const char* measure, const ByFill& by_fill)
{
    const std::array<double, 4> m = by_fill.medians();
    const double ratio = m[3] / m[0];
    return {measure, format("%.0f / %.0f / %.0f / %.0f ns (x%.2f)", m[0], m[1], m[2], m[3], ratio),
            "flat: at bound / empty <= 1.25", yes_no(ratio <= 1.25)};
}

// Reads with a frame waiting into a host buffer of `capacity`, from an empty
// log until `at_bound` reads after it stopped growing, each sorted by how
// full the log was before it.
ByFill sweep(const Bus& bus, GripperHost& host, std::size_t capacity, long at_bound, long& wrong_frames)
{
    ByFill by_fill;
    std::vector<char> log(capacity), whole(log_bound + 1);
    std::size_t log_size = 0;
    bus.answer();
    (void)host.timed_read(whole);
    log_size = std::strlen(whole.data());
    if (log_size > line_bytes) throw std::runtime_error("the message log was not empty: the library did not unload");
    for (int i = 0; i < 16; ++i) { // warms the path up; the log stays under 2 % of its bound
        bus.answer();
        (void)host.timed_read(whole);
    }
    log_size = std::strlen(whole.data());
    long reads_at_bound = 0;
    while (reads_at_bound < at_bound) {
        const std::size_t before = log_size;
        bus.answer();
        const double ns = host.timed_read(log);
        wrong_frames += host.identifier == answer_id ? 0 : 1;
        // The size after the read, from the next read's own output where it holds the whole log.
        log_size = capacity > log_bound ? std::strlen(log.data()) : std::min(before + line_bytes, log_bound);
        if (before + line_bytes > log_bound) {
            by_fill.ns[3].push_back(ns);
            ++reads_at_bound;
        } else {
            by_fill.add(before, ns);
        }
    }
    return by_fill;
}

// A fresh library, so that its message log starts empty.
void reload_library()
{
    orvane_unload(&library());
    std::string why;
    if (!load_library(why)) throw std::runtime_error(why);
}

void read_as_the_log_fills(benchmark::State& state)
{
    ByFill small_buffer, whole_log;
    std::vector<double> empty_polls_ms;
    long wrong_frames = 0;
    const long at_bound = settings().quick ? 50 : 2000;
    for (auto _ : state) {
        const Bus bus;
        {
            GripperHost host;
            small_buffer = sweep(bus, host, 256, at_bound, wrong_frames);
            std::vector<char> log(256);
            for (int i = 0; i < settings().gripper_empty_polls; ++i) {
                empty_polls_ms.push_back(host.timed_read(log) / 1e6);
                wrong_frames += host.identifier == 0 ? 0 : 1;
            }
            if (host.error.status != 0) throw std::runtime_error("readGripper failed");
        }
        reload_library();
        GripperHost host;
        whole_log = sweep(bus, host, log_bound + 1, at_bound, wrong_frames);
    }
    state.counters["wrong_frames"] = static_cast<double>(wrong_frames);
    state.counters["empty_poll_p50_ms"] = percentile(empty_polls_ms, 50);
    state.counters["empty_poll_p99_ms"] = percentile(empty_polls_ms, 99);
    report("5a", fill_row("5. readGripper, frame waiting, 256-byte log buffer: ns at log 0 / 25 / 50 / 100 % of bound",
                          small_buffer));
    report("5b", fill_row("5. the same with a buffer for the whole log (64 KiB + 1)", whole_log));
    const double poll99 = percentile(empty_polls_ms, 99);
    report("5c",
           {format("5. readGripper polling an empty bus (1 ms receive time-out), p99 (n=%zu)", empty_polls_ms.size()),
            format("%.3f ms (p50 %.3f)", poll99, percentile(empty_polls_ms, 50)), "<= 1.25 ms",
            yes_no(poll99 <= 1.25)});
    if (wrong_frames > 0)
        measurement_failed(format("%ld gripper reads returned another frame than expected", wrong_frames));
}

} // namespace

void register_gripper_benchmarks()
{
    add_benchmark("gripper/read_as_the_log_fills", read_as_the_log_fills)->Iterations(1)->Unit(benchmark::kMillisecond);
}

} // namespace orvane::bench

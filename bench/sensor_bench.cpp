// The sensor against the simulated sensor: the round trip beside a raw
// socket's, the 1 ms limit of a silent sensor with and without foreign
// senders, a 7 kHz loop, and the resident size over a million reads.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <stdexcept>

#include "benchmarks.h"
#include "ftsensor/datagrams.h"
#include "support.h"
#include "support/sim_control.h"

namespace orvane::bench {
namespace {

using namespace std::chrono_literals;

// The baseline: the very request readFTSensor sends, on a plain blocking UDP
// socket, and a wait for the reply; nothing else.
class RawRequester {
public:
    explicit RawRequester(const std::string& sensor)
        : socket_(::socket(AF_INET, SOCK_DGRAM, 0)),
          request_(ftsensor::FT_sensor_commands(ftsensor::Command::Aquire_once))
    {
        if (socket_ < 0) throw std::runtime_error("socket failed");
        timeval limit{0, 100000}; // only so that a lost reply cannot hang the run
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sensor_.sin_family = AF_INET;
        sensor_.sin_port = htons(testing::SensorSim::port);
        ::inet_pton(AF_INET, sensor.c_str(), &sensor_.sin_addr);
    }
    ~RawRequester()
    {
        ::close(socket_);
        ::close(cancel_);
    }
    RawRequester(const RawRequester&) = delete;
    RawRequester& operator=(const RawRequester&) = delete;

    bool exchange()
    {
        if (::sendto(socket_, request_.data(), request_.size(), 0, reinterpret_cast<const sockaddr*>(&sensor_),
                     sizeof sensor_) < 0)
            return false;
        return ::recv(socket_, reply_.data(), reply_.size(), 0) > 0;
    }

    // The same exchange waiting on two descriptors, as a read that a close
    // can end may: a receive that does not block, then ppoll on the socket
    // beside an eventfd, then the receive again.
    bool exchange_cancellable()
    {
        if (::sendto(socket_, request_.data(), request_.size(), 0, reinterpret_cast<const sockaddr*>(&sensor_),
                     sizeof sensor_) < 0)
            return false;
        if (::recv(socket_, reply_.data(), reply_.size(), MSG_DONTWAIT) > 0) return true;
        pollfd watched[2] = {{cancel_, POLLIN, 0}, {socket_, POLLIN, 0}};
        const timespec limit{0, 100'000'000};
        if (::ppoll(watched, 2, &limit, nullptr) <= 0) return false;
        return ::recv(socket_, reply_.data(), reply_.size(), MSG_DONTWAIT) > 0;
    }

    // The same exchange waiting in ppoll on the socket alone with the read's
    // 1 ms limit as its timeout, then the receive: a short timer is the
    // earliest of its core, which a blocking recv's coarse one is not.
    bool exchange_timed()
    {
        if (::sendto(socket_, request_.data(), request_.size(), 0, reinterpret_cast<const sockaddr*>(&sensor_),
                     sizeof sensor_) < 0)
            return false;
        pollfd watched{socket_, POLLIN, 0};
        const timespec limit{0, 1'000'000};
        if (::ppoll(&watched, 1, &limit, nullptr) <= 0) return false;
        return ::recv(socket_, reply_.data(), reply_.size(), MSG_DONTWAIT) > 0;
    }

    // Drops a reply that came after its exchange gave up, so that the next
    // exchange waits for its own.
    void drain()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (::recv(socket_, reply_.data(), reply_.size(), MSG_DONTWAIT) > 0) {}
    }

private:
    int socket_;
    int cancel_ = ::eventfd(0, EFD_CLOEXEC);
    ftsensor::CommandMessage request_;
    sockaddr_in sensor_{};
    std::array<std::uint8_t, 548> reply_{};
};

struct Peer {
    std::string address;
    std::uint16_t port = 0;
};

// Where the library's endpoint is, as the simulator saw its last request.
Peer host_endpoint(testing::SensorSim& sim)
{
    const std::vector<testing::Request> seen = sim.requests();
    if (seen.empty()) throw std::runtime_error("the simulated sensor saw no request");
    return {seen.back().address, seen.back().port};
}

// A session opened on the simulated sensor, reset to answer every request.
struct SensorSession {
    testing::SensorSim sim;
    SensorHost host;
    SensorSession()
    {
        sim.reset();
        if (!host.init(sim.address())) throw std::runtime_error("initFTSensor failed, " + host.reason());
    }
    ~SensorSession() { host.close(); }

    // One read; after one that failed the endpoint is opened afresh, so that
    // no read after it takes a stale reply without waiting.
    bool read_in_step()
    {
        host.read();
        if (!host.failed()) return true;
        host.reopen();
        return false;
    }
};

// The library's read and the raw socket's three ways of waiting.
enum Kind { library, blocking, polling, timed, kind_count };

struct Exchanges {
    std::array<std::vector<double>, kind_count> us;
    long timed_out = 0;

    [[nodiscard]] double at(Kind kind, double p) const { return percentile(us[kind], p); }
    [[nodiscard]] double ratio(double p, Kind baseline) const { return at(library, p) / at(baseline, p); }
};

bool exchange(Kind kind, SensorSession& session, RawRequester& raw)
{
    switch (kind) {
    case library:
        session.host.read();
        return !session.host.failed();
    case blocking:
        return raw.exchange();
    case polling:
        return raw.exchange_cancellable();
    case timed:
    case kind_count:
        break;
    }
    return raw.exchange_timed();
}

// `count` exchanges of each kind, in blocks that take turns, each kind first
// in turn, so that noise of the machine falls on all alike.
Exchanges measure_exchanges(SensorSession& session, RawRequester& raw, int count)
{
    const int block = settings().round_trip_block;
    Exchanges out;
    const auto timed_exchange = [&](Kind kind) {
        const auto t0 = Clock::now();
        const bool answered = exchange(kind, session, raw);
        out.us[kind].push_back(microseconds(Clock::now() - t0));
        if (answered) return;
        ++out.timed_out;
        if (kind == library)
            session.host.reopen();
        else
            raw.drain();
    };
    for (int i = 0; i < block; ++i) // warm every path up
        for (int kind = 0; kind < kind_count; ++kind)
            (void)exchange(static_cast<Kind>(kind), session, raw);
    session.host.reopen();
    raw.drain();
    for (int b = 0; b * block < count; ++b)
        for (int pass = 0; pass < kind_count; ++pass)
            for (int i = 0; i < block; ++i)
                timed_exchange(static_cast<Kind>((b + pass) % kind_count));
    return out;
}

void round_trip_against_raw(benchmark::State& state)
{
    const Settings& s = settings();
    Exchanges apart, together;
    for (auto _ : state) {
        SensorSession session;
        RawRequester raw(session.sim.address());
        apart = measure_exchanges(session, raw, s.round_trips);
        const SimulatorsOnHostCore one_core;
        together = measure_exchanges(session, raw, s.one_core_round_trips);
    }
    const double median = apart.ratio(50, blocking), tail = apart.ratio(99, blocking);
    state.counters["library_p50_us"] = apart.at(library, 50);
    state.counters["library_p99_us"] = apart.at(library, 99);
    state.counters["blocking_p50_us"] = apart.at(blocking, 50);
    state.counters["blocking_p99_us"] = apart.at(blocking, 99);
    state.counters["polling_p50_us"] = apart.at(polling, 50);
    state.counters["timed_p50_us"] = apart.at(timed, 50);
    state.counters["timed_out"] = static_cast<double>(apart.timed_out + together.timed_out);
    const auto samples = apart.us[library].size();
    const auto against = [](const Exchanges& e, Kind baseline) {
        return format("%.3f / %.3f (%.1f / %.1f us)", e.ratio(50, baseline), e.ratio(99, baseline), e.at(baseline, 50),
                      e.at(baseline, 99));
    };
    report("1a",
           {format("1. readFTSensor / raw blocking recv round trip, median (n=%zu each, separate cores)", samples),
            format("%.3f (%.1f / %.1f us)", median, apart.at(library, 50), apart.at(blocking, 50)), "<= 1.03",
            yes_no(median <= 1.03)});
    report("1b", {format("1. readFTSensor / raw blocking recv round trip, p99 (n=%zu each, separate cores)", samples),
                  format("%.3f (%.1f / %.1f us)", tail, apart.at(library, 99), apart.at(blocking, 99)), "<= 1.05",
                  yes_no(tail <= 1.05)});
    report("1c", {"1. readFTSensor / raw poll exchange (try, ppoll on socket and eventfd, recv), median / p99",
                  against(apart, polling), "-", "-"});
    report("1d", {"1. readFTSensor / raw ppoll on the socket alone with a 1 ms timeout, then recv, median / p99",
                  against(apart, timed) + format("; that wait / blocking recv %.3f / %.3f",
                                                 apart.at(timed, 50) / apart.at(blocking, 50),
                                                 apart.at(timed, 99) / apart.at(blocking, 99)),
                  "-", "-"});
    report("1e", {format("1. host and simulator on one core: / raw blocking recv, median / p99 (n=%zu each)",
                         together.us[library].size()),
                  against(together, blocking) +
                      format("; / poll %.3f / %.3f", together.ratio(50, polling), together.ratio(99, polling)),
                  "-", "-"});
    report("1f", {"1. exchanges that timed out (each then started afresh), both placements",
                  format("%ld", apart.timed_out + together.timed_out), "-", "-"});
}

// Reads of a sensor that answers nothing, each timed; all must time out.
std::vector<double> silent_reads(SensorHost& host, int count, int& other_errors)
{
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        host.read();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (host.code() != ORVANE_ERROR_TIMEOUT) ++other_errors;
    }
    return ms;
}

void silent_sensor(benchmark::State& state)
{
    const int n = settings().silent_sensor_reads;
    std::vector<double> plain, flooded, sparse;
    std::uint64_t flood_sent = 0;
    double flood_seconds = 0;
    int other_errors = 0;
    for (auto _ : state) {
        SensorSession session;
        session.host.read();
        const Peer host = host_endpoint(session.sim);
        session.sim.drop(1000000000);
        plain = silent_reads(session.host, n, other_errors);
        {
            const auto t0 = Clock::now();
            ForeignSender flood(session.sim.foreign_address(), host.address, host.port, 10us);
            std::this_thread::sleep_for(20ms);
            flooded = silent_reads(session.host, n, other_errors);
            flood_sent = flood.sent();
            flood_seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        }
        {
            ForeignSender trickle(session.sim.foreign_address(), host.address, host.port, 1500us);
            std::this_thread::sleep_for(20ms);
            sparse = silent_reads(session.host, n, other_errors);
        }
        session.sim.reset();
    }
    const double plain99 = percentile(plain, 99), flood99 = percentile(flooded, 99), sparse99 = percentile(sparse, 99);
    const double rate = static_cast<double>(flood_sent) / flood_seconds;
    state.counters["plain_p99_ms"] = plain99;
    state.counters["flooded_p99_ms"] = flood99;
    state.counters["sparse_p99_ms"] = sparse99;
    state.counters["flood_per_s"] = rate;
    state.counters["not_time_outs"] = other_errors;
    report("3a", {format("3. silent sensor read against its 1 ms limit, p99 (n=%d)", n),
                  format("%.3f ms (p50 %.3f)", plain99, percentile(plain, 50)), "<= 1.15 ms", yes_no(plain99 <= 1.15)});
    report("3b", {format("3. the same under a flood from a foreign sender (%.0f datagrams/s), p99", rate),
                  format("%.3f ms (p50 %.3f)", flood99, percentile(flooded, 50)), "no change: <= 1.15 ms",
                  yes_no(flood99 <= 1.15)});
    report("3c", {"3. the same beside a foreign sender of one datagram every 1.5 ms, p99",
                  format("%.3f ms (p50 %.3f)", sparse99, percentile(sparse, 50)), "no change: <= 1.15 ms",
                  yes_no(sparse99 <= 1.15)});
    if (other_errors > 0)
        measurement_failed(format("%d silent sensor reads ended other than in a time-out", other_errors));
}

// Heap calls per read once the host's records are kept, counted around each
// read: reads the sensor answers, then reads it leaves unanswered.
void heap_calls(benchmark::State& state)
{
    const int answered_reads = settings().quick ? 200 : 20000;
    const int silent_count = settings().quick ? 5 : 100;
    std::uint64_t answered_calls = 0, timed_out_calls = 0;
    long answered = 0, timed_out = 0;
    for (auto _ : state) {
        SensorSession session;
        for (int i = 0; i < 100; ++i) // sizes the records
            (void)session.read_in_step();
        // And one time-out sizes the error record's text, host's and library's.
        session.sim.drop(1);
        (void)session.read_in_step();
        const auto counted_read = [&] {
            const std::uint64_t before = allocation_count();
            session.host.read();
            const std::uint64_t calls = allocation_count() - before;
            if (session.host.code() == ORVANE_ERROR_TIMEOUT) {
                timed_out_calls += calls;
                ++timed_out;
            } else {
                answered_calls += calls;
                answered += session.host.failed() ? 0 : 1;
            }
        };
        for (int i = 0; i < answered_reads; ++i) {
            counted_read();
            if (session.host.failed()) session.host.reopen();
        }
        session.sim.drop(1000000000);
        for (int i = 0; i < silent_count; ++i)
            counted_read();
        session.sim.reset();
    }
    const double per_answered = answered > 0 ? static_cast<double>(answered_calls) / static_cast<double>(answered) : 0;
    const double per_timed_out =
        timed_out > 0 ? static_cast<double>(timed_out_calls) / static_cast<double>(timed_out) : 0;
    const double per_incoming = incoming_error_heap_calls();
    state.counters["answered_heap_calls"] = per_answered;
    state.counters["timed_out_heap_calls"] = per_timed_out;
    report("2b", {format("2. heap calls per call, kept records: answered read / timed-out read / incoming error "
                         "(n=%ld / %ld / hot loop)",
                         answered, timed_out),
                  format("%.4f / %.4f / %.4f", per_answered, per_timed_out, per_incoming), "0 / 0 / 0",
                  yes_no(per_answered == 0 && per_timed_out == 0 && per_incoming == 0)});
}

void loop_at_7_kHz(benchmark::State& state)
{
    const Settings& s = settings();
    long cycles = 0, late = 0, episodes = 0, slow_reads = 0, failed = 0;
    double worst_ms = 0, slowest_read_ms = 0;
    for (auto _ : state) {
        SensorSession session;
        const auto period = std::chrono::nanoseconds(1000000000L / s.loop_rate_hz);
        const auto start = Clock::now() + 10ms;
        const auto end = start + s.loop_length;
        bool previous_late = false;
        for (auto due = start; due < end; due += period) {
            std::this_thread::sleep_until(due);
            const auto began = Clock::now();
            session.host.read();
            const auto done = Clock::now();
            const bool answered = !session.host.failed();
            ++cycles;
            // Late cycles in a row are one stall; a read that itself took over
            // 1 ms is the library's (or the sensor's) share of it.
            const bool is_late = done - due > 1ms;
            late += is_late ? 1 : 0;
            episodes += is_late && !previous_late ? 1 : 0;
            previous_late = is_late;
            slow_reads += done - began > 1ms ? 1 : 0;
            failed += answered ? 0 : 1;
            worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(done - due).count());
            slowest_read_ms =
                std::max(slowest_read_ms, std::chrono::duration<double, std::milli>(done - began).count());
            if (answered) continue;
            // Afresh, and the schedule with it: the reopening's own pause is
            // the bench's, not a late cycle.
            session.host.reopen();
            due = Clock::now() - period;
        }
    }
    state.counters["cycles"] = static_cast<double>(cycles);
    state.counters["late_cycles"] = static_cast<double>(late);
    state.counters["stalls"] = static_cast<double>(episodes);
    state.counters["reads_over_1ms"] = static_cast<double>(slow_reads);
    state.counters["failed_reads"] = static_cast<double>(failed);
    state.counters["worst_ms"] = worst_ms;
    report("4",
           {format("4. %d Hz readFTSensor loop for %.1f s: cycles done more than 1 ms after due (of %ld)",
                   s.loop_rate_hz, std::chrono::duration<double>(s.loop_length).count(), cycles),
            format("%ld in %ld stalls (worst %.2f ms); reads over 1 ms: %ld (slowest %.2f ms), %ld failed (afresh)",
                   late, episodes, worst_ms, slow_reads, slowest_read_ms, failed),
            "0", yes_no(late == 0)});
}

void resident_size(benchmark::State& state)
{
    const int calls = settings().memory_calls;
    std::array<long, 5> rss{}; // before, after each quarter
    std::uint64_t allocations = 0;
    long failed = 0;
    for (auto _ : state) {
        SensorSession session;
        std::uint64_t reopen_allocations = 0;        // a new endpoint's, not a read's
        for (int i = 0; i < 10000 && i < calls; ++i) // sizes the records, touches every page the path needs
            session.host.read();
        rss[0] = resident_kib();
        const std::uint64_t allocations_before = allocation_count();
        for (std::size_t quarter = 1; quarter < rss.size(); ++quarter) {
            for (int i = 0; i < calls / 4; ++i) {
                session.host.read();
                if (!session.host.failed()) continue;
                ++failed;
                const std::uint64_t before_reopen = allocation_count();
                session.host.reopen();
                reopen_allocations += allocation_count() - before_reopen;
            }
            rss[quarter] = resident_kib();
        }
        allocations = allocation_count() - allocations_before - reopen_allocations;
    }
    const long before = rss.front(), after = rss.back();
    state.counters["rss_before_kib"] = static_cast<double>(before);
    state.counters["rss_after_kib"] = static_cast<double>(after);
    state.counters["allocations"] = static_cast<double>(allocations);
    state.counters["failed_reads"] = static_cast<double>(failed);
    report("6",
           {format("6. resident size before / after %d readFTSensor calls, kept records", calls),
            format("%ld / %ld KiB: %+ld KiB (quarters %ld %ld %ld), %llu allocations, %ld time-outs (afresh)", before,
                   after, after - before, rss[1], rss[2], rss[3], static_cast<unsigned long long>(allocations), failed),
            "no growth", yes_no(after <= before)});
}

} // namespace

void register_sensor_round_trip()
{
    add_benchmark("sensor/round_trip_vs_raw_socket", round_trip_against_raw)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

void register_heap_calls()
{
    add_benchmark("sensor/heap_calls_answered_timed_out", heap_calls)->Iterations(1)->Unit(benchmark::kMillisecond);
}

void register_time_limits()
{
    add_benchmark("sensor/silent_read_plain_flooded_sparse", silent_sensor)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

void register_sensor_loop()
{
    add_benchmark("sensor/loop_7kHz", loop_at_7_kHz)->Iterations(1)->Unit(benchmark::kMillisecond);
}

void register_memory_benchmark()
{
    add_benchmark("sensor/resident_size_1M_reads", resident_size)->Iterations(1)->Unit(benchmark::kMillisecond);
}

} // namespace orvane::bench

// A read of a silent card against its 1000 ms limit, alone and with foreign
// senders at the host's port.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "benchmarks.h"
#include "support.h"
#include "support/sim_control.h"

namespace orvane::bench {
namespace {

using namespace std::chrono_literals;

// Holds one open card connection for as long as the object lives, along with the error record and
// value buffers that its reads reuse.
struct CardHost {
    OrvaneCardConnectionData connection{};
    OrvaneErrorRecord error{};
    std::int32_t main_values[7]{}, servo_values[7]{};

    explicit CardHost(const std::string& ip)
    {
        library().initOlimex(ip.c_str(), &connection, nullptr, &error);
        if (error.status != 0) throw std::runtime_error("initOlimex failed");
    }
    // The close writes to the error record too, so the record is released only after it.
    ~CardHost()
    {
        library().closeOlimex(&connection, nullptr, &error);
        orvane_release_error(&error);
    }
    // A copy would close the same connection and release the same error record a second time.
    CardHost(const CardHost&) = delete;
    CardHost& operator=(const CardHost&) = delete;

    // One read, timed in milliseconds; a silent card's ends without an error.
    double timed_read(int& errors)
    {
        // The counts go in by address and the call may change them, so each read sets them to the
        // array size again.
        std::int32_t main_count = 7, servo_count = 7;
        const auto t0 = Clock::now();
        library().readOlimex(&connection, main_values, &main_count, servo_values, &servo_count, nullptr, &error);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        errors += error.status != 0 ? 1 : 0;
        return ms;
    }
};

// Reads run back to back, each waiting out the limit, so 5 reads take about 5 s.
std::vector<double> silent_reads(CardHost& host, int count, int& errors)
{
    std::vector<double> ms;
    for (int i = 0; i < count; ++i)
        ms.push_back(host.timed_read(errors));
    return ms;
}

// One host serves all three phases, so they differ only in the foreign traffic at its port.
void silent_card(benchmark::State& state)
{
    const int n = settings().silent_card_reads;
    std::vector<double> plain, flooded, sparse;
    int errors = 0;
    double rate = 0;
    for (auto _ : state) {
        testing::CardSim sim;
        sim.reset(); // not streaming
        CardHost host(sim.address());
        // Where the host's endpoint is, as the card sees an offset datagram from it.
        const std::int32_t offsets[7] = {};
        library().writeOlimex(&host.connection, offsets, 7, nullptr, &host.error);
        const std::vector<testing::Datagram> seen = sim.received();
        if (seen.empty()) throw std::runtime_error("the simulated card saw no offsets");
        const std::string host_address = seen.back().address;
        const std::uint16_t host_port = seen.back().port;

        plain = silent_reads(host, n, errors);
        {
            // The clock starts before the sender does, so the rate covers its whole run, the 20 ms
            // lead included.
            const auto t0 = Clock::now();
            ForeignSender flood(sim.foreign_address(), host_address, host_port, 10us);
            std::this_thread::sleep_for(20ms);
            flooded = silent_reads(host, n, errors);
            // Taken while the sender still exists; the block then ends it, so the flood does not
            // overlap the next phase.
            rate = static_cast<double>(flood.sent()) / std::chrono::duration<double>(Clock::now() - t0).count();
        }
        {
            // At 1.5 ms apart, some 666 datagrams fall within one 1000 ms limit. A read that began
            // its wait again at each would not end while they kept coming.
            ForeignSender trickle(sim.foreign_address(), host_address, host_port, 1500us);
            std::this_thread::sleep_for(20ms);
            sparse = silent_reads(host, n, errors);
        }
    }
    const double plain99 = percentile(plain, 99), flood99 = percentile(flooded, 99), sparse99 = percentile(sparse, 99);
    state.counters["plain_p99_ms"] = plain99;
    state.counters["flooded_p99_ms"] = flood99;
    state.counters["sparse_p99_ms"] = sparse99;
    state.counters["flood_per_s"] = rate;
    state.counters["errors"] = errors;
    // The target allows 2 ms over the limit; a miss shows only in the row.
    report("3d", {format("3. silent card read against its 1000 ms limit, p99 (n=%d)", n),
                  format("%.3f ms (p50 %.3f)", plain99, percentile(plain, 50)), "<= 1002 ms", yes_no(plain99 <= 1002)});
    report("3e", {format("3. the same under a flood from a foreign sender (%.0f datagrams/s), p99 (n=%d)", rate, n),
                  format("%.3f ms (p50 %.3f)", flood99, percentile(flooded, 50)), "no change: <= 1002 ms",
                  yes_no(flood99 <= 1002)});
    report("3f", {format("3. the same beside a foreign sender of one datagram every 1.5 ms, p99 (n=%d)", n),
                  format("%.3f ms (p50 %.3f)", sparse99, percentile(sparse, 50)), "no change: <= 1002 ms",
                  yes_no(sparse99 <= 1002)});
    // Unlike a missed target, an error in any phase makes the program exit with 1.
    if (errors > 0) measurement_failed(format("%d silent card reads reported an error", errors));
}

} // namespace

void register_card_time_limits()
{
    // One iteration is enough, as the body repeats the reads itself and a further pass would
    // replace the samples.
    add_benchmark("card/silent_read_plain_flooded_sparse", silent_card)->Iterations(1)->Unit(benchmark::kMillisecond);
}

} // namespace orvane::bench

// orvane sensor: bring up a force/torque sensor, or watch one.
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "host.h"

namespace orvane::cli {

const char* const sensor_usage = "usage: orvane sensor read [--ip ADDRESS] [--count N] [--rate HZ] [--bias] [--csv]\n"
                                 "       orvane sensor bias [--ip ADDRESS]\n"
                                 "\n"
                                 "  read   init, optionally bias, N reads paced at HZ with a live line of rate,\n"
                                 "         time-outs and latency, a short table of forces and torques, close\n"
                                 "  bias   init, bias, close\n"
                                 "\n"
                                 "  --ip ADDRESS  the sensor (default 127.0.0.2, where the simulated sensor listens)\n"
                                 "  --count N     reads to make (default 3000)\n"
                                 "  --rate HZ     reads per second (default 1000)\n"
                                 "  --bias        bias the sensor before reading\n"
                                 "  --csv         one CSV line per read instead of the live line and table\n"
                                 "\n"
                                 "exit codes: 0 done, 2 cannot load the library, 3 a device call failed (time-outs\n"
                                 "of single reads are counted, not failures, unless no read succeeded), 64 usage\n";

namespace {

struct Sample {
    long index;
    std::uint32_t sequence;
    std::array<double, 3> forces, torques;
};

std::uint32_t big_endian_of(OrvaneTextHandle field)
{
    std::uint32_t value = 0;
    const unsigned char* bytes = orvane_text_bytes(field);
    for (std::int32_t i = 0; i < orvane_text_length(field) && i < 4; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The host's records, kept across calls so that the library allocates nothing in steady state.
struct Session {
    OrvaneLibrary& lib;
    OrvaneSensorConnectionData connection{};
    OrvaneErrorRecord error{};
    OrvaneTextArrayHandle header = nullptr;

    ~Session()
    {
        orvane_release_text_array(&header);
        orvane_release_error(&error);
    }

    bool report(const char* step)
    {
        if (!failed(error)) return true;
        std::fprintf(stderr, "orvane: %s failed, %s\n", step, describe(error).c_str());
        return false;
    }
};

void print_table(const std::vector<Sample>& samples)
{
    std::printf("\n%8s %10s %10s %10s %10s %10s %10s %10s\n", "read", "sequence", "Fx [N]", "Fy [N]", "Fz [N]",
                "Tx [Nm]", "Ty [Nm]", "Tz [Nm]");
    for (const Sample& s : samples)
        std::printf("%8ld %10" PRIu32 " %10.4f %10.4f %10.4f %10.4f %10.4f %10.4f\n", s.index, s.sequence, s.forces[0],
                    s.forces[1], s.forces[2], s.torques[0], s.torques[1], s.torques[2]);
}

int read_loop(Session& session, long count, long rate, bool csv)
{
    const auto period = std::chrono::nanoseconds(1000000000L / std::max(rate, 1L));
    Latencies latencies;
    LiveLine live;
    std::vector<Sample> table;
    long timeouts = 0, errors = 0, good = 0;
    std::size_t window_start = 0;
    auto window_time = std::chrono::steady_clock::now();
    std::string last_error;
    const long table_every = std::max(count / 5, 1L);
    if (csv) std::printf("read,sequence,status,fx_N,fy_N,fz_N,tx_Nm,ty_Nm,tz_Nm,latency_ms\n");

    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + i * period);
        std::array<double, 3> forces{}, torques{};
        std::int32_t forces_count = 3, torques_count = 3;
        const auto t0 = std::chrono::steady_clock::now();
        session.lib.readFTSensor(&session.connection, &session.header, forces.data(), &forces_count, torques.data(),
                                 &torques_count, nullptr, &session.error);
        const auto latency = std::chrono::steady_clock::now() - t0;
        latencies.add(latency);
        if (!failed(session.error)) {
            ++good;
        } else if (code_of(session.error) == ORVANE_ERROR_TIMEOUT) {
            ++timeouts;
        } else {
            ++errors;
            last_error = describe(session.error);
        }
        const std::uint32_t sequence = big_endian_of(orvane_text_array_at(session.header, 0));
        if (csv) {
            std::printf("%ld,%" PRIu32 ",%" PRIu32 ",%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.4f\n", i, sequence,
                        big_endian_of(orvane_text_array_at(session.header, 2)), forces[0], forces[1], forces[2],
                        torques[0], torques[1], torques[2], std::chrono::duration<double, std::milli>(latency).count());
            continue;
        }
        if (i % table_every == 0 || i == count - 1) table.push_back({i + 1, sequence, forces, torques});

        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - window_time).count();
        char line[200];
        std::snprintf(line, sizeof line,
                      "reads %ld/%ld  rate %7.1f/s  time-outs %ld  errors %ld  latency p50 %.3f ms  p99 %.3f ms", i + 1,
                      count, seconds > 0 ? static_cast<double>(latencies.size() - window_start) / seconds : 0.0,
                      timeouts, errors, latencies.percentile_ms(50, window_start),
                      latencies.percentile_ms(99, window_start));
        if (seconds >= 0.5) {
            live.show(line);
            window_start = latencies.size();
            window_time = now;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (csv) return (errors == 0 && good > 0) ? exit_ok : exit_device_error;
    live.finish();
    print_table(table);
    std::printf("\nreads %ld in %.2f s (%.1f/s): %ld answered, %ld time-outs, %ld other errors\n", count, seconds,
                static_cast<double>(count) / seconds, good, timeouts, errors);
    std::printf("latency of readFTSensor: p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n",
                latencies.percentile_ms(50), latencies.percentile_ms(90), latencies.percentile_ms(99),
                latencies.percentile_ms(100));
    if (!last_error.empty()) std::fprintf(stderr, "orvane: last read error, %s\n", last_error.c_str());
    if (good == 0 && errors == 0) std::fprintf(stderr, "orvane: no read was answered (is a sensor at this address?)\n");
    return (errors == 0 && good > 0) ? exit_ok : exit_device_error;
}

} // namespace

int sensor_command(OrvaneLibrary& lib, const Arguments& args)
{
    const std::string_view verb = args.verb();
    const std::string problem = args.problem({"--ip", "--count", "--rate"}, {"--bias", "--csv"});
    if (!problem.empty()) return usage_error(sensor_usage, problem);
    if (verb != "read" && verb != "bias")
        return usage_error(sensor_usage,
                           verb.empty() ? "sensor: read or bias?" : "sensor: unknown verb " + std::string(verb));
    const std::string ip = args.value("--ip", "127.0.0.2");
    const std::optional<long> count = args.number("--count", 3000);
    const std::optional<long> rate = args.number("--rate", 1000);
    const bool csv = args.flag("--csv");
    if (!count || *count < 1) return usage_error(sensor_usage, "--count takes a whole number of 1 or more");
    if (!rate || *rate < 1) return usage_error(sensor_usage, "--rate takes a whole number of 1 or more");

    const FineTimer fine_timer;
    Session session{lib};
    lib.initFTSensor(ip.c_str(), &session.connection, nullptr, &session.error);
    if (!session.report("initFTSensor")) return exit_device_error;
    if (!csv)
        std::printf("sensor %s: connection %" PRIu32 ", port %u\n", ip.c_str(), session.connection.connection_id,
                    static_cast<unsigned>(session.connection.port));

    int result = exit_ok;
    if (verb == "bias" || args.flag("--bias")) {
        lib.biasFTSensor(&session.connection, nullptr, &session.error);
        if (!session.report("biasFTSensor"))
            result = exit_device_error;
        else if (!csv)
            std::printf("biased\n");
    }
    if (verb == "read" && result == exit_ok) result = read_loop(session, *count, *rate, csv);

    lib.closeFTSensor(&session.connection, nullptr, &session.error);
    if (!session.report("closeFTSensor"))
        result = exit_device_error;
    else if (!csv)
        std::printf("closed\n");
    return result;
}

} // namespace orvane::cli

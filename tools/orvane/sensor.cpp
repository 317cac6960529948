// orvane sensor: bring up a force/torque sensor, or watch one.
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "host.h"
#include "plot.h"
#include "sim_addresses.h"

namespace orvane::cli {

const char* const sensor_usage =
    "usage: orvane sensor read [--ip ADDRESS] [--count N] [--rate HZ] [--bias] [--csv] [--output FILE]\n"
    "                          [--plot FILE.svg]\n"
    "       orvane sensor bias [--ip ADDRESS]\n"
    "\n"
    "  read   init, optionally bias, N reads paced at HZ with a live line of rate, time-outs,\n"
    "         latency and health, a short table of forces and torques, a summary, close\n"
    "  bias   init, bias, close\n"
    "\n"
    "  --ip ADDRESS   the sensor: dotted IPv4 or a host name (default 127.0.0.2, where the\n"
    "                 simulated sensor listens)\n"
    "  --count N      reads to make (default 3000)\n"
    "  --rate HZ      reads per second (default 1000)\n"
    "  --bias         bias the sensor before reading\n"
    "  --csv          one CSV line per read on standard output (the summary goes to standard error)\n"
    "  --output FILE  the CSV lines into FILE instead; the live line, table and summary stay\n"
    "  --plot FILE    an SVG picture: forces and torques over time, and the latency histogram\n"
    "\n"
    "CSV columns: read (from 1, as in the table), time_s (steady clock, from the first read),\n"
    "utc, result (answered, time-out, error), sequence (RDT), internal (sequence), status (the\n"
    "sensor's status word, in hex), fx_N, fy_N, fz_N, tx_Nm, ty_Nm, tz_Nm, latency_ms. Each line is\n"
    "flushed as it is written.\n"
    "\n"
    "Health: status words that are not zero, gaps and repeats in the RDT sequence numbers,\n"
    "and replies behind requests: after a read timed out, a reply that comes without a gap\n"
    "in the sequence numbers is the late reply to an earlier request, and every read after\n"
    "it takes the reply of the read before (a request the sensor never answered looks the\n"
    "same). These are warnings.\n"
    "\n"
    "exit codes: 0 done, 2 cannot load the library, 3 a device call failed or no read was\n"
    "answered (time-outs of single reads are counted, not failures), 5 done, but a health\n"
    "count is not zero, 64 usage (an address that does not resolve included), 130 interrupted\n";

namespace {

const OptionSet sensor_options{{"--ip", "--count", "--rate", "--output", "--plot"}, {"--bias", "--csv"}, 1};
constexpr auto read_limit_ms = 1.0;

using Clock = std::chrono::steady_clock;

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

// What the replies' headers say about the sensor and the exchange.
struct Health {
    long nonzero_status = 0;
    std::uint32_t last_status = 0, bits_seen = 0;
    long gaps = 0, missing = 0, repeats = 0, behind = 0;
    long owed = 0; // time-outs whose replies may still come
    std::optional<std::uint32_t> last_sequence;

    void timed_out() { ++owed; }

    void answered(std::uint32_t sequence, std::uint32_t status)
    {
        if (status != 0) {
            ++nonzero_status;
            last_status = status;
            bits_seen |= status;
        }
        if (last_sequence) {
            const std::uint32_t step = sequence - *last_sequence; // wraps as the sensor's counter does
            if (step == 0 || step >= 0x80000000u) {
                ++repeats;
            } else if (step > 1) {
                ++gaps;
                missing += static_cast<long>(step - 1);
                // Replies the sensor sent that never came: no longer owed.
                owed -= std::min<long>(owed, static_cast<long>(step - 1));
            }
        }
        if (owed > 0) ++behind;
        last_sequence = sequence;
    }

    [[nodiscard]] bool healthy() const { return nonzero_status == 0 && gaps == 0 && repeats == 0 && behind == 0; }
};

std::string bits_text(std::uint32_t bits)
{
    std::string text;
    for (int bit = 31; bit >= 0; --bit)
        if ((bits >> bit & 1u) != 0) {
            if (!text.empty()) text += ' ';
            text += std::to_string(bit);
        }
    return text;
}

std::string status_text(const Health& h)
{
    if (h.nonzero_status == 0) return "0";
    char text[120];
    std::snprintf(text, sizeof text, "%ld (last 0x%08" PRIX32 ", bits %s)", h.nonzero_status, h.last_status,
                  bits_text(h.bits_seen).c_str());
    return text;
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
        if (code_of(error) == ORVANE_ERROR_PORT_IN_USE) print_port_holder_hint(connection.port);
        return false;
    }
};

struct Plan {
    long count, rate;
    std::FILE* csv;     // null without CSV
    std::FILE* out;     // the table and the summary
    bool live;          // the live line and the table
    std::string plot;   // "" for none
    std::string device; // what the summary names
};

void print_table(std::FILE* out, const std::vector<Sample>& samples)
{
    std::fprintf(out, "\n%8s %10s %10s %10s %10s %10s %10s %10s\n", "read", "sequence", "Fx [N]", "Fy [N]", "Fz [N]",
                 "Tx [Nm]", "Ty [Nm]", "Tz [Nm]");
    for (const Sample& s : samples)
        std::fprintf(out, "%8ld %10" PRIu32 " %10.4f %10.4f %10.4f %10.4f %10.4f %10.4f\n", s.index, s.sequence,
                     s.forces[0], s.forces[1], s.forces[2], s.torques[0], s.torques[1], s.torques[2]);
}

struct Counts {
    long reads = 0, good = 0, timeouts = 0, errors = 0;
};

void print_summary(const Plan& plan, const Counts& c, const Health& h, const Latencies& latencies, double seconds)
{
    std::FILE* out = plan.out;
    std::fprintf(out, "\nsummary%s\n", interrupted() ? " (interrupted)" : "");
    std::fprintf(out, "  reads %ld of %ld in %.2f s (%.1f/s): %ld answered, %ld time-outs, %ld other errors\n", c.reads,
                 plan.count, seconds, seconds > 0 ? static_cast<double>(c.reads) / seconds : 0.0, c.good, c.timeouts,
                 c.errors);
    std::fprintf(out, "  latency of readFTSensor: p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n",
                 latencies.percentile_ms(50), latencies.percentile_ms(90), latencies.percentile_ms(99),
                 latencies.percentile_ms(100));
    std::fprintf(out,
                 "  health: status words not zero %s, sequence gaps %ld (%ld replies missing), repeats %ld, "
                 "replies behind requests %ld\n",
                 status_text(h).c_str(), h.gaps, h.missing, h.repeats, h.behind);
    std::fflush(out);
}

void warn_about_health(const Health& h)
{
    if (h.nonzero_status > 0)
        std::fprintf(stderr,
                     "orvane: warning: %ld replies carried a status word that is not zero (last 0x%08" PRIX32
                     ", bits %s)\n",
                     h.nonzero_status, h.last_status, bits_text(h.bits_seen).c_str());
    if (h.gaps > 0)
        std::fprintf(stderr, "orvane: warning: %ld gap%s in the sequence numbers: %ld repl%s never arrived\n", h.gaps,
                     h.gaps == 1 ? "" : "s", h.missing, h.missing == 1 ? "y" : "ies");
    if (h.repeats > 0)
        std::fprintf(stderr, "orvane: warning: %ld repl%s repeated or went back in the sequence numbers\n", h.repeats,
                     h.repeats == 1 ? "y" : "ies");
    if (h.behind > 0)
        std::fprintf(
            stderr,
            "orvane: warning: %ld reads took the late reply of an earlier request: a read timed out and no reply "
            "went missing after it, so each read since has taken the reply of the one before (a request the "
            "sensor never answered looks the same)\n",
            h.behind);
}

int read_loop(Session& session, const Plan& plan)
{
    const auto period = std::chrono::nanoseconds(1000000000L / std::max(plan.rate, 1L));
    Latencies latencies;
    LiveLine live;
    Health health;
    Counts counts;
    std::vector<Sample> table;
    Sample last{};
    std::vector<PlotSample> plotted;
    if (!plan.plot.empty()) plotted.reserve(static_cast<std::size_t>(std::min(plan.count, 10000000L)));
    std::size_t window_start = 0;
    auto window_time = Clock::now();
    std::string last_error;
    const long table_every = std::max(plan.count / 5, 1L);
    if (plan.csv != nullptr) {
        std::fprintf(plan.csv, "read,time_s,utc,result,sequence,internal,status,fx_N,fy_N,fz_N,tx_Nm,ty_Nm,tz_Nm,"
                               "latency_ms\n");
        std::fflush(plan.csv);
    }

    const auto start = Clock::now();
    for (long i = 0; i < plan.count && !interrupted(); ++i) {
        sleep_until(start + i * period);
        if (interrupted()) break;
        std::array<double, 3> forces{}, torques{};
        std::int32_t forces_count = 3, torques_count = 3;
        const auto t0 = Clock::now();
        const auto utc = std::chrono::system_clock::now();
        session.lib.readFTSensor(&session.connection, &session.header, forces.data(), &forces_count, torques.data(),
                                 &torques_count, nullptr, &session.error);
        const auto latency = Clock::now() - t0;
        latencies.add(latency);
        ++counts.reads;
        const std::uint32_t sequence = big_endian_of(orvane_text_array_at(session.header, 0));
        const std::uint32_t internal = big_endian_of(orvane_text_array_at(session.header, 1));
        const std::uint32_t status = big_endian_of(orvane_text_array_at(session.header, 2));
        const char* result = "answered";
        if (!failed(session.error)) {
            ++counts.good;
            health.answered(sequence, status);
        } else if (code_of(session.error) == ORVANE_ERROR_TIMEOUT) {
            ++counts.timeouts;
            health.timed_out();
            result = "time-out";
        } else {
            ++counts.errors;
            last_error = describe(session.error);
            result = "error";
        }
        const double at_s = std::chrono::duration<double>(t0 - start).count();
        const double latency_ms = std::chrono::duration<double, std::milli>(latency).count();
        if (plan.csv != nullptr) {
            std::fprintf(plan.csv,
                         "%ld,%.6f,%s,%s,%" PRIu32 ",%" PRIu32 ",0x%08" PRIX32 ",%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.4f\n",
                         i + 1, at_s, utc_text(utc).c_str(), result, sequence, internal, status, forces[0], forces[1],
                         forces[2], torques[0], torques[1], torques[2], latency_ms);
            std::fflush(plan.csv);
        }
        if (!plan.plot.empty()) plotted.push_back({at_s, latency_ms, !failed(session.error), forces, torques});
        if (!plan.live) continue;
        last = {i + 1, sequence, forces, torques};
        if (i % table_every == 0 || i == plan.count - 1) table.push_back(last);

        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - window_time).count();
        if (seconds < 0.5) continue;
        char line[240];
        std::snprintf(line, sizeof line,
                      "reads %ld/%ld  %7.1f/s  time-outs %ld  errors %ld  p50 %.3f ms  p99 %.3f ms  "
                      "status!=0 %ld  gaps %ld  repeats %ld  behind %ld",
                      i + 1, plan.count, static_cast<double>(latencies.size() - window_start) / seconds,
                      counts.timeouts, counts.errors, latencies.percentile_ms(50, window_start),
                      latencies.percentile_ms(99, window_start), health.nonzero_status, health.gaps, health.repeats,
                      health.behind);
        live.show(line);
        window_start = latencies.size();
        window_time = now;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (plan.live) {
        live.finish();
        // An interrupted run's table ends with its last read too.
        if (last.index > 0 && (table.empty() || table.back().index != last.index)) table.push_back(last);
        print_table(plan.out, table);
    }
    print_summary(plan, counts, health, latencies, seconds);
    if (!plan.plot.empty()) {
        std::string why;
        if (write_sensor_plot(plan.plot, plotted, read_limit_ms, "orvane sensor read, " + plan.device, why))
            std::fprintf(plan.out, "plot: %s (%zu reads)\n", plan.plot.c_str(), plotted.size());
        else
            std::fprintf(stderr, "orvane: no plot: %s\n", why.c_str());
    }
    if (!last_error.empty()) std::fprintf(stderr, "orvane: last read error, %s\n", last_error.c_str());
    if (counts.good == 0 && counts.errors == 0 && counts.reads > 0)
        std::fprintf(stderr, "orvane: no read was answered (is a sensor at this address?)\n");
    warn_about_health(health);
    if (interrupted()) return exit_interrupted;
    if (counts.errors > 0 || counts.good == 0) return exit_device_error;
    return health.healthy() ? exit_ok : exit_warnings;
}

} // namespace

int sensor_command(OrvaneLibrary& lib, const Arguments& args)
{
    const std::string_view verb = args.verb(sensor_options);
    const std::string problem = args.problem(sensor_options);
    if (!problem.empty()) return usage_error(sensor_usage, problem);
    if (verb != "read" && verb != "bias")
        return usage_error(sensor_usage,
                           verb.empty() ? "sensor: read or bias?" : "sensor: unknown verb " + std::string(verb));
    const std::optional<long> count = args.number("--count", 3000);
    const std::optional<long> rate = args.number("--rate", 1000);
    if (!count || *count < 1) return usage_error(sensor_usage, "--count takes a whole number of 1 or more");
    if (!rate || *rate < 1) return usage_error(sensor_usage, "--rate takes a whole number of 1 or more");
    std::string why;
    const std::optional<TypedAddress> ip =
        resolve_typed("--ip", args.value("--ip", sim_addresses::sensor_address), why);
    if (!ip) return usage_error(sensor_usage, why);
    const std::string output = args.value("--output", "");
    const bool csv_out = args.flag("--csv") && output.empty();

    std::FILE* csv_file = nullptr;
    if (!output.empty()) {
        csv_file = std::fopen(output.c_str(), "w");
        if (csv_file == nullptr) return usage_error(sensor_usage, "--output " + output + ": cannot be written");
    }
    std::FILE* out = csv_out ? stderr : stdout;
    const std::string device = ip->typed == ip->dotted ? ip->dotted : ip->typed + " (" + ip->dotted + ")";
    if (ip->own)
        std::fprintf(stderr,
                     "orvane: warning: %s is this host's own address: the library listens on the sensor's port "
                     "itself and hears its own requests (they read as zero forces); is the sensor's address right?\n",
                     device.c_str());

    catch_interrupts();
    const FineTimer fine_timer;
    Session session{lib};
    lib.initFTSensor(ip->dotted.c_str(), &session.connection, nullptr, &session.error);
    int result = exit_ok;
    if (session.report("initFTSensor")) {
        std::fprintf(out, "sensor %s: connection %" PRIu32 ", port %u\n", device.c_str(),
                     session.connection.connection_id, static_cast<unsigned>(session.connection.port));
        if (verb == "bias" || args.flag("--bias")) {
            lib.biasFTSensor(&session.connection, nullptr, &session.error);
            if (!session.report("biasFTSensor"))
                result = exit_device_error;
            else
                std::fprintf(out, "biased\n");
        }
        if (verb == "read" && result == exit_ok) {
            const Plan plan{*count, *rate, csv_out ? stdout : csv_file, out, !csv_out, args.value("--plot", ""),
                            device};
            result = read_loop(session, plan);
        }
        lib.closeFTSensor(&session.connection, nullptr, &session.error);
        if (!session.report("closeFTSensor"))
            result = result == exit_interrupted ? result : exit_device_error;
        else
            std::fprintf(out, "closed\n");
    } else {
        result = exit_device_error;
    }
    if (csv_file != nullptr && std::fclose(csv_file) != 0) {
        std::fprintf(stderr, "orvane: --output %s: not all was written\n", output.c_str());
        result = exit_device_error;
    }
    return result;
}

} // namespace orvane::cli

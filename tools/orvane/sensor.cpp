// orvane sensor: bring up a force/torque sensor, or watch one.
#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "doctor.h"
#include "host.h"
#include "plot.h"
#include "recorder.h"
#include "sim_addresses.h"

namespace orvane::cli {

namespace {

// A macro and not a constant, because the usage texts below paste it in by joining adjacent string
// literals. It opens with a line break, which sets the exit codes apart from the text before them.
#define ORVANE_SENSOR_EXITS                                                                                            \
    "\n"                                                                                                               \
    "exit codes: 0 done, 2 cannot load the library, 3 a device call failed or the sensor did not\n"                    \
    "answer (time-outs of single reads are counted, not failures), 5 done, but a health count is\n"                    \
    "not zero, 64 usage (an address that does not resolve included), 130 interrupted\n"

#define ORVANE_SENSOR_IP                                                                                               \
    "  --ip ADDRESS   the sensor: dotted IPv4 or a host name (default 127.0.0.2, where the\n"                          \
    "                 simulated sensor listens)\n"

const char* const sensor_overview = "usage: orvane sensor read|bias|test [options]\n"
                                    "\n"
                                    "  read   paced reads with a live line, a table, a summary of the sensor's health\n"
                                    "  bias   set the sensor's bias and read it once to see the effect\n"
                                    "  test   measure the link: paced reads against a stated threshold\n"
                                    "\n"
                                    "orvane sensor VERB --help tells each verb's options.\n" ORVANE_SENSOR_EXITS;

// The defaults and the CSV columns are repeated here by hand: the working ones are in
// sensor_command, in the heading read_loop prints and in the format of write_csv_line. Change them
// together.
const char* const read_usage =
    "usage: orvane sensor read [--ip ADDRESS] [--count N] [--rate HZ] [--bias] [--resync]\n"
    "                          [--csv | --output FILE] [--plot FILE.svg] [--record FILE]\n"
    "\n"
    "  initFTSensor, optionally biasFTSensor, N reads paced at HZ with a live line of rate,\n"
    "  time-outs, latency and health, a short table of forces and torques, a summary, closeFTSensor.\n"
    "\n" ORVANE_SENSOR_IP "  --count N      reads to make (default 3000)\n"
    "  --rate HZ      reads per second (default 1000)\n"
    "  --bias         bias the sensor before reading (it does not acknowledge a bias)\n"
    "  --resync       close and init again whenever replies lag requests, as a host should;\n"
    "                 the summary counts how often\n"
    "  --csv          one CSV line per read on standard output (the summary goes to standard error)\n"
    "  --output FILE  the CSV lines into FILE instead; the live line, table and summary stay\n"
    "  --plot FILE.svg  an SVG picture: forces and torques over time, and the latency histogram\n"
    "  --record FILE  each request's time and its reply's bytes and latency, or its silence, for\n"
    "                 orvane-sim-sensor --replay FILE (docs/simulators.md)\n"
    "\n"
    "CSV columns: read (from 1, as in the table), time_s (steady clock, from the first read),\n"
    "utc, result (answered, time-out, error), sequence (RDT), internal (sequence), status (the\n"
    "sensor's status word, in hex), fx_N, fy_N, fz_N, tx_Nm, ty_Nm, tz_Nm, latency_ms. Each line is\n"
    "flushed as it is written.\n"
    "\n"
    "Health: status words that are not zero, gaps and repeats in the RDT sequence numbers,\n"
    "and replies behind requests: after a read timed out, a reply that comes without a gap\n"
    "in the sequence numbers is either the late reply to an earlier request (every read after\n"
    "it then takes the reply of the one before) or the read's own, the earlier request lost.\n"
    "To tell which, the read closes and opens the sensor again after the run and reads it: the\n"
    "sequence number of that reply counts the replies that waited. These are warnings.\n" ORVANE_SENSOR_EXITS;

const char* const bias_usage =
    "usage: orvane sensor bias [--ip ADDRESS]\n"
    "\n"
    "  initFTSensor, biasFTSensor, readFTSensor, closeFTSensor. The sensor does not acknowledge a\n"
    "  bias: the datagram is sent and nothing tells that it arrived. The read after it (up to\n"
    "  three, each within the library's 1 ms) shows that the sensor is there, and what it reads\n"
    "  once biased; without an answer it exits 3.\n"
    "\n" ORVANE_SENSOR_IP ORVANE_SENSOR_EXITS;

// Both read and bias are parsed with this one set; the test verb has its own, link_test_options.
const OptionSet sensor_options{
    {"--ip", "--count", "--rate", "--output", "--plot", "--record"}, {"--bias", "--csv", "--resync"}, 1};
// The test verb has no entry, since sensor_help answers for it before this list is consulted.
const std::vector<VerbHelp> sensor_verbs{{"read", read_usage}, {"bias", bias_usage}};
// Goes to the plot as its limit. The warnings and help texts spell out "1 ms" themselves and do
// not follow a change made here.
constexpr auto read_limit_ms = 1.0;
// Also the number of tries tell_lag_apart makes after it has opened the sensor anew.
constexpr int reads_after_bias = 3;
// After the run, how long late replies get to land on the old endpoint
// before it is closed, and the pause between the reads that follow.
constexpr auto settle_after_run = std::chrono::milliseconds(200);
constexpr auto pause_between_probes = std::chrono::milliseconds(20);

using Clock = std::chrono::steady_clock;

// One row of the printed table. Indexes count from 1, so an index of 0 in read_loop means that no
// row has been taken yet.
struct Sample {
    long index;
    std::uint32_t sequence;
    std::array<double, 3> forces, torques;
};

// Reads at most the first four bytes, most significant first: 00 00 01 02 gives 258. A shorter
// field yields the number its bytes make, an empty one 0.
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
    // last_status holds the latest word that was not zero, while bits_seen gathers the bits of all
    // of them, so a bit that showed once stays visible in the summary.
    std::uint32_t last_status = 0, bits_seen = 0;
    // gaps counts the jumps, missing the numbers skipped: 10 followed by 14 is one gap with three
    // missing. behind counts answered reads made while replies were still owed.
    long gaps = 0, missing = 0, repeats = 0, behind = 0;
    long owed = 0; // time-outs whose replies may still come
    Clock::time_point oldest_owed{};
    // Empty until the first answered read, which therefore cannot count as a gap or a repeat.
    std::optional<std::uint32_t> last_sequence;
    // After the endpoint was opened anew: the replies then owed, and the
    // sequence number to count the dropped ones from.
    bool counting_dropped = false;
    long owed_at_reopen = 0;
    std::uint32_t sequence_at_reopen = 0;
    long late = 0, lost = 0; // the owed replies found to have waited, or never to have come
    long deepest = 0;        // the most replies owed while reads took replies behind
    long reopened = 0;

    void timed_out(Clock::time_point at)
    {
        // Set only when the debt starts from zero. Later time-outs, or gaps that pay off part of
        // the debt, leave it alone, so it gives an upper bound for the age of what is still owed.
        if (owed == 0) oldest_owed = at;
        ++owed;
    }

    // Whether this reply came behind its request (the lag a resync clears).
    bool answered(std::uint32_t sequence, std::uint32_t status)
    {
        if (status != 0) {
            ++nonzero_status;
            last_status = status;
            bits_seen |= status;
        }
        // First reply after a reopen. With 100 as the last number before it and two replies owed,
        // 103 means that 101 and 102 were sent and dropped with the old endpoint: two late. 101
        // means that neither was sent: two lost. 102 gives one of each.
        if (counting_dropped && last_sequence) {
            // The replies that waited on the old endpoint went with it.
            const long dropped = static_cast<long>(sequence - sequence_at_reopen - 1);
            // Keeps the count within what was owed, as the sensor may have skipped more numbers
            // than that.
            const long waited = std::clamp(dropped, 0L, owed_at_reopen);
            late += waited;
            lost += owed_at_reopen - waited;
            counting_dropped = false;
            // Continues from the new number and leaves before the gap check, so the replies
            // dropped on purpose do not count as a gap.
            last_sequence = sequence;
            return false;
        }
        if (last_sequence) {
            // Unsigned subtraction: from 0xFFFFFFFF to 0 is a step of 1, no gap. From 10 to 9 is
            // 0xFFFFFFFF, which falls in the upper half of the range and counts as going back.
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
        // Taken over even when the number went back, so the next step is measured from there: 10,
        // 9, 11 gives one repeat and then one gap with one missing.
        last_sequence = sequence;
        // A debt that no gap pays off stays: if read 5 times out and read 6 comes without a gap,
        // reads 6, 7, 8 and so on all count as behind until a gap or a reopen clears it.
        if (owed == 0) return false;
        ++behind;
        deepest = std::max(deepest, owed);
        return true;
    }

    // The endpoint was closed and opened again: nothing waits any more.
    void reopen()
    {
        // Bookkeeping only; Session::reopen does the closing and opening. The debt is copied
        // before it is zeroed, because the next answered reply is judged against it.
        ++reopened;
        counting_dropped = true;
        owed_at_reopen = owed;
        sequence_at_reopen = last_sequence.value_or(0);
        owed = 0;
    }

    [[nodiscard]] bool healthy() const
    {
        // Time-outs and late are not tested. A lag counts through behind, which grows whenever a
        // read is answered while replies are owed.
        return nonzero_status == 0 && gaps == 0 && repeats == 0 && behind == 0 && lost == 0;
    }
};

// Lists the set bits from the highest down: 0x80000005 gives "31 2 0", and 0 gives an empty text.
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
    // With all 32 bits listed the text around the count takes 110 characters, which leaves room
    // for a count of nine digits; snprintf cuts what goes beyond.
    char text[120];
    std::snprintf(text, sizeof text, "%ld (last 0x%08" PRIX32 ", bits %s)", h.nonzero_status, h.last_status,
                  bits_text(h.bits_seen).c_str());
    return text;
}

// The host's records, kept across calls so that the library allocates nothing in steady state.
struct Session {
    OrvaneLibrary& lib;
    std::string ip;
    OrvaneSensorConnectionData connection{};
    OrvaneErrorRecord error{};
    OrvaneTextArrayHandle header = nullptr;

    // Releases the header and the error record but does not close the connection: whoever called
    // init() must call close(). Functions take the session by reference, as a copy would share
    // these handles and release them too.
    ~Session()
    {
        orvane_release_text_array(&header);
        orvane_release_error(&error);
    }

    // Judges the library call just made by the error record it left, so it must run before another
    // call uses that record. True means success; a failure has been printed when it returns false.
    bool report(const char* step)
    {
        if (!failed(error)) return true;
        std::fprintf(stderr, "orvane: %s failed, %s\n", step, describe(error).c_str());
        if (code_of(error) == ORVANE_ERROR_PORT_IN_USE) print_port_holder_hint(connection.port);
        return false;
    }

    bool init()
    {
        lib.initFTSensor(ip.c_str(), &connection, nullptr, &error);
        return report("initFTSensor");
    }

    bool close()
    {
        lib.closeFTSensor(&connection, nullptr, &error);
        return report("closeFTSensor");
    }

    // Closes and inits again, `settle` apart: what waited on the endpoint, and
    // what lands meanwhile, goes with the old one. False when either failed.
    bool reopen(std::chrono::milliseconds settle)
    {
        const bool closed = close();
        std::this_thread::sleep_for(settle);
        // init() stands first so that it runs even when the close failed; with the operands
        // swapped, a failed close would leave the sensor shut.
        return init() && closed;
    }
};

// answered and timed_out both false means another error, whose details are in the session's error
// record until the next call.
struct Reading {
    bool answered = false, timed_out = false;
    std::uint32_t sequence = 0, internal = 0, status = 0;
    std::array<double, 3> forces{}, torques{};
    Clock::time_point requested;
    std::chrono::nanoseconds latency{};
};

Reading read_once(Session& s)
{
    Reading r;
    std::int32_t forces_count = 3, torques_count = 3;
    r.requested = Clock::now();
    s.lib.readFTSensor(&s.connection, &s.header, r.forces.data(), &forces_count, r.torques.data(), &torques_count,
                       nullptr, &s.error);
    // Taken directly after the call, so the decoding below does not count as latency.
    r.latency = Clock::now() - r.requested;
    // Decoded whatever the outcome. The numbers describe a reply only if answered is set, and
    // read_loop feeds them to Health only then.
    r.sequence = big_endian_of(orvane_text_array_at(s.header, 0));
    r.internal = big_endian_of(orvane_text_array_at(s.header, 1));
    r.status = big_endian_of(orvane_text_array_at(s.header, 2));
    r.answered = !failed(s.error);
    r.timed_out = code_of(s.error) == ORVANE_ERROR_TIMEOUT;
    return r;
}

// Up to `tries` reads, `pause` apart, until one is answered (a late reply is
// taken by the read after it).
std::optional<Reading> answered_read(Session& s, int tries, std::chrono::milliseconds pause, int& made)
{
    for (made = 1; made <= tries; ++made) {
        Reading r = read_once(s);
        if (r.answered) return r;
        // Only time-outs are worth another try. Other errors end the search and are printed here,
        // so callers need not print them again.
        if (!r.timed_out) {
            s.report("readFTSensor");
            return std::nullopt;
        }
        if (made < tries) std::this_thread::sleep_for(pause);
    }
    // A loop that runs out leaves made one too high; callers print it as the number of reads made.
    made = tries;
    return std::nullopt;
}

std::string reading_text(const Reading& r)
{
    char text[200];
    std::snprintf(
        text, sizeof text,
        "Fx %.4f  Fy %.4f  Fz %.4f N  Tx %.4f  Ty %.4f  Tz %.4f N·m (sequence %" PRIu32 ", status 0x%08" PRIX32 ")",
        r.forces[0], r.forces[1], r.forces[2], r.torques[0], r.torques[1], r.torques[2], r.sequence, r.status);
    return text;
}

// The settings of one run, as sensor_command has checked them: count and rate are at least 1. The
// streams and the recorder are borrowed and must outlive read_loop, which closes none of them.
struct Plan {
    long count, rate;
    std::FILE* csv;     // null without CSV
    std::FILE* out;     // the table and the summary
    bool live;          // the live line and the table
    bool resync;        // close and init again when replies lag
    std::string plot;   // "" for none
    std::string device; // what the summary names
    Recorder* recorder; // null without --record
};

void print_table(std::FILE* out, const std::vector<Sample>& samples)
{
    std::fprintf(out, "\n%8s %10s %10s %10s %10s %10s %10s %10s\n", "read", "sequence", "Fx [N]", "Fy [N]", "Fz [N]",
                 "Tx [Nm]", "Ty [Nm]", "Tz [Nm]");
    for (const Sample& s : samples)
        std::fprintf(out, "%8ld %10" PRIu32 " %10.4f %10.4f %10.4f %10.4f %10.4f %10.4f\n", s.index, s.sequence,
                     s.forces[0], s.forces[1], s.forces[2], s.torques[0], s.torques[1], s.torques[2]);
}

// reads is the sum of the other three. The extra reads after the run are not included.
struct Counts {
    long reads = 0, good = 0, timeouts = 0, errors = 0;
};

// After the run, when replies lagged: the old endpoint's backlog counted by
// the sequence number of the first reply on a new one.
// The line of the summary that says what it found, or "".
std::string tell_lag_apart(Session& session, Health& health)
{
    // Without a debt, or once interrupted, there is nothing to find out or no time to do so, and
    // the summary gets no line.
    if (health.owed == 0 || interrupted()) return {};
    const long owed = health.owed, late_before = health.late;
    // Waits before closing, so that a reply still under way lands on the old endpoint and is not
    // taken by the first read on the new one.
    std::this_thread::sleep_for(settle_after_run);
    // Turns the debt into owed_at_reopen, so that the next reply through answered() splits it into
    // late and lost. Health must be told before that reply is read.
    health.reopen();
    --health.reopened; // not one of the run's resyncs
    if (!session.reopen(std::chrono::milliseconds(0))) return {};
    int made = 0;
    const std::optional<Reading> r = answered_read(session, reads_after_bias, pause_between_probes, made);
    char text[200];
    if (!r) {
        // No reply means no verdict: late and lost stay as they were, and warn_about_lag can fall
        // back on its undecided message.
        health.counting_dropped = false;
        std::snprintf(text, sizeof text, "  after the run: closed and opened again, then %d reads: none answered\n",
                      made);
        return text;
    }
    // Called for its effect on late and lost; the result is not needed, as this reply is not one
    // of the run's reads.
    health.answered(r->sequence, r->status);
    const long waited = health.late - late_before;
    std::snprintf(text, sizeof text,
                  "  after the run: closed and opened again, then read: sequence %" PRIu32
                  ", so of the %ld replies owed %ld had come late and waited, %ld never came\n",
                  r->sequence, owed, waited, owed - waited);
    return text;
}

void print_summary(const Plan& plan, const Counts& c, const Health& h, const Latencies& latencies, double seconds,
                   const std::string& lag_found)
{
    std::FILE* out = plan.out;
    std::fprintf(out, "\nsummary%s\n", interrupted() ? " (interrupted)" : "");
    // The rate guards against a run of zero length, which would divide by zero.
    std::fprintf(out, "  reads %ld of %ld in %.2f s (%.1f/s): %ld answered, %ld time-outs, %ld other errors\n", c.reads,
                 plan.count, seconds, seconds > 0 ? static_cast<double>(c.reads) / seconds : 0.0, c.good, c.timeouts,
                 c.errors);
    // Time-outs and errors are in these figures too, because read_loop adds the latency of every
    // read it makes.
    std::fprintf(out, "  latency of readFTSensor: p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n",
                 latencies.percentile_ms(50), latencies.percentile_ms(90), latencies.percentile_ms(99),
                 latencies.percentile_ms(100));
    std::fprintf(out,
                 "  health: status words not zero %s, sequence gaps %ld (%ld replies missing), repeats %ld, "
                 "replies behind requests %ld (late replies %ld, lost requests %ld)\n",
                 status_text(h).c_str(), h.gaps, h.missing, h.repeats, h.behind, h.late, h.lost);
    std::fputs(lag_found.c_str(), out);
    if (plan.resync) std::fprintf(out, "  resync: closed and opened again %ld times\n", h.reopened);
    std::fflush(out);
}

void warn_about_lag(const Health& h, const Plan& plan)
{
    // The age of a reading is its lag in reads times the period: at 500 reads per second the
    // period is 2 ms, and a deepest lag of 2 gives values up to 4.0 ms old.
    const double period_ms = 1000.0 / static_cast<double>(plan.rate);
    // late can be above zero while deepest is still 0, when the time-out was the run's last read
    // and no read was answered behind it. The maximum with 1 keeps the text from claiming a lag of
    // zero.
    if (h.late > 0)
        std::fprintf(stderr,
                     "orvane: warning: late replies: %ld reads took the late reply of an earlier request: %ld "
                     "replies came after the 1 ms limit and waited on the endpoint, so each read after them "
                     "returned the reply of a request up to %ld reads earlier, its forces and torques up to "
                     "%.1f ms old at this rate. Remedy: close and init again (sensor read --resync does so when "
                     "the lag appears), and find what delays the replies past 1 ms (this host's load, the "
                     "network, the sensor)\n",
                     h.behind, h.late, std::max(h.deepest, 1L),
                     period_ms * static_cast<double>(std::max(h.deepest, 1L)));
    // One resync may have cured the lag. From the second on, the lag is known to have returned
    // after the first.
    if (h.late > 0 && plan.resync && h.reopened > 1)
        std::fprintf(stderr,
                     "orvane: warning: replies came late again after each of %ld resyncs: the sensor, or the way "
                     "to it, answers later than the 1 ms limit, which no resync mends\n",
                     h.reopened);
    if (h.lost > 0)
        std::fprintf(stderr,
                     "orvane: warning: lost requests: the sensor never answered %ld requests (or their replies "
                     "were lost); the reads after them took their own replies, so those counted behind were not "
                     "late. Each lost one cost its read's sample. Remedy: find what drops datagrams between this "
                     "host and the sensor\n",
                     h.lost);
    // The undecided case: reads were behind, but no reopen told late from lost, as when the run
    // was interrupted.
    if (h.behind > 0 && h.late == 0 && h.lost == 0)
        std::fprintf(stderr,
                     "orvane: warning: %ld reads took the late reply of an earlier request, or their own after a "
                     "lost one: a read timed out and no reply went missing after it (closing and opening again "
                     "would tell which, and drops a backlog)\n",
                     h.behind);
}

// Printed on standard error, so that with --csv the lines on standard output stay pure CSV. Must
// run after tell_lag_apart, which settles late and lost.
void warn_about_health(const Health& h, const Plan& plan)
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
    warn_about_lag(h, plan);
}

// The order of the values must match the heading in read_loop. Time-outs and errors get a full
// line as well; the result column tells whether the numbers in it come from a reply.
void write_csv_line(std::FILE* csv, long index, double at_s, std::chrono::system_clock::time_point utc,
                    const char* result, const Reading& r)
{
    std::fprintf(csv, "%ld,%.6f,%s,%s,%" PRIu32 ",%" PRIu32 ",0x%08" PRIX32 ",%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.4f\n",
                 index, at_s, utc_text(utc).c_str(), result, r.sequence, r.internal, r.status, r.forces[0], r.forces[1],
                 r.forces[2], r.torques[0], r.torques[1], r.torques[2],
                 std::chrono::duration<double, std::milli>(r.latency).count());
    std::fflush(csv);
}

// Makes the paced reads and sends each outcome to the counts, Health, the recorder, the CSV and
// the plot. Afterwards it settles the lag, prints the summary and warnings, and derives the exit
// code from all of them. The caller has opened the session and closes it.
int read_loop(Session& session, const Plan& plan)
{
    // Whole nanoseconds: 1000 per second gives 1,000,000, and 3 per second gives 333,333,333.
    // Rates above 10^9 give 0, which means no pacing.
    const auto period = std::chrono::nanoseconds(1000000000L / std::max(plan.rate, 1L));
    Latencies latencies;
    LiveLine live;
    Health health;
    Counts counts;
    std::vector<Sample> table;
    Sample last{};
    std::vector<PlotSample> plotted;
    // Reserved up front so that growing the vector does not disturb the pacing. The cap limits the
    // memory taken for a huge --count; beyond it the vector grows as needed.
    if (!plan.plot.empty()) plotted.reserve(static_cast<std::size_t>(std::min(plan.count, 10000000L)));
    std::size_t window_start = 0;
    auto window_time = Clock::now();
    std::string last_error;
    bool open = true;
    // About six rows for long runs: 3000 reads give a step of 600, so reads 1, 601, 1201, 1801,
    // 2401 and the last one, 3000. Below 10 reads the step is 1 and all of them are shown.
    const long table_every = std::max(plan.count / 5, 1L);
    if (plan.csv != nullptr) {
        std::fprintf(plan.csv, "read,time_s,utc,result,sequence,internal,status,fx_N,fy_N,fz_N,tx_Nm,ty_Nm,tz_Nm,"
                               "latency_ms\n");
        std::fflush(plan.csv);
    }

    const auto start = Clock::now();
    for (long i = 0; i < plan.count && !interrupted() && open; ++i) {
        // The deadline counts from the start and not from the previous read, so the time a read
        // takes does not add up into drift. After a stall the deadlines already passed are caught
        // up.
        sleep_until(start + i * period);
        // The interrupt may have come during the sleep; without this check one more read would be
        // made.
        if (interrupted()) break;
        const auto utc = std::chrono::system_clock::now();
        const auto t0 = Clock::now();
        const Reading r = read_once(session);
        latencies.add(r.latency);
        ++counts.reads;
        const char* result = "answered";
        bool lagging = false;
        if (r.answered) {
            ++counts.good;
            lagging = health.answered(r.sequence, r.status);
            // Must come before the next read or a resync, since the reply's header bytes are taken
            // from session.header, which the next read reuses.
            if (plan.recorder != nullptr)
                plan.recorder->reply(r.requested, r.requested + r.latency,
                                     sensor_reply_bytes(session.header, r.forces, r.torques));
        } else if (r.timed_out) {
            ++counts.timeouts;
            health.timed_out(t0);
            if (plan.recorder != nullptr) plan.recorder->silence(r.requested);
            result = "time-out";
        } else {
            // An error does not stop the run, and only the latest one is kept for the end. It gets
            // no entry in the recording, which knows only replies and silences here.
            ++counts.errors;
            last_error = describe(session.error);
            result = "error";
        }
        const double at_s = std::chrono::duration<double>(t0 - start).count();
        if (plan.csv != nullptr) write_csv_line(plan.csv, i + 1, at_s, utc, result, r);
        if (!plan.plot.empty())
            plotted.push_back(
                {at_s, std::chrono::duration<double, std::milli>(r.latency).count(), r.answered, r.forces, r.torques});
        if (lagging && plan.resync) {
            // Replies still on their way land on the old endpoint meanwhile: at
            // most as late as the oldest owed request is old.
            const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - health.oldest_owed);
            health.reopen();
            // Waits twice the age of the oldest debt, within 5 to 200 ms: an age of 2 ms waits 5,
            // 30 waits 60, 150 waits 200. If the reopen fails, open becomes false and ends the
            // loop.
            open = session.reopen(std::clamp(2 * age, std::chrono::milliseconds(5), std::chrono::milliseconds(200)));
        }
        // With --csv the read is done here: no table row and no live line.
        if (!plan.live) continue;
        // Kept for every read, whatever its outcome, so that an interrupted run can still end its
        // table with the last one.
        last = {i + 1, r.sequence, r.forces, r.torques};
        if (i % table_every == 0 || i == plan.count - 1) table.push_back(last);

        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - window_time).count();
        // The live line covers windows of at least half a second; 500 reads in 0.5 s show as
        // 1000.0/s. Its rate and percentiles are for the window, its counts for the whole run.
        if (seconds < 0.5) continue;
        char line[240];
        // The temporary string with the resync count lives until this call ends, so its c_str()
        // must stay inside the argument list.
        std::snprintf(line, sizeof line,
                      "reads %ld/%ld  %7.1f/s  time-outs %ld  errors %ld  p50 %.3f ms  p99 %.3f ms  "
                      "status!=0 %ld  gaps %ld  repeats %ld  behind %ld%s",
                      i + 1, plan.count, static_cast<double>(latencies.size() - window_start) / seconds,
                      counts.timeouts, counts.errors, latencies.percentile_ms(50, window_start),
                      latencies.percentile_ms(99, window_start), health.nonzero_status, health.gaps, health.repeats,
                      health.behind, plan.resync ? ("  resyncs " + std::to_string(health.reopened)).c_str() : "");
        live.show(line);
        window_start = latencies.size();
        window_time = now;
    }
    // Measured before tell_lag_apart, whose pauses would otherwise lower the rate in the summary.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (plan.live) {
        live.finish();
        // An interrupted run's table ends with its last read too.
        if (last.index > 0 && (table.empty() || table.back().index != last.index)) table.push_back(last);
        print_table(plan.out, table);
    }
    // Must come before the summary, the warnings and the exit code, since all three use the late
    // and lost counts it may change. Skipped when a resync left the sensor closed.
    const std::string lag_found = open ? tell_lag_apart(session, health) : "";
    print_summary(plan, counts, health, latencies, seconds, lag_found);
    if (!plan.plot.empty()) {
        std::string why;
        // A plot that cannot be written is reported but leaves the exit code as it is.
        if (write_sensor_plot(plan.plot, plotted, read_limit_ms, "orvane sensor read, " + plan.device, why))
            std::fprintf(plan.out, "plot: %s (%zu reads)\n", plan.plot.c_str(), plotted.size());
        else
            std::fprintf(stderr, "orvane: no plot: %s\n", why.c_str());
    }
    if (!last_error.empty()) std::fprintf(stderr, "orvane: last read error, %s\n", last_error.c_str());
    // Says so only when no other error came up; otherwise the line above has already named the
    // cause.
    if (counts.good == 0 && counts.errors == 0 && counts.reads > 0)
        std::fprintf(stderr, "orvane: no read was answered (is a sensor at this address?)\n");
    warn_about_health(health, plan);
    // The order ranks the outcomes: an interrupt first, then device errors or a run without any
    // answer, then health warnings. Single time-outs do not fail a run in which some read was
    // answered.
    if (interrupted()) return exit_interrupted;
    if (counts.errors > 0 || counts.good == 0 || !open) return exit_device_error;
    return health.healthy() ? exit_ok : exit_warnings;
}

// A bias is a datagram without an answer: what the sensor reads afterwards
// shows that it is there.
int bias_and_read(Session& session, std::FILE* out, bool then_read_more)
{
    session.lib.biasFTSensor(&session.connection, nullptr, &session.error);
    // Success here means only that the datagram was sent.
    if (!session.report("biasFTSensor")) return exit_device_error;
    std::fprintf(out, "sent Set Bias to %s:%u (the sensor does not acknowledge it)\n", session.ip.c_str(),
                 static_cast<unsigned>(session.connection.port));
    if (then_read_more) return exit_ok; // the reads show its effect
    int made = 0;
    const std::optional<Reading> r = answered_read(session, reads_after_bias, pause_between_probes, made);
    if (!r) {
        // answered_read has already printed an error of this kind; the message below is for
        // time-outs.
        if (failed(session.error) && code_of(session.error) != ORVANE_ERROR_TIMEOUT) return exit_device_error;
        std::fprintf(stderr,
                     "orvane: the sensor did not answer a read after the bias (%d reads of 1 ms): the bias may not "
                     "have arrived either (is a sensor at this address?)\n",
                     made);
        return exit_device_error;
    }
    // Names the read only if the first was not answered: made of 2 prints "(read 2)".
    std::fprintf(out, "read after the bias%s: %s\n", made > 1 ? (" (read " + std::to_string(made) + ")").c_str() : "",
                 reading_text(*r).c_str());
    return exit_ok;
}

} // namespace

const char* sensor_help(const Arguments& args)
{
    // Asked first, with the test verb's own option set, because its options differ from those of
    // read and bias.
    if (args.verb(link_test_options) == "test") return sensor_test_usage;
    return help_for(args, sensor_options, sensor_verbs, sensor_overview);
}

int sensor_command(OrvaneLibrary& lib, const Arguments& args)
{
    // Leaves before sensor_options is applied, so the options of the test are not judged by the
    // wrong set. The library handle is not passed on.
    if (args.verb(link_test_options) == "test") return sensor_test_command(args);
    const std::string_view verb = args.verb(sensor_options);
    const std::string problem = args.problem(sensor_options);
    // Picks the help the error points to: that of the verb when it is known, else the general one.
    const std::string see = verb == "read" || verb == "bias" ? "sensor " + std::string(verb) : "sensor";
    if (!problem.empty()) return usage_error(see, problem);
    if (verb != "read" && verb != "bias")
        return usage_error(see, verb.empty() ? "sensor: read or bias?" : "sensor: unknown verb " + std::string(verb));
    // Checked for bias too, although only read uses the two numbers.
    const std::optional<long> count = args.number("--count", 3000);
    const std::optional<long> rate = args.number("--rate", 1000);
    if (!count || *count < 1) return usage_error(see, "--count takes a whole number of 1 or more");
    if (!rate || *rate < 1) return usage_error(see, "--rate takes a whole number of 1 or more");
    const std::string output = args.value("--output", "");
    const std::string plot = args.value("--plot", "");
    if (args.flag("--csv") && args.flag("--output"))
        return usage_error(see, "--csv and --output: choose one (--output FILE writes the CSV lines into FILE)");
    // At least five characters, so ".svg" alone is refused and "a.svg" passes. The length is
    // tested first, which keeps the subtraction in substr from going below zero.
    if (args.flag("--plot") && (plot.size() < 5 || plot.substr(plot.size() - 4) != ".svg"))
        return usage_error(see, "--plot " + plot + ": the picture is SVG, so name a file that ends in .svg");
    std::string why;
    const std::optional<TypedAddress> ip =
        resolve_typed("--ip", args.value("--ip", sim_addresses::sensor_address), why);
    if (!ip) return usage_error(see, why);
    const bool csv_out = args.flag("--csv");

    const std::string record = args.value("--record", "");
    // A temporary recorder tries the file before the sensor is touched. It empties an existing
    // FILE, writes a header and closes again; the real one is made just before the reads, so that
    // its clock starts there.
    if (!record.empty() && !Recorder(record, sim::recording::Device::sensor, ip->dotted).open())
        return usage_error(see, "--record " + record + ": cannot be written");
    std::FILE* csv_file = nullptr;
    if (!output.empty()) {
        // From here to the end there is no early return once the file is open, so the one fclose
        // at the bottom is reached on all paths.
        csv_file = std::fopen(output.c_str(), "w");
        if (csv_file == nullptr) return usage_error(see, "--output " + output + ": cannot be written");
    }
    // With --csv standard output belongs to the CSV lines, and everything meant for people moves
    // to standard error.
    std::FILE* out = csv_out ? stderr : stdout;
    const std::string device = ip->typed == ip->dotted ? ip->dotted : ip->typed + " (" + ip->dotted + ")";
    if (ip->own)
        std::fprintf(stderr,
                     "orvane: warning: %s is this host's own address: the library listens on the sensor's port "
                     "itself and hears its own requests (they read as zero forces); is the sensor's address right?\n",
                     device.c_str());

    // Before init, so that an interrupt ends the loop in order and the sensor is still closed.
    catch_interrupts();
    const FineTimer fine_timer;
    Session session{lib, ip->dotted};
    int result = exit_ok;
    if (session.init()) {
        std::fprintf(out, "sensor %s: connection %" PRIu32 ", port %u\n", device.c_str(),
                     session.connection.connection_id, static_cast<unsigned>(session.connection.port));
        // read with --bias skips the check read, since the run itself shows the effect. A bias
        // that fails skips the run but not the close below.
        if (verb == "bias" || args.flag("--bias")) result = bias_and_read(session, out, verb == "read");
        if (verb == "read" && result == exit_ok) {
            std::optional<Recorder> recorder;
            if (!record.empty()) recorder.emplace(record, sim::recording::Device::sensor, ip->dotted);
            // csv is standard output, the opened file or null, and live is on exactly when --csv
            // is absent. The recorder pointer stays valid because the optional outlives the call.
            const Plan plan{*count, *rate,  csv_out ? stdout : csv_file,    out, !csv_out, args.flag("--resync"),
                            plot,   device, recorder ? &*recorder : nullptr};
            result = read_loop(session, plan);
            // An incomplete recording outranks whatever the run returned, an interrupt included.
            if (recorder && !finish_recording(*recorder, record)) result = exit_device_error;
        }
        // The outcome so far is already in result, so clearing the record loses nothing that the
        // exit code needs.
        orvane_release_error(&session.error); // the close runs on a clear record
        session.error = {};
        if (!session.close())
            result = result == exit_interrupted ? result : exit_device_error;
        else
            std::fprintf(out, "closed\n");
    } else {
        result = exit_device_error;
    }
    // Lines may still be in the buffer if an earlier flush failed, so the result of fclose counts
    // as well and outranks the run's exit code.
    if (csv_file != nullptr && std::fclose(csv_file) != 0) {
        std::fprintf(stderr, "orvane: --output %s: not all was written\n", output.c_str());
        result = exit_device_error;
    }
    return result;
}

} // namespace orvane::cli

// orvane card: watch an I/O card, reading only unless told to write as a
// host does (a second thread writing offsets), or send it one set of offsets.
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "doctor.h"
#include "host.h"
#include "recorder.h"
#include "send_clock.h"
#include "sim_addresses.h"

namespace orvane::cli {

namespace {

#define ORVANE_CARD_EXITS                                                                                              \
    "\n"                                                                                                               \
    "exit codes: 0 done, 2 cannot load the library, 3 a device call failed or no datagram came\n"                      \
    "from the card (single time-outs are counted, not failures), 64 usage (an address that does\n"                     \
    "not resolve included), 130 interrupted\n"

const char* const card_overview =
    "usage: orvane card monitor|write|test [options]\n"
    "\n"
    "  monitor  read what the card streams; writes nothing unless told to (--ramp, --offsets)\n"
    "  write    send one set of offsets and wait for the card's next datagram\n"
    "  test     measure the link: the card's stream against a stated threshold, nothing written\n"
    "\n"
    "orvane card VERB --help tells each verb's options.\n" ORVANE_CARD_EXITS;

const char* const monitor_usage =
    "usage: orvane card monitor [--ip ADDRESS] [--seconds S] [--ramp | --offsets a,b,...] [--rate HZ]\n"
    "                           [--record FILE]\n"
    "\n"
    "  initOlimex, then readOlimex in a thread of its own for S seconds, with a live line of reads\n"
    "  and time-outs; then closeOlimex (which ends a waiting read), a short table of Main and\n"
    "  Servo values and the latency percentiles. It only reads: nothing is sent to the card\n"
    "  unless --ramp or --offsets asks for writes.\n"
    "\n"
    "  --ip ADDRESS       the card (default 127.0.0.4, where the simulated card listens)\n"
    "  --seconds S        how long to monitor (default 3)\n"
    "  --ramp             also write offsets that follow a counter, at HZ: this switches the card's\n"
    "                     outputs\n"
    "  --offsets a,b,...  also write these offsets, at HZ: this switches the card's outputs\n"
    "  --rate HZ          writes per second with --ramp or --offsets (default 100)\n"
    "  --record FILE      each datagram's time and bytes, for orvane-sim-card --replay FILE\n"
    "                     (docs/simulators.md)\n"
    "\n"
    "Latency: readOlimex's own time (mostly waiting for the card's next datagram),\n"
    "and from the card's send to readOlimex returning where the datagrams carry a\n"
    "send time this host's clock can read (the simulated card's Servo 5 and 6, in\n"
    "ns of CLOCK_MONOTONIC_RAW, which is also what QueryPerformanceCounter counts\n"
    "under Wine); a real card's values are not taken for stamps.\n"
    "\n"
    "When no datagram came from the card, monitor listens on the card's port for half a\n"
    "second after the close and names any other address that sends there.\n" ORVANE_CARD_EXITS;

const char* const write_usage =
    "usage: orvane card write [--ip ADDRESS] --offsets a,b,...\n"
    "\n"
    "  initOlimex, one writeOlimex with the offsets (this switches the card's outputs), then\n"
    "  readOlimex for the card's next datagram, closeOlimex. The card does not acknowledge\n"
    "  writes: a UDP datagram is sent, and nothing tells the host that it arrived. What the tool\n"
    "  can check is that the card is there and streaming: without a datagram within the read's\n"
    "  1000 ms it exits 3.\n"
    "\n"
    "  --ip ADDRESS       the card (default 127.0.0.4, where the simulated card listens)\n"
    "  --offsets a,b,...  the offsets, whole 32-bit numbers\n" ORVANE_CARD_EXITS;

const OptionSet card_options{{"--ip", "--seconds", "--rate", "--offsets", "--record"}, {"--ramp"}, 1};
const std::vector<VerbHelp> card_verbs{{"monitor", monitor_usage}, {"write", write_usage}};
// How long readOlimex waits for a datagram. read_loop compares a call's duration with it to tell a
// time-out from an answer, so it has to match the library's own limit.
constexpr auto read_limit = std::chrono::milliseconds(1000);
using Values = std::array<std::int32_t, 7>;
using Clock = std::chrono::steady_clock;

// All or nothing: one bad item makes the whole list empty, so no shortened set of offsets can
// reach the card.
std::optional<std::vector<std::int32_t>> parse_offsets(const std::string& text)
{
    std::vector<std::int32_t> offsets;
    std::size_t at = 0;
    // The bound includes the end of the text so that a trailing comma counts as one more, empty
    // item: "1,2," is refused and not read as two offsets.
    while (at <= text.size()) {
        // For the last item find returns npos, which is cut to the text's length. The step past
        // the comma then puts the position beyond the end and the loop stops.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        char* end = nullptr;
        const long long value = std::strtoll(item.c_str(), &end, 10);
        // A number too large even for long long comes back from strtoll as its limit, so the range
        // check catches that as well. Leading blanks are skipped by strtoll and accepted; anything
        // after the digits is refused.
        if (item.empty() || end == nullptr || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
            return std::nullopt;
        offsets.push_back(static_cast<std::int32_t>(value));
        at = comma + 1;
    }
    return offsets;
}

// A copy of the latest values at a moment counted in seconds from the start of monitoring. Nothing
// marks whether a new datagram came since the sample before.
struct Sample {
    double at_s;
    Values main, servo;
};

// What the read loop has seen, shared with the live line under a lock.
struct ReadSide {
    std::mutex mutex;
    // Time-outs are counted in reads too, while errors are not. The card has therefore answered
    // exactly when reads is greater than timeouts.
    long reads = 0, timeouts = 0, errors = 0;
    // The call latencies take in time-outs, so a silent card shows values near the full wait.
    // card_to_host holds only reads whose stamp was believed, and stamped counts those.
    Latencies call, card_to_host;
    long stamped = 0;
    Values main{}, servo{};
    std::string last_error;
};

struct WriteSide {
    // The counters are atomic because the live line reads them without this lock; the mutex guards
    // only the error text.
    std::atomic<long> writes{0}, errors{0};
    std::mutex mutex;
    std::string last_error;
};

void read_loop(OrvaneLibrary& lib, const OrvaneCardConnectionData& connection, const std::atomic<bool>& stopping,
               ReadSide& side, Recorder* recorder)
{
    OrvaneErrorRecord error{};
    while (!stopping.load()) {
        Values main{}, servo{};
        std::int32_t main_count = 7, servo_count = 7;
        const auto t0 = Clock::now();
        lib.readOlimex(&connection, main.data(), &main_count, servo.data(), &servo_count, nullptr, &error);
        const auto returned = Clock::now();
        const auto took = returned - t0;
        // On the clock the simulated card stamps its datagrams with.
        const std::uint64_t now_ns = sim::send_time_ns();
        const std::uint64_t stamp =
            std::uint64_t{static_cast<std::uint32_t>(servo[6])} << 32 | static_cast<std::uint32_t>(servo[5]);
        const std::lock_guard<std::mutex> hold(side.mutex);
        if (failed(error)) {
            if (code_of(error) == ORVANE_ERROR_CLOSED && stopping.load()) break; // our own close
            ++side.errors;
            side.last_error = describe(error);
            continue;
        }
        ++side.reads;
        side.call.add(took);
        side.main = main;
        side.servo = servo;
        const bool timed_out = took >= read_limit && main == Values{} && servo == Values{};
        if (!timed_out && recorder != nullptr) recorder->datagram(returned, card_datagram_bytes(main, servo));
        if (timed_out) {
            ++side.timeouts;
        } else if (stamp != 0 && stamp <= now_ns && now_ns - stamp < 1'000'000'000u) {
            side.card_to_host.add(std::chrono::nanoseconds(now_ns - stamp));
            ++side.stamped;
        }
    }
    orvane_release_error(&error);
}

void write_loop(OrvaneLibrary& lib, const OrvaneCardConnectionData& connection, const std::atomic<bool>& stopping,
                long rate, const std::optional<std::vector<std::int32_t>>& given, WriteSide& side)
{
    OrvaneErrorRecord error{};
    // A rate of 100 gives 10,000,000 ns. The lower bound of 1 keeps the division from meeting
    // zero.
    const auto period = std::chrono::nanoseconds(1'000'000'000L / std::max(rate, 1L));
    const auto start = Clock::now();
    std::vector<std::int32_t> offsets = given.value_or(std::vector<std::int32_t>(7));
    for (long i = 0; !stopping.load(); ++i) {
        // The due time depends on the index and the start alone, so a slow write does not push
        // back those after it. At 100 Hz, write number 5 is due 50 ms after the start whatever the
        // earlier ones took.
        sleep_until(start + i * period);
        // The stop may have come during the sleep; checking again avoids one more write on a
        // connection about to be closed.
        if (stopping.load()) break;
        // Offset k follows the counter times k + 1, so round 3 writes 3, 6, 9 and so on to 21.
        // Offsets given by the user stay the same in every round and may be other than seven in
        // number.
        if (!given)
            for (std::size_t k = 0; k < offsets.size(); ++k)
                offsets[k] = static_cast<std::int32_t>(i * static_cast<long>(k + 1));
        lib.writeOlimex(&connection, offsets.data(), static_cast<std::int32_t>(offsets.size()), nullptr, &error);
        if (!failed(error)) {
            ++side.writes;
            continue;
        }
        ++side.errors;
        const std::lock_guard<std::mutex> hold(side.mutex);
        side.last_error = describe(error);
    }
    orvane_release_error(&error);
}

// Two rows for each sample, Main above Servo. The column width of 11 just fits the longest 32-bit
// value, -2147483648.
void print_table(const std::vector<Sample>& samples)
{
    std::printf("\n%8s %6s", "time [s]", "");
    for (int k = 0; k < 7; ++k)
        std::printf(" %11d", k);
    std::printf("\n");
    for (const Sample& s : samples) {
        std::printf("%8.2f %6s", s.at_s, "Main");
        for (const std::int32_t v : s.main)
            std::printf(" %11" PRId32, v);
        std::printf("\n%8s %6s", "", "Servo");
        for (const std::int32_t v : s.servo)
            std::printf(" %11" PRId32, v);
        std::printf("\n");
    }
}

void print_latencies(const char* what, const Latencies& l)
{
    std::printf("  %s: p50 %.3f ms  p90 %.3f ms  p99 %.3f ms  max %.3f ms\n", what, l.percentile_ms(50),
                l.percentile_ms(90), l.percentile_ms(99), l.percentile_ms(100));
}

// No datagram from the card: with the library's endpoint closed, who sends
// to the card's port at all? A card set up for another address, or one that
// sends from an address other than the one given, shows here.
void explain_silence(const OrvaneCardConnectionData& connection)
{
    // The summary went to stdout and what follows goes to stderr; flushing first keeps them in
    // order when both end up in one place.
    std::fflush(stdout);
    const std::vector<std::string> senders = senders_on_port(connection.port_read, std::chrono::milliseconds(500));
    if (senders.empty()) {
        std::fprintf(stderr,
                     "orvane: no datagram came from the card, and nothing arrived on port %u from any address "
                     "in half a second after the close (is a card at this address, streaming to this host?)\n",
                     static_cast<unsigned>(connection.port_read));
        return;
    }
    std::fprintf(stderr,
                 "orvane: no datagram came from the card's address; in half a second after the close, port %u "
                 "received from:\n",
                 static_cast<unsigned>(connection.port_read));
    for (const std::string& line : senders)
        std::fprintf(stderr, "  %s\n", line.c_str());
    std::fprintf(stderr, "  (the library takes datagrams from the card's address only: is --ip the card's?)\n");
}

// What a monitor writes besides reading: nothing unless asked, since every
// write switches the card's outputs.
struct Writes {
    bool on = false;
    long rate = 100;
    std::optional<std::vector<std::int32_t>> offsets; // none: a counter ramp
};

int monitor(OrvaneLibrary& lib, const OrvaneCardConnectionData& connection, double seconds, const Writes& plan,
            OrvaneErrorRecord& close_error, Recorder* recorder)
{
    std::atomic<bool> stopping{false};
    ReadSide reads;
    WriteSide writes;
    std::thread reader(read_loop, std::ref(lib), std::cref(connection), std::cref(stopping), std::ref(reads), recorder);
    std::thread writer;
    if (plan.on) {
        std::fprintf(stderr, "orvane: writing %s at %ld Hz: this switches the card's outputs\n",
                     plan.offsets ? "the offsets given" : "a counter ramp of offsets", plan.rate);
        writer = std::thread(write_loop, std::ref(lib), std::cref(connection), std::cref(stopping), plan.rate,
                             std::cref(plan.offsets), std::ref(writes));
    } else {
        std::fprintf(stderr, "orvane: passive: reading only, nothing is sent to the card\n");
    }

    LiveLine live;
    std::vector<Sample> table;
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto window = start;
    long window_reads = 0, window_writes = 0;
    // Ticks of 100 ms: a sample for the table every half second and at the end.
    for (int tick = 1;; ++tick) {
        const auto next = start + tick * std::chrono::milliseconds(100);
        sleep_until(std::min(next, end));
        const bool last = next >= end || interrupted();
        const auto now = Clock::now();
        const double window_s = std::chrono::duration<double>(now - window).count();
        char line[200];
        {
            const std::lock_guard<std::mutex> hold(reads.mutex);
            if (tick % 5 == 0 || last)
                table.push_back({std::chrono::duration<double>(now - start).count(), reads.main, reads.servo});
            if (window_s >= 0.5 || last) {
                const int n = std::snprintf(line, sizeof line, "reads %ld (%7.1f/s)  time-outs %ld  errors %ld",
                                            reads.reads, static_cast<double>(reads.reads - window_reads) / window_s,
                                            reads.timeouts, reads.errors);
                if (plan.on && n > 0)
                    std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n),
                                  "  writes %ld (%6.1f/s)  errors %ld", writes.writes.load(),
                                  static_cast<double>(writes.writes.load() - window_writes) / window_s,
                                  writes.errors.load());
                live.show(line, last);
                window = now;
                window_reads = reads.reads;
                window_writes = writes.writes.load();
            }
        }
        if (last) break;
    }
    stopping = true;
    if (writer.joinable()) writer.join();
    // The host's shutdown: close from this thread ends the read that waits.
    lib.closeOlimex(&connection, nullptr, &close_error);
    reader.join();
    live.finish();

    if (table.size() > 6) table.erase(table.begin(), table.end() - 6);
    print_table(table);
    std::printf("\nsummary%s\n", interrupted() ? " (interrupted)" : "");
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  reads %ld in %.2f s (%.1f/s): %ld time-outs, %ld errors; ", reads.reads, took,
                static_cast<double>(reads.reads) / took, reads.timeouts, reads.errors);
    if (plan.on)
        std::printf("writes %ld (%.1f/s), %ld errors\n", writes.writes.load(),
                    static_cast<double>(writes.writes.load()) / took, writes.errors.load());
    else
        std::printf("nothing written\n");
    print_latencies("latency of readOlimex", reads.call);
    if (reads.stamped > 0)
        print_latencies("card send to readOlimex return", reads.card_to_host);
    else
        std::printf("  card send to readOlimex return: no send times this host's clock can read\n");
    if (!reads.last_error.empty()) std::fprintf(stderr, "orvane: last read error, %s\n", reads.last_error.c_str());
    if (!writes.last_error.empty()) std::fprintf(stderr, "orvane: last write error, %s\n", writes.last_error.c_str());
    const bool answered = reads.reads > reads.timeouts;
    if (!answered && !interrupted()) explain_silence(connection);
    if (interrupted()) return exit_interrupted;
    return (answered && reads.errors == 0 && writes.errors == 0) ? exit_ok : exit_device_error;
}

// One write, then the card's next datagram: a UDP write has no
// acknowledgement, so what can be checked is that the card is there and
// streams to this host.
int write_once(OrvaneLibrary& lib, const OrvaneCardConnectionData& connection, const std::vector<std::int32_t>& offsets,
               const std::string& device, OrvaneErrorRecord& error)
{
    lib.writeOlimex(&connection, offsets.data(), static_cast<std::int32_t>(offsets.size()), nullptr, &error);
    if (failed(error)) {
        std::fprintf(stderr, "orvane: writeOlimex failed, %s\n", describe(error).c_str());
        return exit_device_error;
    }
    std::string sent;
    for (const std::int32_t x : offsets) {
        if (!sent.empty()) sent += ' ';
        sent += std::to_string(x);
    }
    std::printf("sent %zu offsets to %s:%u: %s (the card does not acknowledge writes; this switches its outputs)\n",
                offsets.size(), device.c_str(), static_cast<unsigned>(connection.port_send), sent.c_str());
    Values main{}, servo{};
    std::int32_t main_count = 7, servo_count = 7;
    const auto t0 = Clock::now();
    lib.readOlimex(&connection, main.data(), &main_count, servo.data(), &servo_count, nullptr, &error);
    const auto took = Clock::now() - t0;
    if (failed(error)) {
        std::fprintf(stderr, "orvane: readOlimex failed, %s\n", describe(error).c_str());
        return exit_device_error;
    }
    if (took >= read_limit && main == Values{} && servo == Values{}) {
        std::fprintf(stderr,
                     "orvane: no datagram came from the card within %lld ms after the write: the offsets may "
                     "not have arrived either (is a card at this address, streaming to this host?)\n",
                     static_cast<long long>(read_limit.count()));
        return exit_device_error;
    }
    std::printf("the card's next datagram, %.1f ms later: Main %s, Servo %s\n",
                std::chrono::duration<double, std::milli>(took).count(), values_text(main).c_str(),
                values_text(servo).c_str());
    return exit_ok;
}

} // namespace

const char* card_help(const Arguments& args)
{
    if (args.verb(link_test_options) == "test") return card_test_usage;
    return help_for(args, card_options, card_verbs, card_overview);
}

int card_command(OrvaneLibrary& lib, const Arguments& args)
{
    if (args.verb(link_test_options) == "test") return card_test_command(args);
    const std::string_view verb = args.verb(card_options);
    const std::string problem = args.problem(card_options);
    const std::string see = verb == "monitor" || verb == "write" ? "card " + std::string(verb) : "card";
    if (!problem.empty()) return usage_error(see, problem);
    if (verb != "monitor" && verb != "write")
        return usage_error(see, verb.empty() ? "card: monitor or write?" : "card: unknown verb " + std::string(verb));
    const std::string offsets_text = args.value("--offsets", "");
    const auto offsets = offsets_text.empty() ? std::nullopt : parse_offsets(offsets_text);
    if (verb == "write" && offsets_text.empty()) return usage_error(see, "card write needs --offsets");
    if (!offsets_text.empty() && !offsets)
        return usage_error(see, "--offsets takes whole 32-bit numbers separated by commas");
    if (verb == "write" && (args.flag("--ramp") || args.flag("--rate") || args.flag("--seconds")))
        return usage_error(see, "card write takes --ip and --offsets only");
    if (args.flag("--ramp") && args.flag("--offsets")) return usage_error(see, "--ramp and --offsets: choose one");
    Writes writes;
    writes.on = verb == "monitor" && (args.flag("--ramp") || offsets);
    writes.offsets = offsets;
    if (args.flag("--rate") && !writes.on)
        return usage_error(see, "--rate paces the writes of --ramp or --offsets; a monitor without them only reads");
    char* seconds_end = nullptr;
    const std::string seconds_text = args.value("--seconds", "3");
    const double seconds = std::strtod(seconds_text.c_str(), &seconds_end);
    if (*seconds_end != '\0' || !(seconds > 0)) return usage_error(see, "--seconds takes a number above 0");
    const std::optional<long> rate = args.number("--rate", 100);
    if (!rate || *rate < 1) return usage_error(see, "--rate takes a whole number of 1 or more");
    writes.rate = *rate;
    std::string why;
    const std::optional<TypedAddress> ip = resolve_typed("--ip", args.value("--ip", sim_addresses::card_address), why);
    if (!ip) return usage_error(see, why);
    const std::string device = ip->typed == ip->dotted ? ip->dotted : ip->typed + " (" + ip->dotted + ")";
    if (ip->own)
        std::fprintf(stderr, "orvane: warning: %s is this host's own address; is the card's address right?\n",
                     device.c_str());

    const std::string record = args.value("--record", "");
    if (!record.empty() && !Recorder(record, sim::recording::Device::card, ip->dotted).open())
        return usage_error(see, "--record " + record + ": cannot be written");

    catch_interrupts();
    const FineTimer fine_timer;
    OrvaneCardConnectionData connection{};
    OrvaneErrorRecord error{};
    lib.initOlimex(ip->dotted.c_str(), &connection, nullptr, &error);
    if (failed(error)) {
        std::fprintf(stderr, "orvane: initOlimex failed, %s\n", describe(error).c_str());
        if (code_of(error) == ORVANE_ERROR_PORT_IN_USE) print_port_holder_hint(connection.port_read);
        orvane_release_error(&error);
        return exit_device_error;
    }
    std::printf("card %s: connection %" PRIu32 ", local port %u, card port %u\n", device.c_str(),
                connection.connection_id, static_cast<unsigned>(connection.port_read),
                static_cast<unsigned>(connection.port_send));

    int result = exit_ok;
    if (verb == "write") {
        result = write_once(lib, connection, *offsets, ip->dotted, error);
        orvane_release_error(&error);
        error = {};
        lib.closeOlimex(&connection, nullptr, &error);
    } else {
        std::optional<Recorder> recorder;
        if (!record.empty()) recorder.emplace(record, sim::recording::Device::card, ip->dotted);
        result = monitor(lib, connection, seconds, writes, error, recorder ? &*recorder : nullptr);
        if (recorder && !finish_recording(*recorder, record) && result != exit_interrupted) result = exit_device_error;
    }
    if (failed(error)) {
        std::fprintf(stderr, "orvane: closeOlimex failed, %s\n", describe(error).c_str());
        if (result != exit_interrupted) result = exit_device_error;
    } else {
        std::printf("closed\n");
    }
    orvane_release_error(&error);
    return result;
}

} // namespace orvane::cli

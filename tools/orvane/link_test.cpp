// orvane sensor test and orvane card test: a link measured at the rate the
// host will use, against a threshold stated before the first datagram. Each
// sensor read is done as readFTSensor does it, on a socket of this program's
// own, so that its parts can be timed: the request's send, the wait, the
// reply's receive, and how late this host was to make the call.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doctor.h"
#include "ftsensor/datagrams.h"
#include "platform/link_socket.h"
#include "platform/sockets.h"
#include "sim_addresses.h"

namespace orvane::cli {

// The one plain word is the verb itself, so `sensor test now` is refused for its `now`.
// read_options() checks both tests against this set; an option added here has to be read there as
// well.
const OptionSet link_test_options{{"--ip", "--seconds", "--rate"}, {}, 1};

// The port, the limit, the bound and the defaults are typed into this text. They have to be kept
// in step with sensor_port, read_limit, round_trip_bound and the fallbacks in read_options().
const char* const sensor_test_usage =
    "usage: orvane sensor test [--ip ADDRESS] [--seconds S] [--rate HZ]\n"
    "\n"
    "  A communication test: reads at HZ (default 1000) for S seconds (default 5), each done\n"
    "  as readFTSensor does it (the request sent, then at most 1 ms for the reply) on a socket\n"
    "  of this program's own on port 49152, and timed in parts: how late this host called it,\n"
    "  the request's send, the wait for the reply and the reply's receive. The worst reads are\n"
    "  shown with their parts, and the end says whether this host or the sensor was late.\n"
    "\n"
    "  pass when: no time-out, p99 round trip below 0.5 ms, no reply behind its request\n"
    "\n"
    "  --ip ADDRESS  the sensor (default 127.0.0.2, the simulated sensor)\n"
    "\n"
    "  The sensor is sent read requests only. The reply's arrival is the system's receive\n"
    "  time where it tells one (Linux); elsewhere the wait includes this host's wake-up.\n"
    "\n"
    "exit codes: 0 pass, 3 the test could not run (the port in use), 5 fail, 64 usage,\n"
    "            130 interrupted\n";

// These figures are typed in as well: the gap of two periods is decided in measure_stream(), the
// 10% in card_causes(), and the jitter bound is jitter_bound.
const char* const card_test_usage =
    "usage: orvane card test [--ip ADDRESS] [--seconds S] [--rate HZ]\n"
    "\n"
    "  A communication test of the card's stream: listens on port 5556, as the library\n"
    "  does, for S seconds (default 5) and measures the datagrams from the card against the\n"
    "  rate it should stream at, HZ (default 1000): the period, the gaps (an interval of\n"
    "  more than two periods), the jitter (how far each interval is from the period) and\n"
    "  how late this host took each datagram. Nothing is sent to the card. Where the\n"
    "  system gives no arrival times (Windows), a stall of this host shows as a gap and\n"
    "  then a burst of the datagrams that waited, none missing, and is named so.\n"
    "\n"
    "  pass when: datagrams from the card, its period within 10% of 1/HZ, no gap,\n"
    "  p99 jitter below 0.5 ms\n"
    "\n"
    "  --ip ADDRESS  the card (default 127.0.0.4, the simulated card)\n"
    "\n"
    "exit codes: 0 pass, 3 the test could not run (the port in use), 5 fail, 64 usage,\n"
    "            130 interrupted\n";

namespace {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// Serves as both ends of the link: the port taken on this host and the port the requests are sent
// to.
constexpr std::uint16_t sensor_port = 49152;
// Only listened on. The opening line of card_test_command() prints 5556 as plain text, so a change
// here needs one there.
constexpr std::uint16_t card_local_port = 5556;
// Has two uses: how long a read waits for its reply, and the border in sensor_causes() between a
// late sensor and a host that was slow to take a reply. The messages there say "1 ms" in words.
constexpr auto read_limit = std::chrono::milliseconds(1);
// The p99 must stay below this; a value equal to it fails. sensor_causes() uses the same bound to
// decide whether the sensor's answers alone explain a slow run.
constexpr auto round_trip_bound = std::chrono::microseconds(500);
constexpr auto jitter_bound = std::chrono::microseconds(500);

double ms(Duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Percentile p (0..100) of `values`, by rank; zero for none.
Duration percentile(std::vector<Duration> values, double p)
{
    // Without this, `size() - 1` would wrap round for an empty list.
    if (values.empty()) return {};
    // The nearest index on a scale from 0 to n - 1: for 5000 values p 99 gives 4949.51, index
    // 4949, which leaves 50 values behind it. p 100 gives the last index, the maximum. The list is
    // taken by value because nth_element reorders it, while callers go on using theirs in order.
    const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(values.size() - 1) + 0.5);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank), values.end());
    return values[rank];
}

// Each of the three percentiles works on its own copy, so the cost grows with the run; it is meant
// for the summary, not for the measuring loop.
std::string spread(const std::vector<Duration>& values)
{
    char text[96];
    std::snprintf(text, sizeof text, "p50 %.3f  p99 %.3f  max %.3f ms", ms(percentile(values, 50)),
                  ms(percentile(values, 99)), ms(percentile(values, 100)));
    return text;
}

// What read_options() has checked and converted. `address` is the form the socket sends to and
// that senders are compared with; `device` is the same address as text, for messages.
struct Common {
    std::string device;
    std::uint32_t address = 0;
    double seconds = 5;
    long rate = 1000;
    Duration period{}; // of the rate
};

// The options both tests take; the exit code when they are wrong.
std::optional<Common> read_options(const Arguments& args, std::string_view command, const char* fallback, int& code)
{
    const std::string problem = args.problem(link_test_options);
    // Set ahead of the checks, so that each early return below already carries the usage code;
    // only the end turns it into exit_ok.
    code = exit_usage;
    if (!problem.empty()) {
        usage_error(command, problem);
        return std::nullopt;
    }
    Common c;
    char* end = nullptr;
    const std::string seconds = args.value("--seconds", "5");
    c.seconds = std::strtod(seconds.c_str(), &end);
    // An empty text parses as 0 and fails the second test. That test is written as a negation so
    // that "nan" fails too, since each comparison with it is false; "inf" fails the upper limit.
    if (*end != '\0' || !(c.seconds > 0) || c.seconds > 3600) {
        usage_error(command, "--seconds takes a number above 0, up to 3600");
        return std::nullopt;
    }
    const std::optional<long> rate = args.number("--rate", 1000);
    // The lower limit keeps the division below from dividing by zero, and the upper one keeps the
    // period at 100 microseconds or more.
    if (!rate || *rate < 1 || *rate > 10000) {
        usage_error(command, "--rate takes a whole number from 1 to 10000");
        return std::nullopt;
    }
    c.rate = *rate;
    // Whole nanoseconds, rounded down: a rate of 1000 gives 1 ms, a rate of 3 gives 333333333 ns.
    c.period = std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(1'000'000'000L / c.rate));
    std::string why;
    const std::optional<TypedAddress> ip = resolve_typed("--ip", args.value("--ip", fallback), why);
    if (!ip) {
        usage_error(command, why);
        return std::nullopt;
    }
    std::string lookup_why;
    const std::optional<std::uint32_t> address = sockets::look_up(ip->dotted, lookup_why);
    if (!address) {
        usage_error(command, "--ip " + ip->dotted + ": " + lookup_why);
        return std::nullopt;
    }
    c.address = *address;
    c.device = ip->dotted;
    code = exit_ok;
    return c;
}

std::unique_ptr<link::LinkSocket> open_port(std::uint32_t device, unsigned port)
{
    auto socket = std::make_unique<link::LinkSocket>(device, port);
    // The constructor reports trouble through failure() and does not return a usable socket then,
    // so this has to be asked before the socket is handed on.
    if (socket->failure() == link::LinkSocket::Failure::none) return socket;
    std::fprintf(stderr, "orvane: cannot take UDP port %u: %s\n", port, socket->failure_text().c_str());
    // Naming the holder of the port helps only when another program has it; other failures have
    // their text alone.
    if (socket->failure() == link::LinkSocket::Failure::in_use) print_port_holder_hint(port);
    return nullptr;
}

// A test ready to run: its options, the system's networking, the fixed port
// on this host.
struct Test {
    Common c;
    std::unique_ptr<link::LinkSocket> socket;
};

// The test, or nothing with the exit code.
std::optional<Test> start_test(const Arguments& args, std::string_view command, const char* fallback, unsigned port,
                               int& code)
{
    // On failure `code` already holds the usage code and the message has been printed, so nothing
    // is added here.
    const std::optional<Common> c = read_options(args, command, fallback, code);
    if (!c) return std::nullopt;
    // From here on a failure is the host's networking or the port, no longer the options. The code
    // keeps this value on success as well; callers look at it only when no test came back.
    code = exit_device_error;
    if (!sockets::start()) return std::nullopt;
    std::unique_ptr<link::LinkSocket> socket = open_port(c->address, port);
    if (!socket) return std::nullopt;
    return Test{*c, std::move(socket)};
}

// One sensor read, in parts.
struct Read {
    // In the order they are taken: when the read should start, when it did, when the send
    // returned, and when the reply was taken or the wait given up. send(), wait() and receive()
    // add up to round_trip() exactly; late_call() lies before it.
    Clock::time_point due, called, sent, done;
    std::optional<Clock::time_point> arrived; // of the reply taken
    bool answered = false;
    bool behind = false;                   // the reply taken was an earlier request's
    std::optional<Duration> sensor_answer; // its own reply's arrival after its send
    [[nodiscard]] Duration late_call() const { return called - due; }
    [[nodiscard]] Duration send() const { return sent - called; }
    // A reply already queued when this read asked has an arrival before `sent`. Taking the later
    // of the two makes the wait zero instead of negative, and leaves the rest to receive(). With
    // no reply the whole time up to `done` is wait.
    [[nodiscard]] Duration wait() const { return (arrived ? std::max(*arrived, sent) : done) - sent; }
    [[nodiscard]] Duration receive() const { return arrived ? done - std::max(*arrived, sent) : Duration{}; }
    [[nodiscard]] Duration round_trip() const { return done - called; }
};

// Which request each reply answered: in order, when every request got one
// (the sensor answers in order); otherwise only where the arrival time shows
// a reply that was waiting before its read asked.
void match_replies(std::vector<Read>& reads, const std::vector<Clock::time_point>& late_arrivals, long missing)
{
    // With as many replies as requests, the k-th reply belongs to the k-th request. Say read 0
    // times out, reads 1 and 2 are answered and one reply comes late: read 1 took reply 0 and read
    // 2 took reply 1, so both are behind, and the late one is read 2's own.
    if (missing == 0) {
        std::vector<Clock::time_point> arrivals;
        for (const Read& r : reads)
            if (r.answered && r.arrived) arrivals.push_back(*r.arrived);
        // The late ones were taken after the last read, so appending them keeps the order in which
        // replies were taken.
        arrivals.insert(arrivals.end(), late_arrivals.begin(), late_arrivals.end());
        std::size_t taken = 0;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            Read& r = reads[i];
            // `taken` counts the replies used up so far. It equals the read's index only while no
            // read before it went without a reply.
            if (r.answered) r.behind = taken++ != i;
            // Set for a timed-out read too: its own reply was taken by a later read or in the
            // drain. sensor_causes() needs that to tell a late sensor from a late host.
            if (i < arrivals.size()) r.sensor_answer = arrivals[i] - r.sent;
        }
        return;
    }
    for (Read& r : reads)
        if (r.answered && r.arrived) {
            // One lost reply breaks the count, so only time is left to go by. A read that timed
            // out gets no sensor_answer here, and where `arrived` was filled in from `done` no
            // read shows as behind.
            r.behind = *r.arrived < r.sent;
            if (!r.behind) r.sensor_answer = *r.arrived - r.sent;
        }
}

std::string read_line(std::size_t index, const Read& r)
{
    char text[240];
    std::snprintf(text, sizeof text,
                  "read %zu: called %.3f ms late, send %.3f, wait %.3f, receive %.3f, round trip %.3f ms, %s",
                  index + 1, ms(r.late_call()), ms(r.send()), ms(r.wait()), ms(r.receive()), ms(r.round_trip()),
                  !r.answered ? "time-out"
                  : r.behind  ? "an earlier request's reply"
                              : "answered");
    // `text` is used again below, so the first part has to be copied out before that.
    std::string line = text;
    if (r.sensor_answer) {
        std::snprintf(text, sizeof text, " (its reply came %.3f ms after the request)", ms(*r.sensor_answer));
        line += text;
    } else if (!r.answered) {
        line += " (no reply came for it)";
    }
    return line;
}

// Why the run failed: the sensor or this host, from the parts.
std::vector<std::string> sensor_causes(const std::vector<Read>& reads, long timeouts, long behind, long missing,
                                       Duration period, bool arrival_known)
{
    std::vector<std::string> causes;
    long sensor_late = 0, host_late_to_take = 0, late_calls = 0;
    Duration worst_answer{}, worst_call{};
    std::vector<Duration> answers;
    for (const Read& r : reads) {
        if (r.sensor_answer) {
            answers.push_back(*r.sensor_answer);
            // Counted by the reply's own request, not by the read that took it, so a sensor that
            // stays one reply behind is blamed for each late answer.
            if (*r.sensor_answer > read_limit) ++sensor_late;
            worst_answer = std::max(worst_answer, *r.sensor_answer);
        }
        // The reply was there within the limit, yet this read ended without it.
        if (!r.answered && r.sensor_answer && *r.sensor_answer <= read_limit) ++host_late_to_take;
        // Half a period is the tolerance: at 1000 reads a second a call more than 0.5 ms after its
        // due time counts.
        if (r.late_call() > period / 2) {
            ++late_calls;
            worst_call = std::max(worst_call, r.late_call());
        }
    }
    char text[320];
    if (sensor_late > 0) {
        std::snprintf(
            text, sizeof text,
            "the sensor was late: %ld replies came after the 1 ms limit (worst %.3f ms after its request)%s%s",
            sensor_late, ms(worst_answer),
            behind > 0 ? ", so each read after a time-out took the reply of the one before" : "",
            arrival_known ? "" : " (this system gives no arrival times: this host's wake-ups are in them too)");
        causes.emplace_back(text);
    }
    if (missing > 0) {
        std::snprintf(text, sizeof text,
                      "%ld requests were never answered: the sensor dropped them, or they were lost on the way",
                      missing);
        causes.emplace_back(text);
    }
    if (host_late_to_take > 0) {
        std::snprintf(text, sizeof text,
                      "this host was late: %ld replies arrived within the limit, but this host took them after it",
                      host_late_to_take);
        causes.emplace_back(text);
    }
    if (late_calls > 0) {
        std::snprintf(text, sizeof text,
                      "this host was late to call %ld reads (worst %.3f ms): its loop was held up by other work or "
                      "the system's timer",
                      late_calls, ms(worst_call));
        causes.emplace_back(text);
    }
    // With no time-out, no reply behind and nothing missing, the p99 round trip is what failed.
    // Each read has its own answer time then, so if the p99 of those reaches the bound by itself
    // the sensor is slow; otherwise the time went into this host's send and receive.
    if (causes.empty() && timeouts + behind == 0) {
        std::vector<Duration> trips, host_parts;
        for (const Read& r : reads) {
            trips.push_back(r.round_trip());
            host_parts.push_back(r.send() + r.receive());
        }
        if (percentile(answers, 99) >= round_trip_bound)
            std::snprintf(text, sizeof text, "the sensor answers slowly: p99 %.3f ms from request to reply",
                          ms(percentile(answers, 99)));
        else
            std::snprintf(text, sizeof text, "this host was slow: its send and receive took p99 %.3f ms%s",
                          ms(percentile(host_parts, 99)), arrival_known ? "" : " (this system gives no arrival times)");
        causes.emplace_back(text);
    }
    if (causes.empty()) causes.emplace_back("no reply within the limit, and none later");
    return causes;
}

// One datagram of the card's: when it arrived (when this host took it, where
// the system gives no arrival times) and when this host took it.
struct Arrival {
    // `at` equals `taken` where the system gives no arrival times. The host's delay is then zero
    // on paper and sits in the intervals instead.
    Clock::time_point at, taken;
};

// The figures of a stream measured against its period.
struct Stream {
    std::vector<Duration> intervals, jitter, host_late;
    Duration mean{}; // first to last over the intervals
    Duration pace{}; // the card's own: the median of the intervals neither gaps nor bursts
    Duration longest{};
    std::size_t longest_at = 0;
    long gaps = 0;    // intervals over two periods
    long bursts = 0;  // intervals under a quarter period: datagrams that waited to be taken
    long missing = 0; // at the card's pace, from the first to the last
};

Stream measure_stream(const std::vector<Arrival>& arrivals, Duration period)
{
    Stream f;
    std::vector<Duration> steady;
    // The first datagram has no interval before it, so n datagrams give n - 1 intervals and n - 1
    // jitter values, but n values of host_late.
    for (std::size_t i = 0; i < arrivals.size(); ++i) {
        f.host_late.push_back(arrivals[i].taken - arrivals[i].at);
        if (i == 0) continue;
        const Duration d = arrivals[i].at - arrivals[i - 1].at;
        f.intervals.push_back(d);
        // The distance from the nominal period in either direction, so a late datagram and the
        // early one after it both count.
        f.jitter.push_back(d > period ? d - period : period - d);
        // For a period of 1 ms: above 2 ms is a gap, below 0.25 ms a burst, and from 0.25 to 2 ms
        // steady. Only steady intervals help to set the pace, so a stall and the rush after it do
        // not shift it.
        if (d > 2 * period)
            ++f.gaps;
        else if (d * 4 < period)
            ++f.bursts;
        else
            steady.push_back(d);
        if (d > f.longest) {
            f.longest = d;
            // The index of the datagram that ended the interval; the summary adds 1 to count from
            // one.
            f.longest_at = i;
        }
    }
    // One datagram or none: the mean would divide by zero. The figures stay at zero, and
    // card_causes() answers such a run by its count of datagrams.
    if (f.intervals.empty()) return f;
    f.mean = (arrivals.back().at - arrivals.front().at) / static_cast<long>(f.intervals.size());
    // Too few steady intervals to show a pace of the card's own: a slow card,
    // all its intervals gaps.
    f.pace = steady.size() * 10 >= f.intervals.size() ? percentile(steady, 50) : f.mean;
    // Each interval of n paces holds n - 1 datagrams that never came; a
    // burst after a stall brings back those that only waited.
    if (f.pace > Duration{}) {
        long owed = 0;
        for (const Duration d : f.intervals) {
            // Half a pace is added to round to the nearest whole number: at a pace of 1 ms, an
            // interval of 5.2 ms is 5 paces and owes 4 datagrams. If 4 then come in a burst,
            // nothing is missing.
            const long paces = static_cast<long>((d + f.pace / 2) / f.pace);
            owed += paces > 1 ? paces - 1 : 0;
        }
        // A burst can hold more datagrams than the gaps owe, hence the floor at zero.
        f.missing = std::max(0L, owed - f.bursts);
    }
    return f;
}

// Why the stream failed, or nothing when it passed. Where the system gives
// no arrival times, a stall of this host shows as a gap followed by a burst
// of the datagrams that waited meanwhile, none of them missing.
std::vector<std::string> card_causes(const Stream& f, std::size_t received, long rate, bool arrival_known,
                                     const std::string& device)
{
    std::vector<std::string> causes;
    // Two datagrams are the least that give an interval, and so a pace.
    if (received < 2) {
        causes.emplace_back(received == 0 ? "nothing came from the card (orvane doctor --card " + device + " tells why)"
                                          : "one datagram only");
        return causes;
    }
    const Duration period = std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(1'000'000'000L / rate));
    char text[320];
    const auto off = f.pace > period ? f.pace - period : period - f.pace;
    // More than 10% off. For a rate of 1000, a pace of 1.25 ms is 0.25 ms off and is reported as
    // 800 a second. At a wrong rate the gaps and jitter follow from the rate, so they are left
    // out.
    if (off * 10 > period) {
        std::snprintf(text, sizeof text, "the card streams at %.1f a second, not %ld", 1000.0 / ms(f.pace), rate);
        causes.emplace_back(text);
        return causes;
    }
    const bool jittery = percentile(f.jitter, 99) >= jitter_bound;
    // A datagram or two short is a stall's edge, not a loss.
    const bool lost = f.missing > std::max(2L, static_cast<long>(received) / 500);
    // Without arrival times a stall of this host and one of the card look alike in the intervals.
    // That the datagrams came after all, in a burst, is what points to this host; if too many are
    // missing, the general causes below apply.
    if (!arrival_known && (f.gaps > 0 || jittery) && !lost) {
        std::snprintf(text, sizeof text,
                      "this host was late to take the card's datagrams: %ld stalls (the longest %.3f ms), after which "
                      "it took the %ld that had waited in a burst; none is missing (this system gives no arrival "
                      "times, so the intervals are this host's)",
                      f.gaps, ms(f.longest), f.bursts);
        causes.emplace_back(text);
        return causes;
    }
    // Gaps are a criterion, the missing count is not: it is only printed with them.
    if (f.gaps > 0) {
        std::snprintf(text, sizeof text, "%ld gaps in the stream (the longest %.3f ms): %ld datagrams missing", f.gaps,
                      ms(f.longest), f.missing);
        causes.emplace_back(text);
    }
    if (jittery) {
        std::snprintf(text, sizeof text, "the intervals vary: p99 jitter %.3f ms%s", ms(percentile(f.jitter, 99)),
                      arrival_known ? " at arrival, before this host took them: the card's or the network's"
                                    : " (this system gives no arrival times: this host's wake-ups are in them too)");
        causes.emplace_back(text);
    }
    // Not a criterion: it explains a failure, this host's part in it.
    if (!causes.empty() && arrival_known && percentile(f.host_late, 99) >= jitter_bound) {
        std::snprintf(text, sizeof text,
                      "this host took datagrams late: p99 %.3f ms after their arrival (a read loop slower than "
                      "the card falls behind)",
                      ms(percentile(f.host_late, 99)));
        causes.emplace_back(text);
    }
    return causes;
}

} // namespace

int sensor_test_command(const Arguments& args)
{
    // Filled by start_test() when it returns nothing, after the reason has been dealt with there.
    int code = exit_ok;
    std::optional<Test> test = start_test(args, "sensor test", sim_addresses::sensor_address, sensor_port, code);
    if (!test) return code;
    const Common& c = test->c;
    link::LinkSocket& socket = *test->socket;
    // At least one read, however short the run, so that a run nobody interrupts has figures to
    // judge. The defaults give 5 * 1000 = 5000 reads.
    const long count = std::max(1L, static_cast<long>(c.seconds * static_cast<double>(c.rate)));
    std::printf("communication test: sensor %s, %ld reads a second for %g s, each as readFTSensor does it (the "
                "request, then at most 1 ms for the reply)\n",
                c.device.c_str(), c.rate, c.seconds);
    std::printf("pass when: no time-out, p99 round trip below %.1f ms, no reply behind its request\n",
                ms(round_trip_bound));
    // The criterion should be visible before the run starts, even when the output goes to a file
    // or a pipe.
    std::fflush(stdout);

    catch_interrupts();
    // Lives to the end of the function, so the finer timer also covers the drain after the reads.
    const FineTimer fine_timer;
    const ftsensor::CommandMessage read_request = ftsensor::FT_sensor_commands(ftsensor::Command::Aquire_once);
    // Built once before the loop, so that no read's time includes making it.
    const std::vector<std::uint8_t> request(read_request.begin(), read_request.end());
    std::vector<Read> reads;
    // Reserved up front, so that the list does not grow and copy itself between two timed reads.
    reads.reserve(static_cast<std::size_t>(count));
    long errors = 0;
    bool arrival_known = true;
    std::string last_error;
    // A short lead, so the first read is due in the future and is not counted as late for the
    // setup before it.
    const auto start = Clock::now() + std::chrono::milliseconds(10);
    for (long i = 0; i < count && !interrupted(); ++i) {
        Read r;
        // Counted from the start, not from the read before, so delays do not add up: at 1000 a
        // second read 250 is due 250 ms after the start. After a stall the overdue reads follow at
        // once, and late_call() shows the delay.
        r.due = start + i * c.period;
        sleep_until(r.due);
        r.called = Clock::now();
        std::string why;
        // A failed send does not end the read: it is timed and waited for like the others, and
        // becomes a time-out unless a reply to an earlier request comes in.
        if (!socket.send(c.address, sensor_port, request, why)) {
            ++errors;
            last_error = why;
        }
        r.sent = Clock::now();
        // The limit runs from the end of the send, so a slow send does not shorten the wait.
        const auto deadline = r.sent + read_limit;
        // Loops only to pass over datagrams from other senders; the deadline stays the same, so
        // they cannot lengthen the read.
        for (;;) {
            std::string network_error;
            std::optional<link::Received> got = socket.receive_until(deadline, network_error);
            if (!network_error.empty()) {
                ++errors;
                last_error = network_error;
            }
            if (!got) break;
            if (got->sender != c.address) continue; // as the library drops it
            r.answered = true;
            r.arrived = got->arrived;
            // One taken reply without an arrival time is enough to turn this off for the whole
            // run, because the summary and the causes speak of all reads together.
            arrival_known = arrival_known && got->arrived.has_value();
            break;
        }
        r.done = Clock::now();
        // Stands in for the missing arrival time: receive() becomes zero and wait() holds it all.
        // match_replies() also counts on each answered read having an arrival.
        if (r.answered && !r.arrived) r.arrived = r.done;
        reads.push_back(r);
    }
    // Replies still on the way: a late one is no lost one.
    std::vector<Clock::time_point> late_arrivals;
    // Far longer than the read limit, so that a reply which is merely late is told apart from one
    // that never comes. The time is fixed, so datagrams that keep coming do not extend it.
    const auto drain_until = Clock::now() + std::chrono::milliseconds(200);
    for (;;) {
        std::string network_error;
        std::optional<link::Received> got = socket.receive_until(drain_until, network_error);
        if (!got && network_error.empty()) break;
        // Where no arrival time is given, the moment of taking stands in, as in the reads above.
        if (got && got->sender == c.address) late_arrivals.push_back(got->arrived.value_or(Clock::now()));
    }

    long answered = 0, timeouts = 0;
    for (const Read& r : reads)
        (r.answered ? answered : timeouts) += 1;
    const long replies = answered + static_cast<long>(late_arrivals.size());
    // For 5000 reads with 4990 answered and 7 late replies, 3 are missing. The floor covers more
    // replies than requests.
    const long missing = std::max(0L, static_cast<long>(reads.size()) - replies);
    // Has to come before the loop below, which reads `behind` and `sensor_answer`.
    match_replies(reads, late_arrivals, missing);
    long behind = 0;
    std::vector<Duration> trips, sends, waits, receives, calls, answers;
    for (const Read& r : reads) {
        behind += r.behind ? 1 : 0;
        trips.push_back(r.round_trip());
        sends.push_back(r.send());
        waits.push_back(r.wait());
        receives.push_back(r.receive());
        calls.push_back(r.late_call());
        if (r.sensor_answer) answers.push_back(*r.sensor_answer);
    }
    // An interrupt before the first read leaves the list empty, and back() must not be called on
    // it.
    const double took = reads.empty() ? 0.0 : std::chrono::duration<double>(reads.back().done - start).count();
    std::printf("\nsummary%s\n", interrupted() ? " (interrupted)" : "");
    std::printf("  reads %zu in %.2f s: %ld answered (%ld of them an earlier request's reply), %ld time-outs, %ld "
                "never answered\n",
                reads.size(), took, answered, behind, timeouts, missing);
    std::printf("  round trip        %s\n", spread(trips).c_str());
    std::printf("  called late       %s\n", spread(calls).c_str());
    std::printf("  request's send    %s\n", spread(sends).c_str());
    std::printf("  wait for reply    %s\n", spread(waits).c_str());
    std::printf("  reply's receive   %s%s\n", spread(receives).c_str(),
                arrival_known ? "" : " (no arrival times here: the wait holds it)");
    if (!answers.empty())
        std::printf("  sensor's answer   %s (reply's arrival after its request)\n", spread(answers).c_str());
    // Sorts indexes rather than reads: the number printed is the read's place in the run, and
    // `reads` must keep its order for sensor_causes(). Only the first five places are sorted.
    std::vector<std::size_t> order(reads.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    const std::size_t worst = std::min<std::size_t>(5, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(worst), order.end(),
                      [&](std::size_t a, std::size_t b) { return reads[a].round_trip() > reads[b].round_trip(); });
    std::printf("  worst reads:\n");
    for (std::size_t k = 0; k < worst; ++k)
        std::printf("    %s\n", read_line(order[k], reads[order[k]]).c_str());
    if (errors > 0) std::fprintf(stderr, "orvane: %ld network errors, the last: %s\n", errors, last_error.c_str());
    // Comes after the summary, so the figures so far are shown, but before the verdict: a run cut
    // short is neither passed nor failed.
    if (interrupted()) return exit_interrupted;
    // Each of the announced conditions must hold. Network errors are not among them; they count
    // only through the time-outs they lead to.
    const bool pass = timeouts == 0 && behind == 0 && missing == 0 && percentile(trips, 99) < round_trip_bound;
    if (pass) {
        std::printf("result: pass\n");
        return exit_ok;
    }
    std::printf("result: fail\n");
    for (const std::string& cause : sensor_causes(reads, timeouts, behind, missing, c.period, arrival_known))
        std::printf("  cause: %s\n", cause.c_str());
    // 5 tells a test that ran and failed from 3, one that could not run.
    return exit_warnings;
}

int card_test_command(const Arguments& args)
{
    int code = exit_ok;
    std::optional<Test> test = start_test(args, "card test", sim_addresses::card_address, card_local_port, code);
    if (!test) return code;
    const Common& c = test->c;
    link::LinkSocket& socket = *test->socket;
    std::printf("communication test: card %s, listening on UDP 5556 for %g s for a stream of %ld a second\n",
                c.device.c_str(), c.seconds, c.rate);
    std::printf("pass when: datagrams from the card, its period within 10%% of %.3f ms, no gap (an interval over "
                "%.3f ms), p99 jitter below %.1f ms\n",
                ms(c.period), ms(2 * c.period), ms(jitter_bound));
    std::fflush(stdout);

    catch_interrupts();
    const FineTimer fine_timer;
    std::vector<Arrival> arrivals;
    // The expected number and a few more, so that the list seldom has to grow while datagrams are
    // being taken.
    arrivals.reserve(static_cast<std::size_t>(c.seconds * static_cast<double>(c.rate)) + 16);
    long foreign = 0;
    bool arrival_known = true;
    const auto end = Clock::now() + std::chrono::duration_cast<Duration>(std::chrono::duration<double>(c.seconds));
    while (Clock::now() < end && !interrupted()) {
        std::string network_error;
        // Waits of at most 20 ms let the loop notice an interrupt while the card is silent; the
        // last one is cut to the end of the test.
        const auto slice = std::min(end, Clock::now() + std::chrono::milliseconds(20));
        std::optional<link::Received> got = socket.receive_until(slice, network_error);
        // Nothing within the slice, which is normal for a silent card; the loop's own conditions
        // decide whether to go on.
        if (!got) continue;
        // Taken before anything else is done with the datagram, so that the time is that of the
        // receive alone.
        const auto taken = Clock::now();
        // Counted for the summary but kept out of the stream, where it would pass for a burst.
        if (got->sender != c.address) {
            ++foreign;
            continue;
        }
        arrival_known = arrival_known && got->arrived.has_value();
        arrivals.push_back({got->arrived.value_or(taken), taken});
    }
    // Measured even after an interrupt, since the summary is printed in that case too.
    const Stream f = measure_stream(arrivals, c.period);
    std::printf("\nsummary%s\n", interrupted() ? " (interrupted)" : "");
    std::printf("  datagrams %zu from the card, %ld from other addresses\n", arrivals.size(), foreign);
    // With fewer than two datagrams there is no mean to divide by and no spread worth printing.
    if (!f.intervals.empty()) {
        std::printf("  period            mean %.3f ms (%.1f a second), steady %.3f ms\n", ms(f.mean),
                    1000.0 / ms(f.mean), ms(f.pace));
        std::printf("  interval          %s\n", spread(f.intervals).c_str());
        std::printf("  jitter            %s\n", spread(f.jitter).c_str());
        std::printf("  gaps              %ld, the longest %.3f ms before datagram %zu; %ld datagrams missing\n", f.gaps,
                    ms(f.longest), f.longest_at + 1, f.missing);
        // Bursts are shown only where they help to read the gaps: without arrival times they are
        // the sign of datagrams that waited for this host.
        if (!arrival_known)
            std::printf("  bursts            %ld datagrams within a quarter period of the one before\n", f.bursts);
        std::printf("  taken late        %s%s\n", spread(f.host_late).c_str(),
                    arrival_known ? " (after its arrival)" : " (no arrival times here: the intervals hold it)");
    }
    // As in the sensor test, an interrupted run gets its summary but no verdict.
    if (interrupted()) return exit_interrupted;
    const std::vector<std::string> causes = card_causes(f, arrivals.size(), c.rate, arrival_known, c.device);
    // The verdict is the list itself: card_causes() holds the criteria, so a new one belongs there
    // and not here.
    if (causes.empty()) {
        std::printf("result: pass\n");
        return exit_ok;
    }
    std::printf("result: fail\n");
    for (const std::string& cause : causes)
        std::printf("  cause: %s\n", cause.c_str());
    return exit_warnings;
}

} // namespace orvane::cli

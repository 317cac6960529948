// orvane demo: a whole cell through the library, beside the simulated
// sensor, card and gripper. One loop at 1 kHz reads the sensor and writes
// the card; the card is read in a thread of its own (its read waits up to
// 1000 ms) and the gripper is polled in another (its read waits up to 1 ms,
// which would cost the loop its pace).
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "can_library.h"
#include "host.h"
#include "platform/processes.h"
#include "sim_addresses.h"

namespace orvane::cli {

// The defaults quoted in this text are also held in Options, and the one for --seconds a third
// time in parse, so a changed default has to be changed in each place.
const char* const demo_usage =
    "usage: orvane demo [--seconds S] [--sensor ADDRESS] [--card ADDRESS] [--net N] [--sims-running]\n"
    "\n"
    "  Starts the simulated sensor and card (orvane-sim-sensor, orvane-sim-card beside\n"
    "  this program) and drives a whole cell through the library: LVDLLStatus; initFTSensor,\n"
    "  initOlimex, initGripper; biasFTSensor; for S seconds a 1 kHz loop that calls\n"
    "  readFTSensor and writes the forces and torques to the card with writeOlimex, while\n"
    "  one thread reads the card (readOlimex) and another polls the gripper (readGripper)\n"
    "  and sends it a move and a grip; a live line; then closeOlimex, closeFTSensor,\n"
    "  closeGripper, the simulators stopped, and a summary.\n"
    "\n"
    "  The offsets written each cycle: Fx, Fy, Fz in mN, Tx, Ty, Tz in mN*m (rounded,\n"
    "  as signed 32-bit numbers) and the cycle number. The simulated card sends back the\n"
    "  offsets it last received as its Main values, so the demo checks the round trip.\n"
    "\n"
    "  The gripper is on the CAN interface library the library finds: the stand-in beside\n"
    "  this program, which attaches a simulated gripper to the net NTCANSIM_GRIPPER_NET\n"
    "  names (the demo sets it to N when it is unset). On Linux the demo starts itself\n"
    "  anew with this program's folder in LD_LIBRARY_PATH, so that libntcan.so is found.\n"
    "\n"
    "  --seconds S        how long the loop runs (default 3)\n"
    "  --sensor ADDRESS   the simulated sensor's address (default 127.0.0.2)\n"
    "  --card ADDRESS     the simulated card's address (default 127.0.0.4)\n"
    "  --net N            the gripper's CAN net (default 0)\n"
    "  --sims-running     use simulators started outside the demo (under Wine, which\n"
    "                     cannot bind 127.0.0.2, start the native orvane-sim-sensor and\n"
    "                     orvane-sim-card --rate 1000 at the addresses first)\n"
    "\n"
    "  Ctrl-C or SIGTERM ends the loop early: the devices are still closed and the simulators\n"
    "  stopped, the summary is marked (interrupted) and judges only what ran, and the demo\n"
    "  exits 130.\n"
    "\n"
    "exit codes: 0 every device worked, 1 the library is not ready, 2 cannot load the library,\n"
    "            3 a device call failed or a device did not answer, 4 the simulators could\n"
    "            not be started, 64 usage\n";

namespace {

using Clock = std::chrono::steady_clock;
using Values = std::array<std::int32_t, 7>;

// A frame counts as an acknowledgement in drive_gripper only when it carries this identifier;
// frames with other identifiers are counted but not looked into.
constexpr std::int32_t gripper_answers = 0x70C;
// Compared with the second data byte of an answer, and looked up again in judge to tell whether
// each command was acknowledged.
constexpr std::uint8_t move_code = 0xB0, grip_code = 0xB7;
// Must not be longer than the wait of readOlimex itself: read_card takes seven zeros for a
// time-out only when the read lasted at least this long, and would otherwise count the time-out as
// a datagram.
constexpr auto card_read_limit = std::chrono::milliseconds(1000);

// In a build tree the simulators and the stand-in sit beside this program;
// an installed copy keeps them apart, in folders of their own that no loader
// searches (paths relative to this program's folder).
std::string folder_holding(std::string_view file, const std::string& installed_folder)
{
    // The folder beside the program wins when both hold the file. When neither does, the answer is
    // still this program's folder, so the lack shows only later, when a simulator is started from
    // it.
    const std::string beside = program_folder();
    if (file_exists(in_folder(beside, file))) return beside;
    const std::string installed = in_folder(beside, installed_folder);
    return file_exists(in_folder(installed, file)) ? installed : beside;
}

// The values here hold when an option is not given. parse replaces both addresses with their
// dotted form, so the library and the simulators are given the same text.
struct Options {
    double seconds = 3;
    std::string sensor = sim_addresses::sensor_address, card = sim_addresses::card_address;
    std::int32_t net = 0;
    bool sims_running = false;
};

// Clock is the steady clock, so a change of the system's time during a run does not bend the
// result.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Turns a force or torque into whole thousandths, rounding halves away from zero: 1.2346 gives
// 1235 and -1.2346 gives -1235. The clamp comes before the cast because converting a double
// outside the 32-bit range is undefined; 3000000.0 therefore gives 2147483647.
std::int32_t milli(double value)
{
    const double m = std::round(value * 1000.0);
    return static_cast<std::int32_t>(std::clamp(m, -2147483648.0, 2147483647.0));
}

// True means success, so a caller can keep the result as its flag. Nothing is printed on success;
// the caller prints its own line then.
bool report(const char* call, const OrvaneErrorRecord& error)
{
    if (!failed(error)) return true;
    std::fprintf(stderr, "orvane: %s failed, %s\n", call, describe(error).c_str());
    return false;
}

// Used by the main thread alone, from init to close, and so without a lock. One error record
// serves the init, the bias, the reads and the close, each overwriting what the one before left.
// Each read ends up in exactly one of answered, timeouts and errors.
struct Sensor {
    OrvaneSensorConnectionData connection{};
    OrvaneErrorRecord error{};
    OrvaneTextArrayHandle header = nullptr;
    Latencies latencies;
    long reads = 0, answered = 0, timeouts = 0, errors = 0;
    std::string last_error;

    ~Sensor()
    {
        orvane_release_text_array(&header);
        orvane_release_error(&error);
    }
};

// What the card's reader has seen; the 1 kHz loop writes, the reader reads.
struct Card {
    OrvaneCardConnectionData connection{};
    OrvaneErrorRecord error{}; // init and close; the loop and the reader keep records of their own
    // Guards the counts, values and texts below while the reader runs. The connection is not under
    // it: the reader, the loop and the closing thread pass it to the library without holding the
    // lock.
    std::mutex mutex;
    long datagrams = 0, timeouts = 0, read_errors = 0;
    // The values of the newest datagram, replaced whole by each one, so card_echoed compares
    // against the latest state and not a history.
    Values main{};
    std::string last_read_error;
    long written = 0, write_errors = 0;
    // Set together with `written` and only after a write that succeeded, so the echo check never
    // waits for offsets that failed to go out.
    Values last_written{};
    std::string last_write_error;

    ~Card() { orvane_release_error(&error); }
};

// Filled by the poller's thread. Only the three counts are atomic, since the live line reads
// `frames` while the poller runs; the set, the texts and the two flags are plain and may be read
// only after that thread is joined.
struct Gripper {
    OrvaneGripperConnectionData connection{};
    OrvaneErrorRecord error{}; // init and close
    std::atomic<long> polls{0}, frames{0}, errors{0};
    std::set<std::uint8_t> acknowledged; // the command codes answered on 0x70C
    std::string last_error;
    std::string log;
    // Set once the command was tried, even when the call failed, so that each command is tried at
    // most once. judge reads false as never sent.
    bool moved = false, gripped = false;

    ~Gripper() { orvane_release_error(&error); }
};

// Body of the reader's thread. It reads again and again until `closing` is set, and since a read
// can wait up to a second, it is the close of the card that ends the last one promptly. The caller
// must set `closing` before it closes.
void read_card(OrvaneLibrary& lib, Card& card, const std::atomic<bool>& closing)
{
    OrvaneErrorRecord error{};
    while (!closing.load()) {
        Values main{}, servo{};
        std::int32_t main_count = 7, servo_count = 7;
        const auto t0 = Clock::now();
        lib.readOlimex(&card.connection, main.data(), &main_count, servo.data(), &servo_count, nullptr, &error);
        // Taken before the lock, so that a wait for the mutex is not mistaken for time spent in
        // the read.
        const auto took = Clock::now() - t0;
        // Locked only after the read has returned. Held across the read, it would stop the 1 kHz
        // loop at its own lock for as long as the card is silent.
        const std::lock_guard<std::mutex> hold(card.mutex);
        if (failed(error)) {
            // Once the close has begun, a read ends with ORVANE_ERROR_CLOSED (woken) or
            // ORVANE_ERROR_INVALID_ARGUMENT (already closed).
            if (closing.load()) break;
            ++card.read_errors;
            card.last_read_error = describe(error);
            continue;
        }
        // A time-out is no error: seven zeros each after the whole wait.
        if (took >= card_read_limit && main == Values{} && servo == Values{}) {
            // Both the zeros and the full wait are needed: a datagram of zeros that arrives after
            // 3 ms is real data and goes on to be counted as a datagram.
            ++card.timeouts;
            continue;
        }
        ++card.datagrams;
        card.main = main;
    }
    orvane_release_error(&error);
}

// Polls the gripper and sends it a move, then a grip, at the given times.
void drive_gripper(OrvaneLibrary& lib, Gripper& gripper, Clock::time_point move_at, Clock::time_point grip_at,
                   const std::atomic<bool>& stopping)
{
    OrvaneErrorRecord error{};
    // Handed to each read and copied out once, after the last one. It starts as zeros, so it reads
    // as an empty text if no read writes to it.
    std::vector<char> log(4096);
    // The text is taken from the record before the record is released, as describe needs it. Only
    // the last failure's text is kept, while the count covers all of them.
    const auto note_error = [&](const char* call) {
        ++gripper.errors;
        gripper.last_error = std::string(call) + ": " + describe(error);
        orvane_release_error(&error);
    };
    // Empty until the first turn that sees the stop; the 200 ms of grace below are counted from
    // that turn.
    std::optional<Clock::time_point> stopped_at;
    for (;;) {
        const auto now = Clock::now();
        if (stopping.load()) {
            // A command sent just before the stop still gets its answer's time.
            if (!stopped_at) stopped_at = now;
            // True while a command that was tried has no answer yet. A command never tried is not
            // waited for, so a stop before the move ends the thread at once.
            const bool awaited = (gripper.moved && !gripper.acknowledged.contains(move_code)) ||
                                 (gripper.gripped && !gripper.acknowledged.contains(grip_code));
            // The limit keeps a silent gripper from holding up the join in run_cell. A grip sent 5
            // ms before the stop is polled for until B7 arrives or 200 ms have passed, whichever
            // is first.
            if (!awaited || now - *stopped_at >= std::chrono::milliseconds(200)) break;
        }
        // The test of `stopping` matters during the grace period: a command that falls due then
        // must not be sent, or its answer would be awaited in turn. If this thread runs late and
        // both times have passed, the move still goes out before the grip in the same turn.
        if (!gripper.moved && now >= move_at && !stopping.load()) {
            lib.movposGripper(&gripper.connection, 50.0f, 40.0f, 328.0f, 5000.0f, 1.4f, nullptr, &error);
            if (failed(error)) note_error("movposGripper");
            gripper.moved = true;
        }
        if (!gripper.gripped && now >= grip_at && !stopping.load()) {
            lib.gripGripper(&gripper.connection, 0.5f, 8.2f, nullptr, &error);
            if (failed(error)) note_error("gripGripper");
            gripper.gripped = true;
        }
        // Cleared for each poll, so that a frame is not judged by bytes left from the one before.
        std::int32_t identifier = 0;
        std::uint8_t length = 0;
        std::array<std::uint8_t, 8> data{};
        lib.readGripper(&gripper.connection, &identifier, &length, data.data(), static_cast<std::int32_t>(data.size()),
                        log.data(), static_cast<std::int32_t>(log.size()), nullptr, &error);
        ++gripper.polls;
        // A failed read is counted as a poll and an error but not as a frame, and what it left in
        // the buffers is not looked at.
        if (failed(error)) {
            note_error("readGripper");
            continue;
        }
        // What a read gives when nothing came within its 1 ms.
        const bool nothing =
            identifier == 0 && length == 8 && data == std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8};
        if (nothing) continue;
        ++gripper.frames;
        // The length is tested first because the command code is the second byte. A frame on 0x70C
        // whose second byte is 0xB0 marks the move as acknowledged; the same code arriving again
        // changes nothing, as this is a set.
        if (identifier == gripper_answers && length >= 2) gripper.acknowledged.insert(data[1]);
    }
    // Copies up to the first zero byte, and only here, at the end. The main thread reads it after
    // the join.
    gripper.log = log.data();
    orvane_release_error(&error);
}

// `cycles` counts the turns completed, which an interrupt can leave below the number planned.
// drive_cell takes zero to mean that there is nothing to judge.
struct Loop {
    long cycles = 0;
    double seconds = 0;
};

// The cell's own loop at 1 kHz: one sensor read and, with its forces, one card write per cycle.
Loop run_loop(OrvaneLibrary& lib, Sensor& sensor, Card& card, const Gripper& gripper, double seconds)
{
    const auto period = std::chrono::microseconds(1000);
    // 3 s make 3000 cycles, and a fraction of a cycle is cut off. The least that parse lets
    // through, 0.01 s, makes about 10.
    const auto cycles = static_cast<long>(seconds * 1000.0);
    LiveLine live;
    // Index of the first latency that belongs to the current half second, so the live line can
    // show recent figures out of the one growing list.
    std::size_t window_start = 0;
    auto window_time = Clock::now();
    // Kept apart from sensor.error so that the outcome of a write cannot cover that of the read in
    // the same cycle.
    OrvaneErrorRecord write_error{};
    const auto start = Clock::now();
    long i = 0;
    for (; i < cycles && !interrupted(); ++i) {
        // Each cycle is due at a fixed time from the start, cycle 2500 at 2.5 s, so small delays
        // do not add up as they would with a sleep of 1 ms per turn. After a late cycle the next
        // ones follow without a pause until the loop has caught up.
        sleep_until(start + i * period);
        // Asked again because the interrupt may come during the sleep. Leaving here does not count
        // the cycle, as its read has not been made.
        if (interrupted()) break;
        std::array<double, 3> forces{}, torques{};
        std::int32_t forces_count = 3, torques_count = 3;
        const auto t0 = Clock::now();
        lib.readFTSensor(&sensor.connection, &sensor.header, forces.data(), &forces_count, torques.data(),
                         &torques_count, nullptr, &sensor.error);
        // Added before the outcome is known, so reads that time out or fail are in the percentiles
        // too, and the number of latencies equals the number of reads.
        sensor.latencies.add(Clock::now() - t0);
        ++sensor.reads;
        if (!failed(sensor.error)) {
            ++sensor.answered;
            // The seventh value starts at 1 and grows with each cycle. It makes every set of
            // offsets different even when the forces stand still, so an echo of an older write
            // cannot pass for the last one.
            const Values offsets{milli(forces[0]),
                                 milli(forces[1]),
                                 milli(forces[2]),
                                 milli(torques[0]),
                                 milli(torques[1]),
                                 milli(torques[2]),
                                 static_cast<std::int32_t>(i + 1)};
            // Called without the lock, so the reader can store a datagram while the write is under
            // way. The lock is taken afterwards, just for the counts.
            lib.writeOlimex(&card.connection, offsets.data(), static_cast<std::int32_t>(offsets.size()), nullptr,
                            &write_error);
            const std::lock_guard<std::mutex> hold(card.mutex);
            if (failed(write_error)) {
                ++card.write_errors;
                card.last_write_error = describe(write_error);
            } else {
                ++card.written;
                card.last_written = offsets;
            }
        } else if (code_of(sensor.error) == ORVANE_ERROR_TIMEOUT) {
            // Kept apart from errors because judge forgives time-outs as long as some read was
            // answered, but not errors.
            ++sensor.timeouts;
        } else {
            ++sensor.errors;
            sensor.last_error = describe(sensor.error);
        }

        const auto now = Clock::now();
        const double window_s = std::chrono::duration<double>(now - window_time).count();
        // Most cycles end here: at 1 kHz the line is redrawn about once in 500 cycles, which keeps
        // the printing from costing the loop its pace.
        if (window_s < 0.5) continue;
        long datagrams = 0, written = 0;
        {
            // The two counts are copied out and the lock dropped before the text is built and
            // shown, so the reader does not wait for the terminal.
            const std::lock_guard<std::mutex> hold(card.mutex);
            datagrams = card.datagrams;
            written = card.written;
        }
        char line[200];
        // The rate and the percentiles cover only the current window, while the time-outs and the
        // card and gripper counts are totals since the start. With 500 reads in a window of 0.5 s
        // the rate shows as 1000.0/s.
        std::snprintf(line, sizeof line,
                      "%5.1f s  sensor %7.1f/s  time-outs %ld  p50 %.3f ms  p99 %.3f ms  card in %ld out %ld  "
                      "gripper frames %ld",
                      std::chrono::duration<double>(now - start).count(),
                      static_cast<double>(sensor.latencies.size() - window_start) / window_s, sensor.timeouts,
                      sensor.latencies.percentile_ms(50, window_start),
                      sensor.latencies.percentile_ms(99, window_start), datagrams, written, gripper.frames.load());
        live.show(line);
        window_start = sensor.latencies.size();
        window_time = now;
    }
    live.finish();
    orvane_release_error(&write_error);
    // `i` is the number of completed cycles on either way out of the loop.
    return {i, seconds_since(start)};
}

// The set is sorted, so the text runs in rising order whatever order the answers came in: B7
// received before B0 still gives "B0 B7".
std::string codes_text(const std::set<std::uint8_t>& codes)
{
    std::string text;
    for (const std::uint8_t c : codes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%s%02X", text.empty() ? "" : " ", static_cast<unsigned>(c));
        text += hex;
    }
    return text.empty() ? "none" : text;
}

// Waits until the card's Main values echo the offsets last written.
bool card_echoed(Card& card)
{
    // The last offsets need time to reach the card and come back, hence the retries for up to half
    // a second. The reader's thread must still be running, as it alone updates card.main.
    const auto until = Clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        {
            const std::lock_guard<std::mutex> hold(card.mutex);
            // The test of `written` is needed because both arrays start as zeros: with nothing
            // written and nothing received they would be equal and pass for an echo.
            if (card.written > 0 && card.main == card.last_written) return true;
        }
        if (Clock::now() >= until) return false;
        // Slept outside the lock's scope, so the reader can store the datagram that is being
        // waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// One line of the summary in fixed columns. An empty `device` marks a further line about the
// device named above it.
void row(const char* device, const char* what, const std::string& value)
{
    std::printf("  %-8s %-32s %s\n", device, what, value.c_str());
}

std::string count_text(long n)
{
    return std::to_string(n);
}

// Prints at most six lines, which are the newest ones since the log has the newest first.
void print_message_log(const std::string& log)
{
    std::size_t at = 0;
    int lines = 0;
    while (at < log.size() && lines < 6) {
        // When no line break follows, find gives npos and the minimum turns it into the end of the
        // text, so a last line without a break is printed too.
        const std::size_t end = std::min(log.find("\r\n", at), log.size());
        std::printf("  %s\n", log.substr(at, end - at).c_str());
        // Steps over the two characters of the break. For "ab\r\ncd" the positions are 0, 4 and 8;
        // 8 lies beyond the size of 6, and that ends the loop.
        at = end + 2;
        ++lines;
    }
}

struct Outcome {
    bool sensor = false, card = false, gripper = false, closed = true;
};

// Which devices their inits opened.
struct Opened {
    bool sensor = false, card = false, gripper = false;
};

// The three inits and the bias, each printed as it succeeds.
Opened open_devices(OrvaneLibrary& lib, const Options& options, Sensor& sensor, Card& card, Gripper& gripper)
{
    // A failed init does not stop the ones after it, so a single run reports every device that
    // cannot be opened. The flags tell the closing code which connections exist.
    Opened opened;
    lib.initFTSensor(options.sensor.c_str(), &sensor.connection, nullptr, &sensor.error);
    opened.sensor = report("initFTSensor", sensor.error);
    if (opened.sensor)
        std::printf("initFTSensor  %s: connection %" PRIu32 ", port %u\n", options.sensor.c_str(),
                    sensor.connection.connection_id, static_cast<unsigned>(sensor.connection.port));
    lib.initOlimex(options.card.c_str(), &card.connection, nullptr, &card.error);
    opened.card = report("initOlimex", card.error);
    if (opened.card)
        std::printf("initOlimex    %s: connection %" PRIu32 ", local port %u, card port %u\n", options.card.c_str(),
                    card.connection.connection_id, static_cast<unsigned>(card.connection.port_read),
                    static_cast<unsigned>(card.connection.port_send));
    lib.initGripper(options.net, &gripper.connection, nullptr, &gripper.error);
    opened.gripper = report("initGripper", gripper.error);
    if (opened.gripper) {
        std::printf("initGripper   net %d: channel %d, sends on 0x%X, answers on 0x%X\n", static_cast<int>(options.net),
                    static_cast<int>(gripper.connection.can_handle), static_cast<unsigned>(gripper.connection.send_id),
                    static_cast<unsigned>(gripper.connection.receive_id));
    }
    if (opened.sensor) {
        // A failed bias stays in sensor.error, where drive_cell looks before it starts the loop.
        // opened.sensor remains true, because the connection is open and still has to be closed.
        lib.biasFTSensor(&sensor.connection, nullptr, &sensor.error);
        if (report("biasFTSensor", sensor.error)) std::printf("biasFTSensor  done\n");
    }
    return opened;
}

// The loop with the card's reader and the gripper's poller beside it; the
// card is closed at the end, from this thread, which ends the read that
// waits in the reader. `echoed`: whether the card's Main values echoed the
// offsets last written.
Loop run_cell(OrvaneLibrary& lib, const Options& options, Sensor& sensor, Card& card, Gripper& gripper, bool& echoed)
{
    std::printf("\n1 kHz loop for %.1f s: readFTSensor, writeOlimex with the forces; readOlimex and "
                "readGripper in threads of their own; a move, then a grip\n",
                options.seconds);
    // The threads hold references to these flags and to the devices, so both must be joined before
    // this function returns.
    std::atomic<bool> closing{false}, stopping{false};
    std::thread reader(read_card, std::ref(lib), std::ref(card), std::cref(closing));
    const auto loop_start = Clock::now();
    // Turns a share of the run into a point in time. For a run of 3 s, the 0.2 and 0.6 below put
    // the move at 0.6 s and the grip at 1.8 s, which leaves time for both answers before the end.
    const auto at = [&](double share) {
        return loop_start +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.seconds * share));
    };
    std::thread poller(drive_gripper, std::ref(lib), std::ref(gripper), at(0.2), at(0.6), std::cref(stopping));
    const Loop loop = run_loop(lib, sensor, card, gripper, options.seconds);
    stopping = true;
    // After the join the gripper's plain fields can be read here without a lock.
    poller.join();
    // Must come before the close, since it depends on datagrams that the reader is still
    // receiving.
    echoed = card_echoed(card);
    // Set before the close so that the reader takes the failure of its woken read for the end. The
    // other way round, that failure could be counted as a read error and judge would fail a card
    // that worked.
    closing = true;
    // The result stays in card.error and is reported later by close_devices, so nothing else may
    // use that record in between.
    lib.closeOlimex(&card.connection, nullptr, &card.error);
    reader.join();
    return loop;
}

// Reports the card's close (done already) and closes the sensor and the
// gripper; true when every close that ran succeeded.
bool close_devices(OrvaneLibrary& lib, const Opened& opened, Sensor& sensor, Card& card, Gripper& gripper)
{
    bool closed = true;
    // report stands to the left of && so that it runs, and prints, even when an earlier close has
    // already failed.
    if (opened.card) closed = report("closeOlimex", card.error) && closed;
    if (opened.sensor) {
        lib.closeFTSensor(&sensor.connection, nullptr, &sensor.error);
        closed = report("closeFTSensor", sensor.error) && closed;
    }
    if (opened.gripper) {
        lib.closeGripper(&gripper.connection, nullptr, &gripper.error);
        closed = report("closeGripper", gripper.error) && closed;
    }
    return closed;
}

// Whether each device worked. After an interrupt (`cut`) only what ran is
// judged: a command never sent owes no answer.
Outcome judge(const Sensor& sensor, const Card& card, const Gripper& gripper, bool echoed, bool cut, bool closed)
{
    Outcome outcome;
    outcome.closed = closed;
    // Time-outs alone do not fail the sensor, but one error does, and so does a run in which no
    // read was answered.
    outcome.sensor = sensor.answered > 0 && sensor.errors == 0;
    // An interrupt excuses a missing echo only if nothing was written. At least one datagram is
    // asked for in either case.
    outcome.card =
        (echoed || (cut && card.written == 0)) && card.datagrams > 0 && card.read_errors == 0 && card.write_errors == 0;
    // With a run of 3 s cut at 1 s, the move went out at 0.6 s and still needs its B0, while the
    // grip planned for 1.8 s was never sent and passes without B7.
    const bool move_ok = gripper.acknowledged.contains(move_code) || (cut && !gripper.moved);
    const bool grip_ok = gripper.acknowledged.contains(grip_code) || (cut && !gripper.gripped);
    outcome.gripper = move_ok && grip_ok && gripper.errors == 0;
    return outcome;
}

// The acknowledgements of the summary, with what an interrupt cut short.
std::string acknowledged_text(const Gripper& gripper, bool cut)
{
    const bool acknowledged = gripper.acknowledged.contains(move_code) && gripper.acknowledged.contains(grip_code);
    std::string sent_note = acknowledged ? " (move B0 and grip B7 seen)" : "";
    // This note and the next replace the first one and exclude each other, as one needs `moved` to
    // be false and the other true.
    if (cut && !gripper.moved) sent_note = " (interrupted before the move)";
    if (cut && gripper.moved && !gripper.gripped) sent_note = " (interrupted before the grip)";
    return codes_text(gripper.acknowledged) + sent_note;
}

// Called after both threads have ended and the closes have run. `card` is not const because its
// mutex is locked to read the counts.
void print_summary(const Sensor& sensor, Card& card, const Gripper& gripper, const Loop& loop, bool echoed, bool cut,
                   Clock::time_point started)
{
    const Latencies& l = sensor.latencies;
    char latency[160];
    std::snprintf(latency, sizeof latency, "p50 %.3f  p90 %.3f  p99 %.3f  max %.3f ms", l.percentile_ms(50),
                  l.percentile_ms(90), l.percentile_ms(99), l.percentile_ms(100));
    char rate[80];
    // The lower bound on the time keeps the division defined if the loop took no measurable time.
    std::snprintf(rate, sizeof rate, "%ld in %.2f s (%.1f/s)", sensor.reads, loop.seconds,
                  static_cast<double>(sensor.reads) / std::max(loop.seconds, 1e-9));

    std::printf("\nsummary%s\n", interrupted() ? " (interrupted)" : "");
    row("sensor", "reads", rate);
    row("", "answered / time-outs / errors",
        count_text(sensor.answered) + " / " + count_text(sensor.timeouts) + " / " + count_text(sensor.errors));
    row("", "latency of readFTSensor", latency);
    {
        const std::lock_guard<std::mutex> hold(card.mutex);
        row("card", "datagrams read",
            count_text(card.datagrams) + " (time-outs " + count_text(card.timeouts) + ", errors " +
                count_text(card.read_errors) + ")");
        row("", "offsets written", count_text(card.written) + " (errors " + count_text(card.write_errors) + ")");
        row("", "Main echoed the last offsets", (echoed ? "yes: " : "no: ") + values_text(card.main));
    }
    row("gripper", "frames received",
        count_text(gripper.frames.load()) + " in " + count_text(gripper.polls.load()) + " polls (errors " +
            count_text(gripper.errors.load()) + ")");
    row("", "acknowledged commands", acknowledged_text(gripper, cut));
    char total[40];
    std::snprintf(total, sizeof total, "%.2f s", seconds_since(started));
    row("total", "time, inits to closes", total);
}

// Shows the latest text of each kind only; the summary has the counts. An empty text means that no
// such error occurred.
void print_last_errors(const Sensor& sensor, const Card& card, const Gripper& gripper)
{
    if (!sensor.last_error.empty())
        std::fprintf(stderr, "orvane: last sensor read error, %s\n", sensor.last_error.c_str());
    if (!card.last_read_error.empty())
        std::fprintf(stderr, "orvane: last card read error, %s\n", card.last_read_error.c_str());
    if (!card.last_write_error.empty())
        std::fprintf(stderr, "orvane: last card write error, %s\n", card.last_write_error.c_str());
    if (!gripper.last_error.empty())
        std::fprintf(stderr, "orvane: last gripper error, %s\n", gripper.last_error.c_str());
}

// After an interrupt the gripper's line speaks of the commands it was sent, since the grip, or
// both commands, may never have gone out.
void print_failures(const Options& options, const Outcome& outcome, bool cut)
{
    if (!outcome.sensor)
        std::fprintf(stderr, "orvane: the sensor at %s did not work (no read answered, or errors)\n",
                     options.sensor.c_str());
    if (!outcome.card)
        std::fprintf(stderr,
                     "orvane: the card at %s did not work (no datagram, errors, or its Main values did not "
                     "echo the offsets)\n",
                     options.card.c_str());
    if (!outcome.gripper)
        std::fprintf(stderr, "orvane: the gripper on net %d did not acknowledge %s\n", static_cast<int>(options.net),
                     cut ? "the commands it was sent" : "the move and the grip");
}

// The last line and the exit code.
int verdict(const Outcome& outcome, bool cut)
{
    // A close that failed spoils the verdict even if each device worked during the loop.
    const bool worked = outcome.sensor && outcome.card && outcome.gripper && outcome.closed;
    if (cut) {
        std::printf("\ninterrupted: %s\n", worked ? "every device worked as far as it ran" : "not every device worked");
        // An interrupt decides the exit code whatever the devices did; only the printed line tells
        // how they fared.
        return exit_interrupted;
    }
    std::printf("\n%s\n", worked ? "every device worked" : "not every device worked");
    return worked ? exit_ok : exit_device_error;
}

int drive_cell(OrvaneLibrary& lib, const Options& options)
{
    // Taken before the inits, so the total in the summary is longer than the loop's own time.
    const auto started = Clock::now();
    // The three live in this function, so their error records and the sensor's header are released
    // when it returns, while the library is still loaded.
    Sensor sensor;
    Card card;
    Gripper gripper;
    const Opened opened = open_devices(lib, options, sensor, card, gripper);

    Loop loop{};
    bool echoed = false;
    // The cell runs only with all three devices open and the bias done. sensor.error holds the
    // bias's result at this point, as that was the last call to use it.
    if (opened.sensor && opened.card && opened.gripper && !failed(sensor.error))
        loop = run_cell(lib, options, sensor, card, gripper, echoed);
    else if (opened.card)
        lib.closeOlimex(&card.connection, nullptr, &card.error);
    const bool closed = close_devices(lib, opened, sensor, card, gripper);
    // Without a completed cycle there is nothing to sum up, and the failures were printed as they
    // happened. The devices have been closed by now.
    if (loop.cycles == 0) return interrupted() ? exit_interrupted : exit_device_error;
    if (closed) std::printf("closeOlimex, closeFTSensor, closeGripper: done\n");

    // Asked once, after the closes, so that the judgement, the notes about missing commands and
    // the exit code rest on the same answer.
    const bool cut = interrupted();
    const Outcome outcome = judge(sensor, card, gripper, echoed, cut, closed);
    if (!gripper.log.empty()) {
        std::printf("\nmessage log (newest first, as readGripper left it):\n");
        print_message_log(gripper.log);
    }
    print_summary(sensor, card, gripper, loop, echoed, cut, started);
    print_last_errors(sensor, card, gripper);
    print_failures(options, outcome, cut);
    return verdict(outcome, cut);
}

// On bad input the result is empty and `why` holds the reason, which demo_command passes on as a
// usage error.
std::optional<Options> parse(const Arguments& args, std::string& why)
{
    Options o;
    const OptionSet options{{"--seconds", "--sensor", "--card", "--net"}, {"--sims-running"}, 1};
    why = args.problem(options);
    if (!why.empty()) return std::nullopt;
    if (!args.verb(options).empty()) {
        why = "demo takes no verb: " + std::string(args.verb(options));
        return std::nullopt;
    }
    const std::string seconds = args.value("--seconds", "3");
    char* end = nullptr;
    o.seconds = std::strtod(seconds.c_str(), &end);
    // The first test refuses trailing text such as "3s". An empty value reads as 0 and fails the
    // range. The range is written as a negated "inside" because comparisons with NaN are false, so
    // "nan" is refused as well.
    if (*end != '\0' || !(o.seconds >= 0.01 && o.seconds <= 3600)) {
        why = "--seconds takes a number from 0.01 to 3600";
        return std::nullopt;
    }
    const std::optional<long> net = args.number("--net", 0);
    // An empty `net` is tested before it is read.
    if (!net || *net < 0 || *net > 255) {
        why = "--net takes a net number from 0 to 255";
        return std::nullopt;
    }
    o.net = static_cast<std::int32_t>(*net);
    const std::optional<TypedAddress> sensor = resolve_typed("--sensor", args.value("--sensor", o.sensor), why);
    if (!sensor) return std::nullopt;
    const std::optional<TypedAddress> card = resolve_typed("--card", args.value("--card", o.card), why);
    if (!card) return std::nullopt;
    // The address in its dotted form, used from here on for the inits, the simulators and the
    // messages alike.
    o.sensor = sensor->dotted;
    o.card = card->dotted;
    o.sims_running = args.flag("--sims-running");
    return o;
}

// A simulator that cannot start most often finds its address taken by one
// that runs already.
void simulator_failed(const std::string& why)
{
    std::fprintf(stderr, "orvane: %s\n", why.c_str());
    std::fprintf(stderr, "orvane: if simulators run already at these addresses (another demo, or started by hand), "
                         "pass --sims-running to use them\n");
}

// With the library loaded: its readiness, the simulators, the cell.
int run_loaded(OrvaneLibrary& lib, const Options& options, const std::string& folder)
{
    char text[128] = "";
    const std::int32_t ready = lib.LVDLLStatus(text, sizeof text, nullptr);
    std::printf("LVDLLStatus   %d: %s\n", static_cast<int>(ready), text);
    // Left before any simulator is started, so there is nothing to stop on this way out.
    if (ready != 0) return exit_not_ready;

    // Done before the simulators start, so that an interrupt while they come up is noticed at the
    // check further down and the function returns in the ordinary way.
    catch_interrupts();
    // A lifetime, so that no simulator outlives a demo that is killed outright.
    const std::string lifetime = std::to_string(static_cast<long>(options.seconds) + 120);
    // They stop their simulators when they go out of scope, on each return below. As they outlive
    // drive_cell, the simulators still answer while the devices are being closed.
    ChildProcess sensor_sim, card_sim;
    std::string why;
    if (!options.sims_running) {
        const auto ready_within = std::chrono::milliseconds(10000);
        const std::string sensor_program = in_folder(folder, program_name("orvane-sim-sensor"));
        const std::string card_program = in_folder(folder, program_name("orvane-sim-card"));
        if (!sensor_sim.start(sensor_program, {"--address", options.sensor, "--lifetime", lifetime}, ready_within,
                              why)) {
            simulator_failed(why);
            return exit_no_simulators;
        }
        std::printf("simulated sensor: %s on %s (process %ld)\n", sensor_program.c_str(), options.sensor.c_str(),
                    sensor_sim.id());
        // Shows the line at once when the output is buffered, since the start of the second
        // simulator may take up to 10 s.
        std::fflush(stdout);
        if (!card_sim.start(card_program,
                            {"--address", options.card, "--rate", std::to_string(sim_addresses::card_demo_rate),
                             "--lifetime", lifetime},
                            ready_within, why)) {
            simulator_failed(why);
            return exit_no_simulators; // the sensor's simulator is stopped on the way out
        }
        std::printf("simulated card:   %s on %s, %d datagrams/s (process %ld)\n", card_program.c_str(),
                    options.card.c_str(), sim_addresses::card_demo_rate, card_sim.id());
    } else {
        std::printf("simulators started outside: sensor on %s, card on %s\n", options.sensor.c_str(),
                    options.card.c_str());
    }
    if (interrupted()) return exit_interrupted; // the simulators are stopped on the way out
    // It needs a name: an unnamed object would be gone at the end of this line, and it has to last
    // for the whole of drive_cell.
    const FineTimer fine_timer;
    return drive_cell(lib, options);
}

} // namespace

// The order matters here: the options are checked first, the CAN library is chosen next, then the
// environment is set, and only then is the library loaded, run and unloaded.
int demo_command(const char* library, const Arguments& args, char** argv)
{
    std::string why;
    const std::optional<Options> options = parse(args, why);
    if (!options) return usage_error("demo", why);
    if (!options->sims_running && !can_start_simulators()) {
        std::fprintf(stderr, "orvane: under Wine the simulators cannot bind their addresses; start the native "
                             "orvane-sim-sensor and orvane-sim-card --rate 1000 and pass --sims-running\n");
        return exit_no_simulators;
    }
    // Before NTCANSIM_GRIPPER_NET is set: on Linux this may run the demo anew.
    const std::optional<CanLibrary> can_library = choose_can_library("", CanPreference::stand_in_first, "", argv, why);
    if (!can_library) {
        std::fprintf(stderr, "orvane: %s\n", why.c_str());
        return exit_cannot_load;
    }
    std::printf("%s\n", can_library_line(*can_library).c_str());
    // Sets the variable only when it is unset, so a value from the environment wins even if it
    // differs from --net. The line printed next shows the value in force and where it came from.
    const bool net_set = set_environment_default("NTCANSIM_GRIPPER_NET", std::to_string(options->net));
    std::printf("simulated gripper: NTCANSIM_GRIPPER_NET=%s%s\n", std::getenv("NTCANSIM_GRIPPER_NET"),
                net_set ? " (set by the demo)" : " (from the environment)");

    OrvaneLibrary lib{};
    char load_why[512] = "";
    if (orvane_load(&lib, library, load_why, sizeof load_why) != 0) {
        return cannot_load(library, load_why, "");
    }
    // The result is kept so that the unload comes after run_loaded has returned, when the devices
    // are closed and the records that belong to the library are released.
    const int result =
        run_loaded(lib, *options, folder_holding(program_name("orvane-sim-sensor"), ORVANE_INSTALLED_SIMULATORS));
    orvane_unload(&lib);
    return result;
}

} // namespace orvane::cli

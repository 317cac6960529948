// orvane gripper: move, grip, send raw frames to, or watch a gripper on a CAN net.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bus_monitor.h"
#include "bus_replay.h"
#include "can_library.h"
#include "host.h"
#include "platform/processes.h"

namespace orvane::cli {

#define ORVANE_GRIPPER_COMMON                                                                                          \
    "\n"                                                                                                               \
    "  --net N             the CAN net (default 0)\n"                                                                  \
    "  --can-library PATH  the CAN interface library (default: the one the system's search finds,\n"                   \
    "                      else the stand-in beside this program or in an installed copy's\n"                          \
    "                      stand-in folder); the line naming the one loaded says which\n"

#define ORVANE_GRIPPER_EXITS                                                                                           \
    "\n"                                                                                                               \
    "exit codes: 0 done, 2 cannot load the library or the CAN interface library, 3 a device\n"                         \
    "call failed or the gripper did not acknowledge a command, 64 usage, 130 interrupted\n"

#define ORVANE_GRIPPER_CLOSE                                                                                           \
    "\n"                                                                                                               \
    "  The close is closeGripper: it sends the stop message (01 90), waits 500 ms and closes the\n"                    \
    "  channel. Ctrl-C ends the wait or the hold early; the close still runs.\n"

namespace {

const char* const gripper_overview =
    "usage: orvane gripper move|grip|send|monitor|replay|session [options]\n"
    "\n"
    "  move     move to a position; the channel stays open until the motion has had time to end\n"
    "  grip     grip with a current; the channel stays open until the motion has had time to end\n"
    "  send     send one raw frame and wait for its acknowledgement\n"
    "  monitor  listen to the net passively: it sends no frame, also not when it closes\n"
    "  replay   play a candump log (monitor --record) onto the net at its recorded timing\n"
    "  session  move to 50 mm, grip, print the message log\n"
    "\n"
    "move, grip, send and session open the gripper with initGripper, which sends the\n"
    "opening messages, and close it with closeGripper, which sends the stop message.\n"
    "orvane gripper VERB --help tells each verb's options. Every verb takes\n" ORVANE_GRIPPER_COMMON
        ORVANE_GRIPPER_EXITS;

const char* const move_usage =
    "usage: orvane gripper move --position MM --velocity MM_S [--acceleration MM_S2] [--current A]\n"
    "                           [--jerk MM_S3] [--wait MS] [--hold SECONDS] [--net N]\n"
    "                           [--can-library PATH]\n"
    "\n"
    "  initGripper, movposGripper, then up to --wait MS (default 200) for the acknowledgement on\n"
    "  0x70C. Once it came, the channel stays open while the gripper moves: its whole stroke\n"
    "  (68.4 mm, as it may start at either end) at the velocity sent, plus the time to reach that\n"
    "  velocity and the jerk's time, plus 0.5 s; --hold SECONDS chooses another time. Meanwhile\n"
    "  it prints what arrives on the answer and error identifiers.\n"
    "\n"
    "  --acceleration defaults to 328, --current to 1.4, --jerk to 5000. Values outside the\n"
    "  gripper's ranges are forced into them by the library; the values sent are printed, those\n"
    "  forced marked.\n" ORVANE_GRIPPER_CLOSE ORVANE_GRIPPER_COMMON ORVANE_GRIPPER_EXITS;

const char* const grip_usage =
    "usage: orvane gripper grip --current A --velocity MM_S [--wait MS] [--hold SECONDS] [--net N]\n"
    "                           [--can-library PATH]\n"
    "\n"
    "  initGripper, gripGripper (the current's sign gives the direction: closing for a positive\n"
    "  one), then up to --wait MS (default 200) for the acknowledgement on 0x70C. Once it came,\n"
    "  the channel stays open while the gripper moves: its whole stroke (68.4 mm) at the velocity\n"
    "  sent, plus 0.5 s, or --hold SECONDS. Meanwhile it prints what arrives on the answer and\n"
    "  error identifiers.\n" ORVANE_GRIPPER_CLOSE ORVANE_GRIPPER_COMMON ORVANE_GRIPPER_EXITS;

const char* const send_usage =
    "usage: orvane gripper send HEX [--length L] [--wait MS] [--hold SECONDS] [--net N]\n"
    "                               [--can-library PATH]\n"
    "\n"
    "  initGripper, writeGripper with the bytes HEX (1 to 8, e.g. 018B) and, unless --length says\n"
    "  otherwise, their count as the data length, then up to --wait MS (default 200) for the\n"
    "  acknowledgement of its command code (the second byte) when it carries one. --hold SECONDS\n"
    "  keeps the channel open that long after it (default 0: a raw frame says nothing of how long\n"
    "  it makes the gripper move).\n" ORVANE_GRIPPER_CLOSE ORVANE_GRIPPER_COMMON ORVANE_GRIPPER_EXITS;

const char* const monitor_usage =
    "usage: orvane gripper monitor [--seconds S] [--format library|candump] [--record FILE]\n"
    "                              [--net N] [--can-library PATH]\n"
    "\n"
    "  Listens to the net for S seconds (default 10; 0: until Ctrl-C) and prints every frame on it,\n"
    "  those of other programs included, one line each. It is passive: it opens a channel of its\n"
    "  own through the CAN interface library (not initGripper), receives the identifiers 0 to\n"
    "  2046, writes nothing, and its close sends nothing either (not closeGripper), so a move or\n"
    "  grip that another program started goes on. It leaves the net's baud rate as whoever drives\n"
    "  the net set it (initGripper sets 500 kbit/s). It says so on standard error.\n"
    "\n"
    "  --format library   the library's log line (the default): '04:08:58.344   ID: 70C   Length: 3\n"
    "                     Data: 029500'\n"
    "  --format candump   candump's log line, '(1766541234.567890) orvane0 70C#029500' (UTC seconds\n"
    "                     of receipt, orvane<net>), which can-utils' log2long and canplayer read;\n"
    "                     standard output then carries these lines only, the rest goes to standard\n"
    "                     error\n"
    "  --record FILE      the frames as candump's log lines into FILE as well, for\n"
    "                     orvane gripper replay FILE (docs/simulators.md)\n" ORVANE_GRIPPER_COMMON ORVANE_GRIPPER_EXITS;

const char* const replay_usage =
    "usage: orvane gripper replay FILE [--speed X] [--net N] [--can-library PATH]\n"
    "\n"
    "  Plays the candump log FILE ('(1766541234.567890) orvane0 70C#029500' a line, as\n"
    "  orvane gripper monitor --record and candump -l write it) onto the net, as can-utils'\n"
    "  canplayer does: each frame at its recorded time after the first, divided by X (default 1;\n"
    "  2 plays twice as fast, 0 as fast as the net takes them). The frames of every interface\n"
    "  the log names go onto the one net; 11-bit data frames only (a 29-bit identifier, a\n"
    "  remote or a CAN FD frame is refused with its line). It opens a channel of its own\n"
    "  (not initGripper) and sends the log's frames and nothing else: no opening message and\n"
    "  no stop message. A real gripper on the net moves as the recorded commands say; it warns\n"
    "  of that on standard error. At the end it reports its own timing error, sent time minus\n"
    "  recorded time: p50, p99 and max. Ctrl-C ends it early.\n" ORVANE_GRIPPER_COMMON ORVANE_GRIPPER_EXITS;

const char* const session_usage =
    "usage: orvane gripper session [--wait MS] [--net N] [--can-library PATH]\n"
    "\n"
    "  initGripper; a move to 50 mm at 40 mm/s, held until it has had time to end; a grip with\n"
    "  0.5 A at 20 mm/s (closing), held likewise; a few reads, the message log; closeGripper.\n" ORVANE_GRIPPER_CLOSE
        ORVANE_GRIPPER_COMMON ORVANE_GRIPPER_EXITS;

const OptionSet gripper_options{{"--net", "--position", "--velocity", "--acceleration", "--current", "--jerk",
                                 "--length", "--data", "--seconds", "--wait", "--format", "--hold", "--can-library",
                                 "--record", "--speed"},
                                {},
                                2};
const std::vector<VerbHelp> gripper_verbs{{"move", move_usage},     {"grip", grip_usage},
                                          {"send", send_usage},     {"monitor", monitor_usage},
                                          {"replay", replay_usage}, {"session", session_usage}};
constexpr std::size_t log_capacity = 64 * 1024 + 1;
// The codes that stand in the second byte of a command's acknowledgement; acknowledged() compares
// them with data[1] of the received frames.
constexpr std::uint8_t move_code = 0xB0, grip_code = 0xB7;

// The gripper's ranges, as the library forces values into them.
struct Limit {
    // Both ends are inclusive. The table serves only the printed text: the library gets the values
    // as given and forces them itself, so a row that differs from the library's range makes the
    // output report a value that was not sent.
    const char* name;
    const char* unit;
    float lo, hi;
};
constexpr Limit position_limit{"position", "mm", -0.2f, 68.2f};
constexpr Limit velocity_limit{"velocity", "mm/s", 0.0f, 82.0f};
constexpr Limit acceleration_limit{"acceleration", "mm/s^2", 0.0f, 328.0f};
constexpr Limit current_limit{"current", "A", 0.0f, 6.5f};
constexpr Limit jerk_limit{"jerk", "mm/s^3", 0.0f, 10000.0f};
// Unlike the current of a move, this one goes below zero, because its sign gives the direction of
// the grip.
constexpr Limit grip_current_limit{"current", "A", -6.5f, 6.5f};
constexpr Limit grip_velocity_limit{"velocity", "mm/s", 0.0f, 82.0f};

// Where a move may start is unknown to the host (the library does not decode
// the gripper's answers): the whole stroke is what it may have to travel.
constexpr double stroke_mm = static_cast<double>(position_limit.hi - position_limit.lo);
constexpr auto hold_margin = std::chrono::milliseconds(500);
constexpr double longest_hold_s = 3600;
constexpr double max_speed = 1000;

// Raises to the lower end first, then cuts to the upper: with position_limit 100 becomes 68.2 and
// -5 becomes -0.2. An infinite value ends at one of the limits.
float forced(float value, const Limit& limit)
{
    return std::fmin(std::fmax(value, limit.lo), limit.hi);
}

// "position 68.2 mm (100 forced into -0.2 to 68.2)" or "position 50 mm".
std::string sent_text(float given, const Limit& limit)
{
    const float sent = forced(given, limit);
    char text[160];
    // Exact comparison of floats is right here, since forced() hands back a value inside the range
    // unchanged; any difference means that it was forced.
    if (sent == given)
        std::snprintf(text, sizeof text, "%s %g %s", limit.name, static_cast<double>(sent), limit.unit);
    else
        std::snprintf(text, sizeof text, "%s %g %s (%g forced into %g to %g)", limit.name, static_cast<double>(sent),
                      limit.unit, static_cast<double>(given), static_cast<double>(limit.lo),
                      static_cast<double>(limit.hi));
    return text;
}

struct Frame {
    std::int32_t identifier = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> data{};
};

// How long the channel stays open after an acknowledgement, and why.
struct Hold {
    std::chrono::milliseconds time{0};
    std::string why;
};

Hold chosen_hold(double seconds)
{
    char why[80];
    std::snprintf(why, sizeof why, "%g s, as --hold says", seconds);
    return {std::chrono::milliseconds(std::llround(seconds * 1000)), why};
}

// The stroke at the velocity, the time to reach the velocity and the jerk's
// time to reach the acceleration (each where it is above 0), and the margin.
Hold motion_hold(float velocity, float acceleration, float jerk)
{
    char why[200];
    if (!(velocity > 0.0f)) {
        std::snprintf(why, sizeof why, "0.5 s: at velocity 0 the gripper is not expected to move");
        return {hold_margin, why};
    }
    const double v = static_cast<double>(velocity), a = static_cast<double>(acceleration),
                 j = static_cast<double>(jerk);
    double seconds = stroke_mm / v;
    if (a > 0) seconds += v / a;
    if (a > 0 && j > 0) seconds += a / j;
    const auto time = std::chrono::milliseconds(std::llround(seconds * 1000)) + hold_margin;
    std::snprintf(why, sizeof why, "%.1f s: the whole stroke, %.1f mm, at %g mm/s%s, and 0.5 s",
                  std::chrono::duration<double>(time).count(), stroke_mm, v, a > 0 ? " with the time to reach it" : "");
    return {time, why};
}

struct Session {
    Session(OrvaneLibrary& library, std::int32_t n) : lib(library), net(n) {}
    OrvaneLibrary& lib;
    std::int32_t net;
    OrvaneGripperConnectionData connection{};
    OrvaneErrorRecord error{};
    std::vector<char> log = std::vector<char>(log_capacity);
    long frames = 0, reads = 0, error_reports = 0;
    std::string can_library;
    std::string last_error_report; // data of the last frame on the error identifier, in hex

    ~Session() { orvane_release_error(&error); }
    // A copy would hold the same error record, and both destructors would release it.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool report(const char* step)
    {
        if (!failed(error)) return true;
        std::fprintf(stderr, "orvane: %s failed, %s\n", step, describe(error).c_str());
        return false;
    }

    void print_newest_line() const
    {
        const std::string newest(log.data(), std::strcspn(log.data(), "\r\n"));
        std::printf("  %s\n", newest.c_str());
        std::fflush(stdout);
    }

    // One poll (at most 1 ms); the frame when one came.
    std::optional<Frame> read_once(bool& ok)
    {
        Frame f;
        lib.readGripper(&connection, &f.identifier, &f.length, f.data.data(), static_cast<std::int32_t>(f.data.size()),
                        log.data(), static_cast<std::int32_t>(log.size()), nullptr, &error);
        ++reads;
        ok = report("readGripper");
        if (!ok) return std::nullopt;
        // What a read gives when nothing came within its 1 ms.
        if (f.identifier == 0 && f.length == 8 && f.data == std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8})
            return std::nullopt;
        ++frames;
        if (f.identifier == connection.error_id) {
            ++error_reports;
            last_error_report = hex_text(f.data.data(), std::min<std::size_t>(f.length, 8));
        }
        return f;
    }

    [[nodiscard]] bool from_gripper(const Frame& f) const
    {
        return f.identifier == connection.receive_id || f.identifier == connection.error_id;
    }

    // Reads until the answer to `code` on the answer identifier comes, or
    // `wait` passes; then briefly on, to show what follows it.
    bool acknowledged(std::uint8_t code, std::chrono::milliseconds wait, bool print_it, bool& ok)
    {
        const auto start = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> seen;
        ok = true;
        while (!interrupted()) {
            const auto now = std::chrono::steady_clock::now();
            if (now - start >= wait || (seen && now - *seen >= std::chrono::milliseconds(20))) break;
            const std::optional<Frame> f = read_once(ok);
            if (!ok) return false;
            if (!f) continue;
            if (print_it) print_newest_line();
            if (!seen && f->identifier == connection.receive_id && f->length >= 2 && f->data[1] == code)
                seen = std::chrono::steady_clock::now();
        }
        return seen.has_value();
    }

    // Keeps the channel open for the motion, polling, and prints what the
    // gripper sends meanwhile.
    bool hold(const Hold& h)
    {
        if (h.time.count() <= 0 || interrupted()) return true;
        std::printf("holding the channel open %s (Ctrl-C ends it early)\n", h.why.c_str());
        std::fflush(stdout);
        const auto until = std::chrono::steady_clock::now() + h.time;
        bool ok = true;
        while (ok && !interrupted() && std::chrono::steady_clock::now() < until) {
            const std::optional<Frame> f = read_once(ok);
            if (f && from_gripper(*f)) print_newest_line();
        }
        return ok;
    }

    bool open()
    {
        lib.initGripper(net, &connection, nullptr, &error);
        if (!report("initGripper")) return false;
        std::printf("gripper on net %d: channel %d, sends on 0x%X, answers on 0x%X, errors on 0x%X\n",
                    static_cast<int>(net), static_cast<int>(connection.can_handle),
                    static_cast<unsigned>(connection.send_id), static_cast<unsigned>(connection.receive_id),
                    static_cast<unsigned>(connection.error_id));
        return true;
    }

    bool close()
    {
        std::printf("closeGripper: the stop message (01 90) goes out now\n");
        std::fflush(stdout);
        const auto start = std::chrono::steady_clock::now();
        lib.closeGripper(&connection, nullptr, &error);
        if (!report("closeGripper")) return false;
        std::printf("stop message sent, closed in %.0f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return true;
    }

    void no_answer(std::uint8_t code, std::chrono::milliseconds wait, bool stand_in) const
    {
        std::fprintf(stderr, "orvane: the gripper did not acknowledge command %02X on 0x%X within %lld ms\n",
                     static_cast<unsigned>(code), static_cast<unsigned>(connection.receive_id),
                     static_cast<long long>(wait.count()));
        if (!last_error_report.empty()) {
            // It is there and answering: it refused the command.
            std::fprintf(stderr, "orvane: the gripper reported an error on 0x%X: %s\n",
                         static_cast<unsigned>(connection.error_id), last_error_report.c_str());
            return;
        }
        if (stand_in)
            std::fprintf(stderr,
                         "orvane: %s is the stand-in CAN interface library: its simulated gripper is on the net "
                         "NTCANSIM_GRIPPER_NET names (%s here; this is net %d), or start one on the shared bus "
                         "with orvane-sim-gripper --net %d\n",
                         can_library.c_str(),
                         std::getenv("NTCANSIM_GRIPPER_NET") != nullptr ? std::getenv("NTCANSIM_GRIPPER_NET") : "unset",
                         static_cast<int>(net), static_cast<int>(net));
        else
            std::fprintf(stderr,
                         "orvane: is the gripper powered and on net %d, the net's cable and termination "
                         "in place, and --net the right net?\n",
                         static_cast<int>(net));
    }
};

// A missing option and an empty value both give the fallback, so a caller that needs the option
// must check for it separately. An empty result means that the text is not a number.
std::optional<float> decimal(const Arguments& args, std::string_view name, float fallback)
{
    const std::string text = args.value(name, "");
    if (text.empty()) return fallback;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    // The whole text must be used up: "50mm" stops at the first m and is refused. NaN is refused
    // because it compares equal to nothing and has no place in a range.
    if (end == nullptr || *end != '\0' || std::isnan(value)) return std::nullopt;
    return value;
}

// Appends one byte per pair of digits, "0190" giving 0x01 and 0x90. Empty text succeeds with no
// bytes, and after a failure the pairs already read stay in the vector, so the caller checks for
// both.
bool parse_hex(std::string_view text, std::vector<std::uint8_t>& bytes)
{
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair(text.substr(i, 2));
        const long value = std::strtol(pair.c_str(), &end, 16);
        // strtol takes a sign, so a pair such as "-1" would otherwise pass as a number.
        if (end == nullptr || *end != '\0' || pair[0] == '-' || pair[0] == '+') return false;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

struct Move {
    // Filled by position in braces, and all are floats: a swapped pair compiles without complaint.
    // Jerk comes before current here, as in movposGripper, but after it in the printed line.
    float position, velocity, acceleration, jerk, current;
};

// Only sends the command; true means that the library call succeeded, not that the gripper
// accepted it. command_and_wait() finds that out.
bool move(Session& s, const Move& m)
{
    std::printf("move: %s, %s, %s, %s, %s\n", sent_text(m.position, position_limit).c_str(),
                sent_text(m.velocity, velocity_limit).c_str(), sent_text(m.acceleration, acceleration_limit).c_str(),
                sent_text(m.current, current_limit).c_str(), sent_text(m.jerk, jerk_limit).c_str());
    // The values go out as given, since the library does the forcing; the line above shows what
    // that comes to.
    s.lib.movposGripper(&s.connection, m.position, m.velocity, m.acceleration, m.jerk, m.current, nullptr, &s.error);
    return s.report("movposGripper");
}

Hold move_hold(const Move& m, std::optional<double> given)
{
    if (given) return chosen_hold(*given);
    return motion_hold(forced(m.velocity, velocity_limit), forced(m.acceleration, acceleration_limit),
                       forced(m.jerk, jerk_limit));
}

bool grip(Session& s, float current, float velocity)
{
    std::printf("grip: %s, %s\n", sent_text(current, grip_current_limit).c_str(),
                sent_text(velocity, grip_velocity_limit).c_str());
    s.lib.gripGripper(&s.connection, current, velocity, nullptr, &s.error);
    return s.report("gripGripper");
}

Hold grip_hold(float velocity, std::optional<double> given)
{
    if (given) return chosen_hold(*given);
    return motion_hold(forced(velocity, grip_velocity_limit), 0.0f, 0.0f);
}

void print_log(Session& s)
{
    std::printf("message log (newest first):\n");
    // Copies up to the first zero byte, not the whole buffer.
    const std::string text = s.log.data();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        std::printf("  %s\n", text.substr(at, end - at).c_str());
        // The last line may lack a line break. Its text was printed by the substr above, which
        // takes all that is left; going on would wrap npos + 2 round to 1 and print the log again.
        if (end == std::string::npos) break;
        at = end + 2;
    }
}

// The outcome of a command: done, failed, or not acknowledged.
enum class Outcome { done, failed, unanswered };

struct Waits {
    std::chrono::milliseconds acknowledgement;
    bool stand_in;
};

Outcome command_and_wait(Session& s, bool sent, std::uint8_t code, const Waits& waits, bool print_it)
{
    if (!sent) return Outcome::failed;
    bool ok = true;
    const bool acked = s.acknowledged(code, waits.acknowledgement, print_it, ok);
    if (!ok) return Outcome::failed;
    if (acked) {
        std::printf("acknowledged: %02X\n", static_cast<unsigned>(code));
        return Outcome::done;
    }
    if (!interrupted()) s.no_answer(code, waits.acknowledgement, waits.stand_in);
    return Outcome::unanswered;
}

// A command acknowledged, then held for its motion.
Outcome command_held(Session& s, bool sent, std::uint8_t code, const Waits& waits, const Hold& hold)
{
    const Outcome outcome = command_and_wait(s, sent, code, waits, true);
    if (outcome != Outcome::done) return outcome;
    return s.hold(hold) ? Outcome::done : Outcome::failed;
}

Outcome session_steps(Session& s, const Waits& waits)
{
    bool ok = true;
    for (int i = 0; i < 50 && ok && s.read_once(ok); ++i) {} // the answers to the opening messages
    if (!ok) return Outcome::failed;
    const Move to_50{50.0f, 40.0f, 328.0f, 5000.0f, 1.4f};
    std::printf("session: a move to 50 mm at 40 mm/s\n");
    const Outcome moved = command_held(s, move(s, to_50), move_code, waits, move_hold(to_50, std::nullopt));
    if (moved != Outcome::done || interrupted()) return moved;
    std::printf("session: a grip with 0.5 A at 20 mm/s, closing\n");
    const Outcome gripped = command_held(s, grip(s, 0.5f, 20.0f), grip_code, waits, grip_hold(20.0f, std::nullopt));
    if (gripped != Outcome::done) return gripped;
    for (int i = 0; i < 5 && ok; ++i)
        s.read_once(ok);
    std::printf("%ld frames received\n", s.frames);
    print_log(s);
    return ok ? Outcome::done : Outcome::failed;
}

Outcome send_frame(Session& s, const std::vector<std::uint8_t>& data, long length, const Waits& waits, const Hold& hold)
{
    std::printf("send: %s, data length %ld\n", hex_text(data.data(), data.size()).c_str(), length);
    s.lib.writeGripper(&s.connection, static_cast<std::uint8_t>(length), data.data(),
                       static_cast<std::int32_t>(data.size()), nullptr, &s.error);
    const bool sent = s.report("writeGripper");
    // A whole command carries its code second; a fragment's code is not yet a command.
    const bool has_code = data.size() >= 2 && (data[1] < 0x84 || data[1] > 0x86);
    if (has_code) return command_held(s, sent, data[1], waits, hold);
    if (!sent) return Outcome::failed;
    bool ok = true;
    const auto until = std::chrono::steady_clock::now() + waits.acknowledgement;
    while (ok && std::chrono::steady_clock::now() < until && !interrupted())
        if (s.read_once(ok)) s.print_newest_line();
    std::printf("(no command code to wait for: %ld frames in %lld ms)\n", s.frames,
                static_cast<long long>(waits.acknowledgement.count()));
    return ok && s.hold(hold) ? Outcome::done : Outcome::failed;
}

// The options of every verb, checked before anything is opened.
struct Plan {
    std::string_view verb;
    Move move{};
    float grip_current = 0, grip_velocity = 0;
    std::vector<std::uint8_t> data;
    long length = 0;
    std::optional<double> hold;
    MonitorPlan monitor;
    ReplayPlan replay;
    std::chrono::milliseconds wait{200};
    std::string can_library;
};

// The replay's file and speed; "" or what is wrong.
std::string replay_plan(const Arguments& args, const std::vector<std::string_view>& words, ReplayPlan& replay)
{
    if (words.size() < 2 || words[1].empty()) return "gripper replay needs the FILE of a candump log";
    replay.file = std::string(words[1]);
    const std::string text = args.value("--speed", "1");
    char* end = nullptr;
    replay.speed = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(replay.speed >= 0 && replay.speed <= max_speed))
        return "--speed takes a number from 0 (as fast as possible) to 1000";
    return {};
}

// Fills `plan`; "" or what is wrong.
std::string parse(const Arguments& args, Plan& plan)
{
    const std::vector<std::string_view> words = args.words(gripper_options);
    plan.verb = words.empty() ? std::string_view{} : words.front();
    if (std::string problem = args.problem(gripper_options); !problem.empty()) return problem;
    if (plan.verb != "move" && plan.verb != "grip" && plan.verb != "send" && plan.verb != "monitor" &&
        plan.verb != "replay" && plan.verb != "session")
        return plan.verb.empty() ? "gripper: move, grip, send, monitor, replay or session?"
                                 : "gripper: unknown verb " + std::string(plan.verb);
    if (words.size() > 1 && plan.verb != "send" && plan.verb != "replay")
        return "unexpected word " + std::string(words[1]);
    const std::optional<float> position = decimal(args, "--position", 0.0f),
                               velocity = decimal(args, "--velocity", 0.0f),
                               acceleration = decimal(args, "--acceleration", 328.0f),
                               jerk = decimal(args, "--jerk", 5000.0f), current = decimal(args, "--current", 1.4f);
    if (!position || !velocity || !acceleration || !jerk || !current)
        return "--position, --velocity, --acceleration, --current and --jerk take numbers";
    plan.move = {*position, *velocity, *acceleration, *jerk, *current};
    plan.grip_current = *current;
    plan.grip_velocity = *velocity;
    const std::optional<long> net = args.number("--net", 0);
    const std::optional<long> seconds = args.number("--seconds", 10);
    const std::optional<long> wait_ms = args.number("--wait", 200);
    if (!net || *net < 0 || *net > 255) return "--net takes a net number from 0 to 255";
    if (!seconds || *seconds < 0) return "--seconds takes a whole number of 0 or more";
    if (!wait_ms || *wait_ms < 1 || *wait_ms > 60000) return "--wait takes a number of milliseconds from 1 to 60000";
    plan.wait = std::chrono::milliseconds(*wait_ms);
    plan.monitor = {static_cast<std::int32_t>(*net), *seconds, FrameFormat::library, {}};
    const std::string format = args.value("--format", "library");
    if (format != "library" && format != "candump") return "--format takes library or candump";
    if (format == "candump") plan.monitor.format = FrameFormat::candump;
    plan.monitor.record = args.value("--record", "");
    if (args.flag("--record") && plan.verb != "monitor") return "--record goes with gripper monitor";
    if (args.flag("--record") && plan.monitor.record.empty()) return "--record is empty";
    if (args.flag("--hold")) {
        const std::string text = args.value("--hold", "");
        char* end = nullptr;
        const double hold = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(hold >= 0 && hold <= longest_hold_s))
            return "--hold takes a number of seconds from 0 to 3600";
        plan.hold = hold;
    }
    if (plan.verb == "move" && (args.value("--position", "").empty() || args.value("--velocity", "").empty()))
        return "gripper move needs --position and --velocity";
    if (plan.verb == "grip" && (args.value("--current", "").empty() || args.value("--velocity", "").empty()))
        return "gripper grip needs --current and --velocity";
    if (plan.verb == "send") {
        const std::string hex = words.size() > 1 ? std::string(words[1]) : args.value("--data", "");
        const std::optional<long> length = args.number("--length", -1);
        if (hex.empty() || !parse_hex(hex, plan.data) || plan.data.size() > 8)
            return "gripper send needs 1 to 8 bytes in hex (e.g. 0190)";
        if (!length || *length > 255 || *length < -1 || (args.flag("--length") && *length < 0))
            return "--length takes a data length from 0 to 255";
        plan.length = *length < 0 ? static_cast<long>(plan.data.size()) : *length;
    }
    if (plan.verb == "replay") {
        if (std::string problem = replay_plan(args, words, plan.replay); !problem.empty()) return problem;
        plan.replay.net = plan.monitor.net;
    } else if (args.flag("--speed")) {
        return "--speed goes with gripper replay";
    }
    if (args.flag("--can-library") && args.value("--can-library", "").empty()) return "--can-library is empty";
    plan.can_library = args.value("--can-library", "");
    return {};
}

int run_session(OrvaneLibrary& lib, const Plan& plan, const CanLibrary& can_library)
{
    Session s(lib, plan.monitor.net);
    s.can_library = can_library.file;
    if (!s.open()) {
        // A failure after the channel opened leaves it open: close it.
        if (s.connection.can_handle != -1) {
            orvane_release_error(&s.error);
            s.error = {};
            s.lib.closeGripper(&s.connection, nullptr, &s.error);
        }
        return exit_device_error;
    }
    const Waits waits{plan.wait, can_library.stand_in};
    Outcome outcome = Outcome::done;
    if (plan.verb == "move")
        outcome = command_held(s, move(s, plan.move), move_code, waits, move_hold(plan.move, plan.hold));
    else if (plan.verb == "grip")
        outcome = command_held(s, grip(s, plan.grip_current, plan.grip_velocity), grip_code, waits,
                               grip_hold(plan.grip_velocity, plan.hold));
    else if (plan.verb == "send")
        outcome = send_frame(s, plan.data, plan.length, waits, plan.hold ? chosen_hold(*plan.hold) : Hold{});
    else
        outcome = session_steps(s, waits);
    orvane_release_error(&s.error); // close runs on a clear record, so that the channel closes
    s.error = {};
    const bool closed = s.close();
    if (interrupted()) {
        std::printf("summary (interrupted): %ld reads, %ld frames\n", s.reads, s.frames);
        return exit_interrupted;
    }
    return outcome == Outcome::done && closed ? exit_ok : exit_device_error;
}

} // namespace

const char* gripper_help(const Arguments& args)
{
    return help_for(args, gripper_options, gripper_verbs, gripper_overview);
}

int gripper_command(OrvaneLibrary& lib, const Arguments& args, char** argv)
{
    Plan plan;
    const std::string problem = parse(args, plan);
    if (!problem.empty()) {
        const bool known = std::any_of(gripper_verbs.begin(), gripper_verbs.end(),
                                       [&](const VerbHelp& v) { return v.verb == plan.verb; });
        return usage_error(known ? "gripper " + std::string(plan.verb) : "gripper", problem);
    }
    // The monitor and the replay bind the interface library themselves and
    // never call the library's gripper functions.
    const bool monitor = plan.verb == "monitor", replay = plan.verb == "replay";
    std::string why;
    const std::optional<CanLibrary> can_library = choose_can_library(
        plan.can_library, CanPreference::real_first, monitor || replay ? "" : module_file(lib.module), argv, why);
    if (!can_library) {
        std::fprintf(stderr, "orvane: %s\n", why.c_str());
        return exit_cannot_load;
    }
    std::fprintf(monitor && plan.monitor.format == FrameFormat::candump ? stderr : stdout, "%s\n",
                 can_library_line(*can_library).c_str());
    catch_interrupts();
    if (monitor) return monitor_bus(plan.monitor);
    if (replay) return replay_bus(plan.replay);
    return run_session(lib, plan, *can_library);
}

} // namespace orvane::cli

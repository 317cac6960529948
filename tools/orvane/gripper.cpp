// orvane gripper: move, grip, send raw frames to, or watch a gripper on a CAN net.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "platform/processes.h"

namespace orvane::cli {

const char* const gripper_usage =
    "usage: orvane gripper move --position MM --velocity MM_S [--acceleration MM_S2] [--current A] [--jerk MM_S3]\n"
    "       orvane gripper grip --current A --velocity MM_S\n"
    "       orvane gripper send HEX [--length L]\n"
    "       orvane gripper monitor [--seconds S] [--format library|candump]\n"
    "       orvane gripper session\n"
    "  each with [--net N] (the CAN net, default 0); move, grip, send and session with [--wait MS]\n"
    "\n"
    "  move     init, move to the position, wait for the gripper's acknowledgement, close\n"
    "  grip     init, grip with the current (its sign gives the direction), wait for the\n"
    "           acknowledgement, close\n"
    "  send     init, send one frame with the bytes HEX (up to 8, e.g. 0190) and, unless --length\n"
    "           says otherwise, their count as its data length; wait for the acknowledgement of\n"
    "           its command code (the second byte) when it carries one; close\n"
    "  monitor  init, poll readGripper for S seconds (default 10; 0: until Ctrl-C) and print each\n"
    "           received frame's line, close\n"
    "  session  init, move to 50 mm, grip, a few reads with the message log printed, close\n"
    "\n"
    "  --acceleration defaults to 328, --current to 1.4, --jerk to 5000. Values outside the\n"
    "  gripper's ranges are forced into them by the library; the values sent are printed, those\n"
    "  forced marked. --wait MS: how long to wait for an acknowledgement (default 200).\n"
    "  --format candump: candump's log line, '(1766541234.567890) orvane0 70C#029500' (UTC\n"
    "  seconds of receipt, orvane<net>), which canplayer reads; the default is the library's\n"
    "  log line. A close sends the stop message (01 90) and takes at least 500 ms; Ctrl-C\n"
    "  still closes.\n"
    "\n"
    "exit codes: 0 done, 2 cannot load the library, 3 a device call failed or the gripper did\n"
    "not acknowledge a command, 64 usage, 130 interrupted\n";

namespace {

const OptionSet gripper_options{{"--net", "--position", "--velocity", "--acceleration", "--current", "--jerk",
                                 "--length", "--data", "--seconds", "--wait", "--format"},
                                {},
                                2};
constexpr std::size_t log_capacity = 64 * 1024 + 1;
constexpr std::uint8_t move_code = 0xB0, grip_code = 0xB7;

// The gripper's ranges, as the library forces values into them.
struct Limit {
    const char* name;
    const char* unit;
    float lo, hi;
};
constexpr Limit position_limit{"position", "mm", -0.2f, 68.2f};
constexpr Limit velocity_limit{"velocity", "mm/s", 0.0f, 82.0f};
constexpr Limit acceleration_limit{"acceleration", "mm/s^2", 0.0f, 328.0f};
constexpr Limit current_limit{"current", "A", 0.0f, 6.5f};
constexpr Limit jerk_limit{"jerk", "mm/s^3", 0.0f, 10000.0f};
constexpr Limit grip_current_limit{"current", "A", -6.5f, 6.5f};
constexpr Limit grip_velocity_limit{"velocity", "mm/s", 0.0f, 82.0f};

float forced(float value, const Limit& limit)
{
    return std::fmin(std::fmax(value, limit.lo), limit.hi);
}

// "position 68.2 mm (100 forced into -0.2 to 68.2)" or "position 50 mm".
std::string sent_text(float given, const Limit& limit)
{
    const float sent = forced(given, limit);
    char text[160];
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
    std::chrono::system_clock::time_point at;
};

std::string hex_of(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(bytes[i]));
        text += pair;
    }
    return text;
}

// candump's log line: "(seconds.micros) interface id#data".
std::string candump_line(const Frame& f, std::int32_t net)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(f.at.time_since_epoch()).count();
    char head[80];
    const auto id = static_cast<std::uint32_t>(f.identifier);
    std::snprintf(head, sizeof head, id > 0x7FF ? "(%lld.%06lld) orvane%d %08X#" : "(%lld.%06lld) orvane%d %03X#",
                  static_cast<long long>(us / 1000000), static_cast<long long>(us % 1000000), static_cast<int>(net),
                  static_cast<unsigned>(id));
    return head + hex_of(f.data.data(), std::min<std::size_t>(f.length, 8));
}

enum class Format { library, candump };

struct Session {
    Session(OrvaneLibrary& library, std::int32_t n, Format f) : lib(library), net(n), format(f) {}
    OrvaneLibrary& lib;
    std::int32_t net;
    Format format;
    OrvaneGripperConnectionData connection{};
    OrvaneErrorRecord error{};
    std::vector<char> log = std::vector<char>(log_capacity);
    long frames = 0, reads = 0, error_reports = 0;
    std::string can_library;
    std::string last_error_report; // data of the last frame on the error identifier, in hex

    ~Session() { orvane_release_error(&error); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool report(const char* step)
    {
        if (!failed(error)) return true;
        std::fprintf(stderr, "orvane: %s failed, %s\n", step, describe(error).c_str());
        if (code_of(error) == ORVANE_ERROR_CAN_LIBRARY_MISSING)
            std::fprintf(stderr, "orvane: the CAN interface library %s was not found (%s)\n", can_interface_file,
                         can_interface_places);
        return false;
    }

    void print(const Frame& f)
    {
        if (format == Format::candump) {
            std::printf("%s\n", candump_line(f, net).c_str());
        } else {
            const std::string newest(log.data(), std::strcspn(log.data(), "\r\n"));
            std::printf("  %s\n", newest.c_str());
        }
        std::fflush(stdout);
    }

    // One poll (at most 1 ms); the frame when one came.
    std::optional<Frame> read_once(bool print_it, bool& ok)
    {
        Frame f;
        lib.readGripper(&connection, &f.identifier, &f.length, f.data.data(), static_cast<std::int32_t>(f.data.size()),
                        log.data(), static_cast<std::int32_t>(log.size()), nullptr, &error);
        f.at = std::chrono::system_clock::now();
        ++reads;
        ok = report("readGripper");
        if (!ok) return std::nullopt;
        // What a read gives when nothing came within its 1 ms.
        if (f.identifier == 0 && f.length == 8 && f.data == std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8})
            return std::nullopt;
        ++frames;
        if (f.identifier == connection.error_id) {
            ++error_reports;
            last_error_report = hex_of(f.data.data(), std::min<std::size_t>(f.length, 8));
        }
        if (print_it) print(f);
        return f;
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
            const std::optional<Frame> f = read_once(print_it, ok);
            if (!ok) return false;
            if (f && !seen && f->identifier == connection.receive_id && f->length >= 2 && f->data[1] == code)
                seen = std::chrono::steady_clock::now();
        }
        return seen.has_value();
    }

    bool open()
    {
        lib.initGripper(net, &connection, nullptr, &error);
        can_library = loaded_module(can_interface_file);
        if (!can_library.empty())
            std::printf("CAN interface library: %s%s\n", can_library.c_str(),
                        module_exports(can_interface_file, "ntcansim_reset") ? " (the stand-in)" : "");
        if (!report("initGripper")) return false;
        std::printf("gripper on net %d: channel %d, sends on 0x%X, answers on 0x%X, errors on 0x%X\n",
                    static_cast<int>(net), static_cast<int>(connection.can_handle),
                    static_cast<unsigned>(connection.send_id), static_cast<unsigned>(connection.receive_id),
                    static_cast<unsigned>(connection.error_id));
        return true;
    }

    bool close()
    {
        const auto start = std::chrono::steady_clock::now();
        lib.closeGripper(&connection, nullptr, &error);
        if (!report("closeGripper")) return false;
        std::printf("stop message sent, closed in %.0f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return true;
    }

    void no_answer(std::uint8_t code, std::chrono::milliseconds wait) const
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
        const bool stand_in = module_exports(can_interface_file, "ntcansim_reset");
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

std::optional<float> decimal(const Arguments& args, std::string_view name, float fallback)
{
    const std::string text = args.value(name, "");
    if (text.empty()) return fallback;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (end == nullptr || *end != '\0' || std::isnan(value)) return std::nullopt;
    return value;
}

bool parse_hex(std::string_view text, std::vector<std::uint8_t>& bytes)
{
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair(text.substr(i, 2));
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end == nullptr || *end != '\0' || pair[0] == '-' || pair[0] == '+') return false;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

struct Move {
    float position, velocity, acceleration, jerk, current;
};

bool move(Session& s, const Move& m)
{
    std::printf("move: %s, %s, %s, %s, %s\n", sent_text(m.position, position_limit).c_str(),
                sent_text(m.velocity, velocity_limit).c_str(), sent_text(m.acceleration, acceleration_limit).c_str(),
                sent_text(m.current, current_limit).c_str(), sent_text(m.jerk, jerk_limit).c_str());
    s.lib.movposGripper(&s.connection, m.position, m.velocity, m.acceleration, m.jerk, m.current, nullptr, &s.error);
    return s.report("movposGripper");
}

bool grip(Session& s, float current, float velocity)
{
    std::printf("grip: %s, %s\n", sent_text(current, grip_current_limit).c_str(),
                sent_text(velocity, grip_velocity_limit).c_str());
    s.lib.gripGripper(&s.connection, current, velocity, nullptr, &s.error);
    return s.report("gripGripper");
}

void print_log(Session& s)
{
    std::printf("message log (newest first):\n");
    const std::string text = s.log.data();
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        std::printf("  %s\n", text.substr(at, end - at).c_str());
        if (end == std::string::npos) break;
        at = end + 2;
    }
}

// The outcome of a command: done, failed, or not acknowledged.
enum class Outcome { done, failed, unanswered };

Outcome command_and_wait(Session& s, bool sent, std::uint8_t code, std::chrono::milliseconds wait, bool print_it)
{
    if (!sent) return Outcome::failed;
    bool ok = true;
    const bool acked = s.acknowledged(code, wait, print_it, ok);
    if (!ok) return Outcome::failed;
    if (acked) {
        std::printf("acknowledged: %02X\n", static_cast<unsigned>(code));
        return Outcome::done;
    }
    if (!interrupted()) s.no_answer(code, wait);
    return Outcome::unanswered;
}

Outcome session_steps(Session& s, std::chrono::milliseconds wait)
{
    bool ok = true;
    for (int i = 0; i < 50 && ok && s.read_once(false, ok); ++i) {} // the answers to the opening messages
    if (!ok) return Outcome::failed;
    const Outcome moved = command_and_wait(s, move(s, {50.0f, 40.0f, 328.0f, 5000.0f, 1.4f}), move_code, wait, false);
    if (moved != Outcome::done || interrupted()) return moved;
    sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    if (interrupted()) return Outcome::done;
    const Outcome gripped = command_and_wait(s, grip(s, 0.5f, 8.2f), grip_code, wait, false);
    if (gripped != Outcome::done) return gripped;
    for (int i = 0; i < 5 && ok; ++i)
        s.read_once(false, ok);
    std::printf("%ld frames received\n", s.frames);
    print_log(s);
    return ok ? Outcome::done : Outcome::failed;
}

bool monitor(Session& s, long seconds)
{
    if (seconds > 0)
        std::printf("monitoring for %ld s\n", seconds);
    else
        std::printf("monitoring until Ctrl-C\n");
    std::fflush(stdout);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool ok = true;
    while ((seconds == 0 || std::chrono::steady_clock::now() < until) && !interrupted() && ok)
        s.read_once(true, ok);
    return ok;
}

} // namespace

int gripper_command(OrvaneLibrary& lib, const Arguments& args)
{
    const std::vector<std::string_view> words = args.words(gripper_options);
    const std::string_view verb = words.empty() ? std::string_view{} : words.front();
    const std::string problem = args.problem(gripper_options);
    if (!problem.empty()) return usage_error(gripper_usage, problem);
    const bool known_verb =
        verb == "move" || verb == "grip" || verb == "send" || verb == "monitor" || verb == "session";
    if (!known_verb)
        return usage_error(gripper_usage, verb.empty() ? "gripper: move, grip, send, monitor or session?"
                                                       : "gripper: unknown verb " + std::string(verb));
    if (words.size() > 1 && verb != "send")
        return usage_error(gripper_usage, "unexpected word " + std::string(words[1]));
    const std::optional<float> position = decimal(args, "--position", 0.0f),
                               velocity = decimal(args, "--velocity", 0.0f),
                               acceleration = decimal(args, "--acceleration", 328.0f),
                               jerk = decimal(args, "--jerk", 5000.0f), current = decimal(args, "--current", 1.4f);
    if (!position || !velocity || !acceleration || !jerk || !current)
        return usage_error(gripper_usage, "--position, --velocity, --acceleration, --current and --jerk take numbers");
    const std::optional<long> net = args.number("--net", 0);
    const std::optional<long> seconds = args.number("--seconds", 10);
    const std::optional<long> wait_ms = args.number("--wait", 200);
    if (!net || *net < 0 || *net > 255) return usage_error(gripper_usage, "--net takes a net number from 0 to 255");
    if (!seconds || *seconds < 0) return usage_error(gripper_usage, "--seconds takes a whole number of 0 or more");
    if (!wait_ms || *wait_ms < 1 || *wait_ms > 60000)
        return usage_error(gripper_usage, "--wait takes a number of milliseconds from 1 to 60000");
    const std::string format_text = args.value("--format", "library");
    if (format_text != "library" && format_text != "candump")
        return usage_error(gripper_usage, "--format takes library or candump");
    if (verb == "move" && (args.value("--position", "").empty() || args.value("--velocity", "").empty()))
        return usage_error(gripper_usage, "gripper move needs --position and --velocity");
    if (verb == "grip" && (args.value("--current", "").empty() || args.value("--velocity", "").empty()))
        return usage_error(gripper_usage, "gripper grip needs --current and --velocity");
    std::vector<std::uint8_t> data;
    std::optional<long> length;
    if (verb == "send") {
        const std::string hex = words.size() > 1 ? std::string(words[1]) : args.value("--data", "");
        length = args.number("--length", -1);
        if (hex.empty() || !parse_hex(hex, data) || data.size() > 8)
            return usage_error(gripper_usage, "gripper send needs 1 to 8 bytes in hex (e.g. 0190)");
        if (!length || *length > 255 || *length < -1 || (args.flag("--length") && *length < 0))
            return usage_error(gripper_usage, "--length takes a data length from 0 to 255");
        if (*length < 0) length = static_cast<long>(data.size());
    }
    const auto wait = std::chrono::milliseconds(*wait_ms);

    catch_interrupts();
    Session s(lib, static_cast<std::int32_t>(*net), format_text == "candump" ? Format::candump : Format::library);
    if (!s.open()) {
        // A failure after the channel opened leaves it open: close it.
        if (s.connection.can_handle != -1) {
            orvane_release_error(&s.error);
            s.error = {};
            s.lib.closeGripper(&s.connection, nullptr, &s.error);
        }
        return exit_device_error;
    }
    Outcome outcome = Outcome::done;
    if (verb == "move") {
        outcome =
            command_and_wait(s, move(s, {*position, *velocity, *acceleration, *jerk, *current}), move_code, wait, true);
    } else if (verb == "grip") {
        outcome = command_and_wait(s, grip(s, *current, *velocity), grip_code, wait, true);
    } else if (verb == "send") {
        std::printf("send: %s, data length %ld\n", hex_of(data.data(), data.size()).c_str(), *length);
        s.lib.writeGripper(&s.connection, static_cast<std::uint8_t>(*length), data.data(),
                           static_cast<std::int32_t>(data.size()), nullptr, &s.error);
        const bool sent = s.report("writeGripper");
        // A whole command carries its code second; a fragment's code is not yet a command.
        const bool has_code = data.size() >= 2 && (data[1] < 0x84 || data[1] > 0x86);
        if (has_code) {
            outcome = command_and_wait(s, sent, data[1], wait, true);
        } else if (sent) {
            bool ok = true;
            const auto until = std::chrono::steady_clock::now() + wait;
            while (ok && std::chrono::steady_clock::now() < until && !interrupted())
                s.read_once(true, ok);
            std::printf("(no command code to wait for: %ld frames in %lld ms)\n", s.frames,
                        static_cast<long long>(wait.count()));
            outcome = ok ? Outcome::done : Outcome::failed;
        } else {
            outcome = Outcome::failed;
        }
    } else if (verb == "monitor") {
        outcome = monitor(s, *seconds) ? Outcome::done : Outcome::failed;
    } else {
        outcome = session_steps(s, wait);
    }
    orvane_release_error(&s.error); // close runs on a clear record, so that the channel closes
    s.error = {};
    const bool closed = s.close();
    if (verb == "monitor" || interrupted())
        std::printf("summary%s: %ld reads, %ld frames%s\n", interrupted() ? " (interrupted)" : "", s.reads, s.frames,
                    s.error_reports > 0 ? (", " + std::to_string(s.error_reports) + " error reports").c_str() : "");
    if (interrupted()) return exit_interrupted;
    return outcome == Outcome::done && closed ? exit_ok : exit_device_error;
}

} // namespace orvane::cli

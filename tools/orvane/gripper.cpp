// orvane gripper: move, grip, send raw frames to, or watch a gripper on a CAN net.
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host.h"

namespace orvane::cli {

const char* const gripper_usage =
    "usage: orvane gripper move --position MM --velocity MM_S [--acceleration MM_S2] [--current A] [--jerk MM_S3]\n"
    "       orvane gripper grip --current A --velocity MM_S\n"
    "       orvane gripper send --length L --data HEX\n"
    "       orvane gripper monitor [--seconds S]\n"
    "       orvane gripper session\n"
    "  each with [--net N] (the CAN net, default 0)\n"
    "\n"
    "  move     init, move to the position, show the answers, close\n"
    "  grip     init, grip with the current (its sign gives the direction), show the answers, close\n"
    "  send     init, send one frame of data length L with the bytes HEX (e.g. 0190), show the answers, close\n"
    "  monitor  init, poll readGripper for S seconds (default 10) and print each received frame's log line, close\n"
    "  session  init, move to 50 mm, grip, a few reads with the message log printed, close\n"
    "\n"
    "  --acceleration defaults to 328, --current to 1.4, --jerk to 5000. Values outside the gripper's ranges are\n"
    "  forced into them by the library. A close takes at least 500 ms.\n"
    "\n"
    "exit codes: 0 done, 2 cannot load the library, 3 a device call failed, 64 usage\n";

namespace {

constexpr std::size_t log_capacity = 64 * 1024 + 1;

struct Session {
    explicit Session(OrvaneLibrary& library) : lib(library) {}
    OrvaneLibrary& lib;
    OrvaneGripperConnectionData connection{};
    OrvaneErrorRecord error{};
    std::vector<char> log = std::vector<char>(log_capacity);
    std::string last_log; // to tell whether a read added a line
    long frames = 0;

    ~Session() { orvane_release_error(&error); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool report(const char* step)
    {
        if (!failed(error)) return true;
        std::fprintf(stderr, "orvane: %s failed, %s\n", step, describe(error).c_str());
        return false;
    }

    // One read; prints the new log line when a frame came.
    bool read_once(bool print)
    {
        std::int32_t identifier = 0;
        std::uint8_t length = 0;
        std::array<std::uint8_t, 8> data{};
        lib.readGripper(&connection, &identifier, &length, data.data(), static_cast<std::int32_t>(data.size()),
                        log.data(), static_cast<std::int32_t>(log.size()), nullptr, &error);
        if (!report("readGripper")) return false;
        if (last_log == log.data()) return true;
        last_log = log.data();
        ++frames;
        if (print) {
            const std::size_t end = last_log.find("\r\n");
            std::printf("  %s\n", last_log.substr(0, end).c_str());
        }
        return true;
    }

    // Reads until `quiet` passes without a frame, or `longest` passes.
    bool read_answers(bool print, std::chrono::milliseconds quiet = std::chrono::milliseconds(50),
                      std::chrono::milliseconds longest = std::chrono::milliseconds(1000))
    {
        const auto start = std::chrono::steady_clock::now();
        auto last_frame = start;
        while (std::chrono::steady_clock::now() - start < longest) {
            const long before = frames;
            if (!read_once(print)) return false;
            const auto now = std::chrono::steady_clock::now();
            if (frames != before)
                last_frame = now;
            else if (now - last_frame >= quiet)
                break;
        }
        return true;
    }

    bool open(std::int32_t net)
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
        const auto start = std::chrono::steady_clock::now();
        lib.closeGripper(&connection, nullptr, &error);
        if (!report("closeGripper")) return false;
        std::printf("closed in %.0f ms\n",
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        return true;
    }
};

float decimal(const Arguments& args, std::string_view name, float fallback, bool& ok)
{
    const std::string text = args.value(name, "");
    if (text.empty()) return fallback;
    char* end = nullptr;
    const float value = std::strtof(text.c_str(), &end);
    if (end == nullptr || *end != '\0') ok = false;
    return value;
}

bool parse_hex(const std::string& text, std::vector<std::uint8_t>& bytes)
{
    if (text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = std::strtol(pair.c_str(), &end, 16);
        if (end == nullptr || *end != '\0') return false;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

struct Move {
    float position, velocity, acceleration, jerk, current;
};

bool move(Session& s, const Move& m)
{
    std::printf("move to %.1f mm at %.1f mm/s (%.1f mm/s^2, %.2f A, %.0f mm/s^3)\n", static_cast<double>(m.position),
                static_cast<double>(m.velocity), static_cast<double>(m.acceleration), static_cast<double>(m.current),
                static_cast<double>(m.jerk));
    s.lib.movposGripper(&s.connection, m.position, m.velocity, m.acceleration, m.jerk, m.current, nullptr, &s.error);
    return s.report("movposGripper");
}

bool grip(Session& s, float current, float velocity)
{
    std::printf("grip with %.2f A at %.1f mm/s\n", static_cast<double>(current), static_cast<double>(velocity));
    s.lib.gripGripper(&s.connection, current, velocity, nullptr, &s.error);
    return s.report("gripGripper");
}

bool print_log(Session& s)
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
    return true;
}

bool session_steps(Session& s)
{
    if (!s.read_answers(false)) return false;
    if (!move(s, {50.0f, 40.0f, 328.0f, 5000.0f, 1.4f}) || !s.read_answers(false)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!grip(s, 0.5f, 8.2f) || !s.read_answers(false)) return false;
    for (int i = 0; i < 5; ++i)
        if (!s.read_once(false)) return false;
    std::printf("%ld frames received%s\n", s.frames, s.frames == 0 ? " (is a gripper on this net?)" : "");
    return print_log(s);
}

bool monitor(Session& s, long seconds)
{
    std::printf("monitoring for %ld s\n", seconds);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long reads = 0;
    while (std::chrono::steady_clock::now() < until) {
        if (!s.read_once(true)) return false;
        ++reads;
    }
    std::printf("%ld reads, %ld frames\n", reads, s.frames);
    return true;
}

} // namespace

int gripper_command(OrvaneLibrary& lib, const Arguments& args)
{
    const std::string_view verb = args.verb();
    const std::string problem = args.problem({"--net", "--position", "--velocity", "--acceleration", "--current",
                                              "--jerk", "--length", "--data", "--seconds"},
                                             {});
    if (!problem.empty()) return usage_error(gripper_usage, problem);
    const bool known_verb =
        verb == "move" || verb == "grip" || verb == "send" || verb == "monitor" || verb == "session";
    if (!known_verb)
        return usage_error(gripper_usage, verb.empty() ? "gripper: move, grip, send, monitor or session?"
                                                       : "gripper: unknown verb " + std::string(verb));
    bool ok = true;
    const Move m{decimal(args, "--position", 0.0f, ok), decimal(args, "--velocity", 0.0f, ok),
                 decimal(args, "--acceleration", 328.0f, ok), decimal(args, "--jerk", 5000.0f, ok),
                 decimal(args, "--current", 1.4f, ok)};
    if (!ok)
        return usage_error(gripper_usage, "--position, --velocity, --acceleration, --current and --jerk take numbers");
    const std::optional<long> net = args.number("--net", 0);
    const std::optional<long> length = args.number("--length", -1);
    const std::optional<long> seconds = args.number("--seconds", 10);
    if (!net || *net < 0 || *net > 255) return usage_error(gripper_usage, "--net takes a net number from 0 to 255");
    if (!seconds || *seconds < 0) return usage_error(gripper_usage, "--seconds takes a whole number of 0 or more");
    if (verb == "move" && (args.value("--position", "").empty() || args.value("--velocity", "").empty()))
        return usage_error(gripper_usage, "gripper move needs --position and --velocity");
    if (verb == "grip" && (args.value("--current", "").empty() || args.value("--velocity", "").empty()))
        return usage_error(gripper_usage, "gripper grip needs --current and --velocity");
    std::vector<std::uint8_t> data;
    if (verb == "send" && (!length || *length < 0 || *length > 255 || !parse_hex(args.value("--data", ""), data)))
        return usage_error(gripper_usage, "gripper send needs --length 0 to 255 and --data as hex bytes (e.g. 0190)");

    Session s(lib);
    if (!s.open(static_cast<std::int32_t>(*net))) return exit_device_error;
    bool done = true;
    if (verb == "move") {
        done = move(s, m) && s.read_answers(true);
    } else if (verb == "grip") {
        done = grip(s, m.current, m.velocity) && s.read_answers(true);
    } else if (verb == "send") {
        s.lib.writeGripper(&s.connection, static_cast<std::uint8_t>(*length), data.data(),
                           static_cast<std::int32_t>(data.size()), nullptr, &s.error);
        done = s.report("writeGripper") && s.read_answers(true);
    } else if (verb == "monitor") {
        done = monitor(s, *seconds);
    } else {
        done = session_steps(s);
    }
    orvane_release_error(&s.error); // close runs on a clear record, so that the channel closes
    s.error = {};
    const bool closed = s.close();
    return done && closed ? exit_ok : exit_device_error;
}

} // namespace orvane::cli

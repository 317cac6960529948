// orvane-sim-gripper: a simulated gripper as a program of its own, a member of
// the stand-in's shared CAN bus (through its hub, started when none runs).
// Every program on the machine that opens a channel of the stand-in on the
// same net reaches it. Prints a line for each command it takes.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "bus.h"
#include "gripper.h"
#include "processes.h"
#include "sim_text.h"

namespace {

namespace sim = orvane::sim;
using ntcansim::Clock;

constexpr std::string_view program = "orvane-sim-gripper";
constexpr std::string_view usage_text = R"(usage: orvane-sim-gripper [options]
  --net N              the CAN net (default 0)
  --module M           its module number: commands on 0x500 + M, answers on 0x700 + M,
                       error reports on 0x300 + M (default 12)
  --baud CODE          the baud-rate code it listens at; frames sent at another are
                       not seen (default 2, 500 kbit/s)
  --delay US[-US]      each answer's delay in microseconds, fixed or drawn from a range
                       (default 1000-5000)
  --lifetime SECONDS   exit after this long, 0 for never (default 0)
  --quiet              no line for each command
  --help               show this text
Joins the shared bus at the hub on 127.0.0.1:47160 (NTCANSIM_HUB_PORT), starting
it when none runs. Prints "ready" once it is on the bus; ends on SIGTERM or SIGINT.
)";

// The defaults for net, module, baud rate, delay and lifetime are also written out in usage_text,
// so a change here needs one there.
struct Options {
    std::int32_t net = 0;
    std::int32_t module = 12;
    std::uint32_t baud = ntcansim::Gripper::default_baud;
    std::chrono::microseconds shortest = ntcansim::Gripper::default_shortest;
    std::chrono::microseconds longest = ntcansim::Gripper::default_longest;
    std::chrono::seconds lifetime{0};
    bool quiet = false;
};

// Ends the program with status 2, distinct from the 1 that main returns when it cannot join the
// bus. Callers rely on it not returning.
[[noreturn]] void fail_usage(const std::string& why)
{
    std::cerr << program << ": " << why << '\n' << usage_text;
    std::exit(2);
}

bool parse_delay(std::string_view text, Options& o)
{
    // Without a dash, find gives npos, substr takes the whole text, and the one number serves as
    // both ends: "1500" means 1500 to 1500, "1000-5000" a range.
    const std::size_t dash = text.find('-');
    const auto shortest = sim::parse_number<std::uint32_t>(text.substr(0, dash));
    const auto longest =
        dash == std::string_view::npos ? shortest : sim::parse_number<std::uint32_t>(text.substr(dash + 1));
    // Refuses a reversed range such as "5000-1000" and delays above ten seconds. `o` is written
    // only after this check, so a refused value leaves it unchanged.
    if (!shortest || !longest || *longest < *shortest || *longest > 10'000'000) return false;
    o.shortest = std::chrono::microseconds(*shortest);
    o.longest = std::chrono::microseconds(*longest);
    return true;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        // --help and --quiet stand alone and are handled before a value is demanded. --help exits
        // at once, so options after it are not examined.
        if (option == "--help") {
            std::cout << usage_text;
            std::exit(0);
        }
        if (option == "--quiet") {
            o.quiet = true;
            continue;
        }
        if (i + 1 >= argc) fail_usage("missing value after " + std::string(option));
        const std::string_view value = argv[++i];
        // Tried whatever the option is; --delay ignores the result and parses the text itself,
        // because its value may be a range.
        const auto number = sim::parse_number<std::uint32_t>(value);
        // Each condition tests the name and the value together, so a known option with a bad
        // value, such as --net 256, ends in the same error as an unknown one. When an option is
        // repeated, the last value counts.
        if (option == "--net" && number && *number <= 255)
            o.net = static_cast<std::int32_t>(*number);
        else if (option == "--module" && number && *number <= 255)
            o.module = static_cast<std::int32_t>(*number);
        else if (option == "--baud" && number)
            o.baud = *number;
        else if (option == "--delay" && parse_delay(value, o))
            continue;
        else if (option == "--lifetime" && number)
            o.lifetime = std::chrono::seconds(*number);
        else
            fail_usage("bad option: " + std::string(option) + ' ' + std::string(value));
    }
    return o;
}

// "move to 50.0 mm at 40.0 mm/s" and the like, for the command just taken.
std::string described(const NtcanSimGripperState& s)
{
    // Very large floats can print dozens of digits; snprintf then cuts the text to fit.
    char text[160];
    // The codes repeat the constants private to gripper.cpp. A command added there needs a case
    // here, or it is printed as "command".
    switch (s.last_code) {
    case 0x95:
        return "open";
    case 0x8B:
        return "hello";
    case 0x90:
        std::snprintf(text, sizeof text, "stop at %.1f mm", static_cast<double>(s.position));
        return text;
    case 0xB0:
        // The snapshot is taken at the instant the command takes effect, so its position is where
        // the move starts.
        std::snprintf(text, sizeof text, "move from %.1f mm to %.1f mm at %.1f mm/s", static_cast<double>(s.position),
                      static_cast<double>(s.target), static_cast<double>(s.velocity));
        return text;
    case 0xB7:
        std::snprintf(text, sizeof text, "grip with %.2f A at %.1f mm/s, from %.1f mm toward %.1f mm",
                      static_cast<double>(s.grip_current), static_cast<double>(s.grip_velocity),
                      static_cast<double>(s.position), static_cast<double>(s.target));
        return text;
    default:
        return "command";
    }
}

// Says when a move it was making is over.
class Arrivals {
public:
    // Prints only on the change from moving to still: looks that see 1, 1, 0, 0 give one line. A
    // stop command ends a move in the same way, and the line then gives the place where it
    // stopped.
    void look(const NtcanSimGripperState& s)
    {
        if (moving_ && s.moving == 0) {
            std::printf("   at %.1f mm\n", static_cast<double>(s.position));
            std::fflush(stdout);
        }
        moving_ = s.moving != 0;
    }

private:
    bool moving_ = false;
};

} // namespace

int main(int argc, char** argv)
{
    // Comes first, so that --help or a bad option exits before the bus is touched.
    const Options options = parse(argc, argv);
    sim::catch_stop_requests();
    sim::fine_timers();
    ntcansim::Bus bus(ntcansim::Bus::Mode::shared);
    // Shared because the gripper is handed to the bus and also read by the loop below.
    auto gripper = std::make_shared<ntcansim::Gripper>(options.module);
    gripper->set_up(options.baud, options.shortest, options.longest);
    if (!options.quiet)
        gripper->observe([](const NtcanSimGripperState& s) {
            std::printf("%02X %s\n", static_cast<unsigned>(s.last_code), described(s).c_str());
            // Output to a pipe is buffered in blocks; flushing lets a reader see the line as the
            // command is taken.
            std::fflush(stdout);
        });
    // The delays, baud rate and observer are set before this, since frames can reach the gripper
    // once it is attached.
    bus.attach(options.net, gripper);
    // Tests the mode the bus has after attaching, not the one asked for above; if it is not
    // shared, the program ends with status 1 and never prints "ready".
    if (bus.mode() != ntcansim::Bus::Mode::shared) {
        std::cerr << program << ": cannot join the shared bus\n";
        return 1;
    }
    // Printed even with --quiet, and flushed by endl, so a program that started this one can wait
    // for the line.
    std::cout << "ready" << std::endl;
    if (!options.quiet)
        std::printf("gripper module %d on net %d at baud-rate code %u: commands on 0x%X, answers on 0x%X after "
                    "%lld to %lld us\n",
                    static_cast<int>(options.module), static_cast<int>(options.net),
                    static_cast<unsigned>(options.baud), static_cast<unsigned>(0x500 + options.module),
                    static_cast<unsigned>(0x700 + options.module), static_cast<long long>(options.shortest.count()),
                    static_cast<long long>(options.longest.count()));
    std::fflush(stdout);

    Arrivals arrivals;
    // A lifetime of 0 becomes the latest time the clock can express, so no deadline applies in
    // practice.
    const auto until = options.lifetime.count() > 0 ? Clock::now() + options.lifetime : Clock::time_point::max();
    bus.serve(until, [&] {
        // An arrival comes from time passing, not from a frame, so the observer cannot report it
        // and the state has to be polled here.
        if (!options.quiet) arrivals.look(gripper->state());
        return !sim::stop_requested();
    });
    return 0;
}

// orvane-sim-sensor: a force/torque sensor on real UDP sockets, scripted over
// a control socket. Replies wait in the sensor's queue and the program's loop
// wakes for the earliest one.
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "replay_file.h"
#include "sensor.h"
#include "sensor_replay.h"
#include "sim_addresses.h"
#include "sim_program.h"

namespace {

constexpr std::string_view program = "orvane-sim-sensor";

// The defaults here are plain text, while main takes its values from sim_addresses.h, so a change
// there has to be made here too.
constexpr std::string_view usage_text = R"(usage: orvane-sim-sensor [options]
  --address A          the sensor's address (default 127.0.0.2)
  --port P             the sensor's port (default 49152)
  --foreign F          address of the foreign sender, bound to F:P (default 127.0.0.3)
  --control HOST:PORT  the control socket (default 127.0.0.1:47152)
  --replay FILE        answer with the replies of a recording (orvane sensor read --record)
                       and end once the last has left, saying how late they were sent
  --round-trip MS      with --replay: this machine's own request-to-reply time, taken off
                       each recorded latency (default 0; orvane sensor test's round trip p50
                       against the plain simulated sensor)
)";

// Milliseconds with a fraction, 0 to 1000, to the microsecond.
std::optional<std::chrono::microseconds> parse_round_trip(std::string_view text)
{
    double ms = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, ms);
    // The whole text has to be one number: stop != end refuses "1.5ms". from_chars also reads
    // "nan" and "inf"; the range test is written as a negation because comparisons with NaN are
    // false, so NaN is refused along with -1 and 1001.
    if (text.empty() || error != std::errc{} || stop != end || !(ms >= 0 && ms <= 1000)) return std::nullopt;
    // Rounded, not cut off, so that a product landing just below a whole number in binary does not
    // lose a microsecond: 0.25 gives 250 us, 0.0004 gives 0.
    return std::chrono::microseconds(std::llround(ms * 1000));
}

int replay_recording(const orvane::sim::ProgramOptions& options, const std::string& path,
                     std::chrono::microseconds round_trip)
{
    namespace sim = orvane::sim;
    sim::recording::Recording recording = sim::load_recording(program, path, sim::recording::Device::sensor);
    // Standard output's first line stays "ready".
    std::cerr << "replaying " << path << ": " << recording.entries.size() << " requests"
              << (recording.started.empty() ? "" : ", recorded " + recording.started);
    if (round_trip.count() > 0) std::cerr << ", each reply " << round_trip.count() << " us sooner than recorded";
    std::cerr << std::endl;
    // Moves the entries out of the recording, so their count has to be printed before this. The
    // report reads the counters of this same object and therefore comes after serve has returned.
    sim::SensorReplay replay(std::move(recording.entries), round_trip);
    const int status = sim::serve(program, options, replay);
    std::cout << replay.report() << std::endl;
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    namespace sim = orvane::sim;
    namespace plan = orvane::sim_addresses;
    sim::ProgramOptions options{
        plan::sensor_ipv4, plan::sensor_port, plan::sensor_foreign_ipv4, {plan::host_ipv4, plan::sensor_control_port}};
    std::string replay;
    std::optional<std::chrono::microseconds> round_trip;
    sim::parse_options(program, usage_text, argc, argv, options, [&](std::string_view option, std::string_view value) {
        // Tried on the value before the option is looked at; a failure matters only for --port, so
        // a file name or a fraction of a millisecond is not refused here.
        const auto port = sim::parse_number<std::uint16_t>(value);
        if (option == "--replay") {
            replay = value;
            return true;
        }
        if (option == "--round-trip") {
            round_trip = parse_round_trip(value);
            return round_trip.has_value();
        }
        if (option != "--port" || !port) return false;
        options.port = *port;
        return true;
    });
    // Checked once the options are read, so the two may come in either order. The optional tells
    // --round-trip 0 from no --round-trip at all, and an empty --replay value counts as none
    // given.
    if (round_trip && replay.empty()) {
        std::cerr << program << ": --round-trip goes with --replay\n";
        return 2;
    }
    if (!replay.empty()) return replay_recording(options, replay, round_trip.value_or(std::chrono::microseconds(0)));
    sim::Sensor sensor;
    return sim::serve(program, options, sensor);
}

// orvane-sim-sensor: a force/torque sensor on real UDP sockets, scripted over
// a control socket. Replies wait in the sensor's queue and the program's loop
// wakes for the earliest one.
#include <string>
#include <string_view>

#include "replay_file.h"
#include "sensor.h"
#include "sensor_replay.h"
#include "sim_addresses.h"
#include "sim_program.h"

namespace {

constexpr std::string_view program = "orvane-sim-sensor";

constexpr std::string_view usage_text = R"(usage: orvane-sim-sensor [options]
  --address A          the sensor's address (default 127.0.0.2)
  --port P             the sensor's port (default 49152)
  --foreign F          address of the foreign sender, bound to F:P (default 127.0.0.3)
  --control HOST:PORT  the control socket (default 127.0.0.1:47152)
  --replay FILE        answer with the replies of a recording (orvane sensor read --record)
                       and end once the last has left, saying how late they were sent
)";

int replay_recording(const orvane::sim::ProgramOptions& options, const std::string& path)
{
    namespace sim = orvane::sim;
    sim::recording::Recording recording = sim::load_recording(program, path, sim::recording::Device::sensor);
    // Standard output's first line stays "ready".
    std::cerr << "replaying " << path << ": " << recording.entries.size() << " requests"
              << (recording.started.empty() ? "" : ", recorded " + recording.started) << std::endl;
    sim::SensorReplay replay(std::move(recording.entries));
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
    sim::parse_options(program, usage_text, argc, argv, options, [&](std::string_view option, std::string_view value) {
        const auto port = sim::parse_number<std::uint16_t>(value);
        if (option == "--replay") {
            replay = value;
            return true;
        }
        if (option != "--port" || !port) return false;
        options.port = *port;
        return true;
    });
    if (!replay.empty()) return replay_recording(options, replay);
    sim::Sensor sensor;
    return sim::serve(program, options, sensor);
}

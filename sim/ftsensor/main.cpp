// orvane-sim-sensor: a force/torque sensor on real UDP sockets, scripted over
// a control socket. Replies wait in the sensor's queue and the program's loop
// wakes for the earliest one.
#include <string_view>

#include "sensor.h"
#include "sim_addresses.h"
#include "sim_program.h"

namespace {

constexpr std::string_view program = "orvane-sim-sensor";

constexpr std::string_view usage_text = R"(usage: orvane-sim-sensor [options]
  --address A          the sensor's address (default 127.0.0.2)
  --port P             the sensor's port (default 49152)
  --foreign F          address of the foreign sender, bound to F:P (default 127.0.0.3)
  --control HOST:PORT  the control socket (default 127.0.0.1:47152)
)";

} // namespace

int main(int argc, char** argv)
{
    namespace sim = orvane::sim;
    namespace plan = orvane::sim_addresses;
    sim::ProgramOptions options{
        plan::sensor_ipv4, plan::sensor_port, plan::sensor_foreign_ipv4, {plan::host_ipv4, plan::sensor_control_port}};
    sim::parse_options(program, usage_text, argc, argv, options, [&](std::string_view option, std::string_view value) {
        const auto port = sim::parse_number<std::uint16_t>(value);
        if (option != "--port" || !port) return false;
        options.port = *port;
        return true;
    });
    sim::Sensor sensor;
    return sim::serve(program, options, sensor);
}

// orvane-sim-sensor: a force/torque sensor on real UDP sockets, scripted over
// a control socket. One thread, one ppoll() loop; replies wait in the
// sensor's queue and the loop wakes for the earliest one.
#include <sys/prctl.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "sensor.h"
#include "sim_socket.h"

namespace {

using orvane::sim::Clock;
using orvane::sim::Peer;
constexpr std::string_view program = "orvane-sim-sensor";

constexpr std::string_view usage_text = R"(usage: orvane-sim-sensor [options]
  --address A          the sensor's address (default 127.0.0.2)
  --port P             the sensor's port (default 49152)
  --foreign F          address of the foreign sender, bound to F:P (default 127.0.0.3)
  --control HOST:PORT  the control socket (default 127.0.0.1:47152)
  --lifetime SECONDS   exit after this long, 0 for never (default 0)
  --help               show this text
Prints "ready" once its sockets are bound; ends on SIGTERM, SIGINT or the
control command "quit".
)";

struct Options {
    std::uint32_t address = 0x7F000002;
    std::uint16_t port = 49152;
    std::uint32_t foreign = 0x7F000003;
    Peer control = {0x7F000001, 47152};
    std::chrono::seconds lifetime{0};
};

[[noreturn]] void fail_usage(const std::string& why)
{
    std::cerr << "orvane-sim-sensor: " << why << '\n' << usage_text;
    std::exit(2);
}

Options parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help") {
            std::cout << usage_text;
            std::exit(0);
        }
        if (i + 1 >= argc) fail_usage("missing value after " + std::string(option));
        const std::string_view value = argv[++i];
        const auto address = orvane::sim::parse_address(value);
        const auto port = orvane::sim::parse_number<std::uint16_t>(value);
        const auto control = orvane::sim::parse_peer(value);
        const auto seconds = orvane::sim::parse_number<std::uint32_t>(value);
        if (option == "--address" && address)
            options.address = *address;
        else if (option == "--port" && port)
            options.port = *port;
        else if (option == "--foreign" && address)
            options.foreign = *address;
        else if (option == "--control" && control)
            options.control = *control;
        else if (option == "--lifetime" && seconds)
            options.lifetime = std::chrono::seconds(*seconds);
        else
            fail_usage("bad option: " + std::string(option) + ' ' + std::string(value));
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse_options(argc, argv);
    const sigset_t wait_mask = orvane::sim::catch_stop_signals();
    // Wake-ups exactly when due, not up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    const int sensor_fd = orvane::sim::bind_udp(program, {options.address, options.port});
    const int foreign_fd = orvane::sim::bind_udp(program, {options.foreign, options.port});
    const int control_fd = orvane::sim::bind_udp(program, options.control);
    std::cout << "ready" << std::endl;

    const Clock::time_point start = Clock::now();
    const std::optional<Clock::time_point> end =
        options.lifetime.count() > 0 ? std::optional(start + options.lifetime) : std::nullopt;
    orvane::sim::Sensor sensor;
    static orvane::sim::Buffer request_buffer;
    static orvane::sim::Buffer control_buffer;
    std::array<pollfd, 3> fds = {{{sensor_fd, POLLIN, 0}, {foreign_fd, POLLIN, 0}, {control_fd, POLLIN, 0}}};

    while (orvane::sim::stop_signal == 0 && !sensor.quit_requested()) {
        const Clock::time_point now = Clock::now();
        if (end && now >= *end) {
            std::cerr << "orvane-sim-sensor: lifetime of " << options.lifetime.count() << " s is over\n";
            break;
        }
        for (const orvane::sim::Outgoing& datagram : sensor.take_due(now))
            orvane::sim::send_to(program, datagram.from_foreign ? foreign_fd : sensor_fd, datagram.to, datagram.bytes);

        std::optional<Clock::time_point> wake = sensor.next_due();
        if (end && (!wake || *end < *wake)) wake = end;
        const timespec timeout = wake ? orvane::sim::until<Clock>(*wake, Clock::now()) : timespec{};
        if (ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, &wait_mask) < 0) {
            if (errno == EINTR) continue;
            orvane::sim::fail(program, std::string("ppoll: ") + std::strerror(errno));
        }

        const auto take_requests = [&] {
            orvane::sim::receive_all(sensor_fd, request_buffer, [&](Peer from, std::span<const std::uint8_t> bytes) {
                sensor.on_request(from, bytes, Clock::now());
            });
        };
        take_requests();
        orvane::sim::receive_all(foreign_fd, request_buffer, [](Peer, std::span<const std::uint8_t>) {});
        orvane::sim::receive_all(control_fd, control_buffer, [&](Peer from, std::span<const std::uint8_t> bytes) {
            // A request that a test sent before this command is waiting by
            // now: take it first, so that the command's reply reflects it.
            take_requests();
            const std::string reply =
                sensor.on_control({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, Clock::now());
            orvane::sim::send_to(program, control_fd, from,
                                 {reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
        });
    }
    close(sensor_fd);
    close(foreign_fd);
    close(control_fd);
    return 0;
}

// The program around a simulated device: its command line and its one-thread
// loop over three sockets (the device's, a foreign sender's on the same port
// unless told otherwise, the control socket). The device itself only decides
// what to send and when.
#pragma once

#include <array>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "datagrams.h"
#include "processes.h"
#include "sim_socket.h"

namespace orvane::sim {

// What every simulator's usage ends with.
inline constexpr std::string_view common_usage =
    R"(  --foreign-port P     the foreign sender's port (default: the device's)
  --lifetime SECONDS   exit after this long, 0 for never (default 0)
  --help               show this text
Prints "ready" once its sockets are bound; ends on SIGTERM, SIGINT or the
control command "quit".
)";

struct ProgramOptions {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    std::uint32_t foreign = 0;
    Peer control;
    std::chrono::seconds lifetime{0};
    std::uint16_t foreign_port = 0; // 0: the device's port
};

// Reads "--name value" pairs into `options`; `more(option, value)` takes the
// options only this device has and says whether it took one. --help prints
// `usage` (the device's own options) and the common ones and exits 0;
// anything else it cannot take exits 2.
template <class More>
void parse_options(std::string_view program, std::string_view usage, int argc, char** argv, ProgramOptions& options,
                   More&& more)
{
    const auto fail_usage = [&](const std::string& why) {
        std::cerr << program << ": " << why << '\n' << usage << common_usage;
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help") {
            std::cout << usage << common_usage;
            std::exit(0);
        }
        if (i + 1 >= argc) fail_usage("missing value after " + std::string(option));
        const std::string_view value = argv[++i];
        const auto address = parse_address(value);
        const auto control = parse_peer(value);
        const auto seconds = parse_number<std::uint32_t>(value);
        const auto port = parse_number<std::uint16_t>(value);
        if (option == "--address" && address)
            options.address = *address;
        else if (option == "--foreign" && address)
            options.foreign = *address;
        else if (option == "--foreign-port" && port && *port > 0)
            options.foreign_port = *port;
        else if (option == "--control" && control)
            options.control = *control;
        else if (option == "--lifetime" && seconds)
            options.lifetime = std::chrono::seconds(*seconds);
        else if (!more(option, value))
            fail_usage("bad option: " + std::string(option) + ' ' + std::string(value));
    }
}

// What `serve` asks of a device:
//   void on_datagram(Peer from, std::span<const std::uint8_t>, Clock::time_point now)
//   std::string on_control(const std::vector<std::string_view>& words, Clock::time_point now)
//   std::optional<Clock::time_point> next_due() const
//   std::vector<Outgoing> take_due(Clock::time_point now)
// and, where it stamps what it sends as it leaves, void on_send(Outgoing&);
// where it counts what the system would not send, void on_unsent().
// where it has an end of its own (a replay), bool finished() const.
// The command "quit" is the program's own.
template <class Device> int serve(std::string_view program, const ProgramOptions& options, Device& device)
{
    catch_stop_requests();
    // Wake-ups exactly when due, not late by the system's slack or tick.
    fine_timers();

    const udp::Socket device_socket = bind_udp(program, {options.address, options.port});
    const udp::Socket foreign_socket =
        bind_udp(program, {options.foreign, options.foreign_port != 0 ? options.foreign_port : options.port});
    const udp::Socket control_socket = bind_udp(program, options.control);
    std::cout << "ready" << std::endl;

    const Clock::time_point start = Clock::now();
    const std::optional<Clock::time_point> end =
        options.lifetime.count() > 0 ? std::optional(start + options.lifetime) : std::nullopt;
    static Buffer datagram_buffer;
    static Buffer control_buffer;
    const std::array<udp::Socket, 3> sockets = {device_socket, foreign_socket, control_socket};

    bool quit = false;
    while (!stop_requested() && !quit) {
        const Clock::time_point now = Clock::now();
        if (end && now >= *end) {
            std::cerr << program << ": lifetime of " << options.lifetime.count() << " s is over\n";
            break;
        }
        for (Outgoing& datagram : device.take_due(now)) {
            if constexpr (requires { device.on_send(datagram); }) device.on_send(datagram);
            const bool sent =
                send_to(program, datagram.from_foreign ? foreign_socket : device_socket, datagram.to, datagram.bytes);
            if constexpr (requires { device.on_unsent(); })
                if (!sent) device.on_unsent();
        }
        if constexpr (requires { device.finished(); })
            if (device.finished()) break;

        std::optional<Clock::time_point> wake = device.next_due();
        if (end && (!wake || *end < *wake)) wake = end;
        udp::wait(sockets, wake ? *wake - Clock::now() : std::chrono::hours(1));

        const auto take_datagrams = [&] {
            receive_all(device_socket, datagram_buffer, [&](Peer from, std::span<const std::uint8_t> bytes) {
                device.on_datagram(from, bytes, Clock::now());
            });
        };
        take_datagrams();
        receive_all(foreign_socket, datagram_buffer, [](Peer, std::span<const std::uint8_t>) {});
        receive_all(control_socket, control_buffer, [&](Peer from, std::span<const std::uint8_t> bytes) {
            // What a test sent the device before this command is waiting by
            // now: take it first, so that the command's reply reflects it.
            take_datagrams();
            const std::vector<std::string_view> words =
                split_words({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
            std::string reply;
            if (words.empty())
                reply = "error empty command";
            else if (words[0] == "quit") {
                quit = words.size() == 1;
                reply = quit ? "ok" : usage("quit");
            } else
                reply = device.on_control(words, Clock::now());
            send_to(program, control_socket, from, {reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
        });
    }
    for (const udp::Socket s : sockets)
        udp::close(s);
    return 0;
}

} // namespace orvane::sim

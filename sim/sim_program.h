// The program around a simulated device: its command line and its one-thread
// ppoll() loop over three sockets (the device's, a foreign sender's on the
// same port, the control socket). The device itself only decides what to
// send and when. Native only.
#pragma once

#include <sys/prctl.h>

#include <array>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "datagrams.h"
#include "sim_socket.h"

namespace orvane::sim {

// What every simulator's usage ends with.
inline constexpr std::string_view common_usage =
    R"(  --lifetime SECONDS   exit after this long, 0 for never (default 0)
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
        if (option == "--address" && address)
            options.address = *address;
        else if (option == "--foreign" && address)
            options.foreign = *address;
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
// and, where it stamps what it sends as it leaves, void on_send(Outgoing&).
// The command "quit" is the program's own.
template <class Device> int serve(std::string_view program, const ProgramOptions& options, Device& device)
{
    const sigset_t wait_mask = catch_stop_signals();
    // Wake-ups exactly when due, not up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    const int device_fd = bind_udp(program, {options.address, options.port});
    const int foreign_fd = bind_udp(program, {options.foreign, options.port});
    const int control_fd = bind_udp(program, options.control);
    std::cout << "ready" << std::endl;

    const Clock::time_point start = Clock::now();
    const std::optional<Clock::time_point> end =
        options.lifetime.count() > 0 ? std::optional(start + options.lifetime) : std::nullopt;
    static Buffer datagram_buffer;
    static Buffer control_buffer;
    std::array<pollfd, 3> fds = {{{device_fd, POLLIN, 0}, {foreign_fd, POLLIN, 0}, {control_fd, POLLIN, 0}}};

    bool quit = false;
    while (stop_signal == 0 && !quit) {
        const Clock::time_point now = Clock::now();
        if (end && now >= *end) {
            std::cerr << program << ": lifetime of " << options.lifetime.count() << " s is over\n";
            break;
        }
        for (Outgoing& datagram : device.take_due(now)) {
            if constexpr (requires { device.on_send(datagram); }) device.on_send(datagram);
            send_to(program, datagram.from_foreign ? foreign_fd : device_fd, datagram.to, datagram.bytes);
        }

        std::optional<Clock::time_point> wake = device.next_due();
        if (end && (!wake || *end < *wake)) wake = end;
        const timespec timeout = wake ? until<Clock>(*wake, Clock::now()) : timespec{};
        if (ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, &wait_mask) < 0) {
            if (errno == EINTR) continue;
            fail(program, std::string("ppoll: ") + std::strerror(errno));
        }

        const auto take_datagrams = [&] {
            receive_all(device_fd, datagram_buffer, [&](Peer from, std::span<const std::uint8_t> bytes) {
                device.on_datagram(from, bytes, Clock::now());
            });
        };
        take_datagrams();
        receive_all(foreign_fd, datagram_buffer, [](Peer, std::span<const std::uint8_t>) {});
        receive_all(control_fd, control_buffer, [&](Peer from, std::span<const std::uint8_t> bytes) {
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
            send_to(program, control_fd, from, {reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
        });
    }
    close(device_fd);
    close(foreign_fd);
    close(control_fd);
    return 0;
}

} // namespace orvane::sim

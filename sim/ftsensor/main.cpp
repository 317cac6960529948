// orvane-sim-sensor: a force/torque sensor on real UDP sockets, scripted over
// a control socket. One thread, one ppoll() loop; replies wait in the
// sensor's queue and the loop wakes for the earliest one.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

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

namespace {

using orvane::sim::Clock;
using orvane::sim::Peer;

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

[[noreturn]] void fail(const std::string& why)
{
    std::cerr << "orvane-sim-sensor: " << why << '\n';
    std::exit(1);
}

[[noreturn]] void fail_usage(const std::string& why)
{
    std::cerr << "orvane-sim-sensor: " << why << '\n' << usage_text;
    std::exit(2);
}

template <class T> std::optional<T> parse_unsigned(std::string_view text)
{
    T value{};
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || stop != text.data() + text.size()) return std::nullopt;
    return value;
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
        const auto port = parse_unsigned<std::uint16_t>(value);
        const auto control = orvane::sim::parse_peer(value);
        const auto seconds = parse_unsigned<std::uint32_t>(value);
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

sockaddr_in socket_address(Peer peer)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(peer.address);
    address.sin_port = htons(peer.port);
    return address;
}

// No SO_REUSEADDR: a second simulator on the same address fails here, loudly.
int bind_udp(Peer at)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) fail(std::string("socket: ") + std::strerror(errno));
    const sockaddr_in address = socket_address(at);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        fail("cannot bind " + orvane::sim::format_peer(at) + ": " + std::strerror(errno));
    return fd;
}

void send_to(int fd, Peer to, const orvane::sim::Bytes& bytes)
{
    const sockaddr_in address = socket_address(to);
    if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
        std::cerr << "orvane-sim-sensor: send to " << orvane::sim::format_peer(to) << ": " << std::strerror(errno)
                  << '\n';
}

using Buffer = std::array<std::uint8_t, 65536>;

// Reads every datagram waiting on `fd`, handing each to `take`.
template <class Take> void receive_all(int fd, Buffer& buffer, Take take)
{
    for (;;) {
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const ssize_t size =
            recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (size < 0) return;
        take(Peer{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)},
             std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(size)));
    }
}

volatile std::sig_atomic_t stop_signal = 0;

void on_stop_signal(int)
{
    stop_signal = 1;
}

// Signals stay blocked except inside ppoll(), so one cannot slip in between
// the check and the wait.
sigset_t catch_stop_signals()
{
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Standard output is a pipe that the starter may close after "ready".
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    return previous;
}

timespec until(Clock::time_point deadline, Clock::time_point now)
{
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    const long long ns = std::max<long long>(wait.count(), 0);
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse_options(argc, argv);
    const sigset_t wait_mask = catch_stop_signals();
    // Wake-ups exactly when due, not up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    const int sensor_fd = bind_udp({options.address, options.port});
    const int foreign_fd = bind_udp({options.foreign, options.port});
    const int control_fd = bind_udp(options.control);
    std::cout << "ready" << std::endl;

    const Clock::time_point start = Clock::now();
    const std::optional<Clock::time_point> end =
        options.lifetime.count() > 0 ? std::optional(start + options.lifetime) : std::nullopt;
    orvane::sim::Sensor sensor;
    static Buffer request_buffer;
    static Buffer control_buffer;
    std::array<pollfd, 3> fds = {{{sensor_fd, POLLIN, 0}, {foreign_fd, POLLIN, 0}, {control_fd, POLLIN, 0}}};

    while (stop_signal == 0 && !sensor.quit_requested()) {
        const Clock::time_point now = Clock::now();
        if (end && now >= *end) {
            std::cerr << "orvane-sim-sensor: lifetime of " << options.lifetime.count() << " s is over\n";
            break;
        }
        for (const orvane::sim::Outgoing& datagram : sensor.take_due(now))
            send_to(datagram.from_foreign ? foreign_fd : sensor_fd, datagram.to, datagram.bytes);

        std::optional<Clock::time_point> wake = sensor.next_due();
        if (end && (!wake || *end < *wake)) wake = end;
        const timespec timeout = wake ? until(*wake, Clock::now()) : timespec{};
        if (ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, &wait_mask) < 0) {
            if (errno == EINTR) continue;
            fail(std::string("ppoll: ") + std::strerror(errno));
        }

        const auto take_requests = [&] {
            receive_all(sensor_fd, request_buffer, [&](Peer from, std::span<const std::uint8_t> bytes) {
                sensor.on_request(from, bytes, Clock::now());
            });
        };
        take_requests();
        receive_all(foreign_fd, request_buffer, [](Peer, std::span<const std::uint8_t>) {});
        receive_all(control_fd, control_buffer, [&](Peer from, std::span<const std::uint8_t> bytes) {
            // A request that a test sent before this command is waiting by
            // now: take it first, so that the command's reply reflects it.
            take_requests();
            const std::string reply =
                sensor.on_control({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, Clock::now());
            send_to(control_fd, from, {reply.begin(), reply.end()});
        });
    }
    close(sensor_fd);
    close(foreign_fd);
    close(control_fd);
    return 0;
}

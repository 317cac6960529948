// orvane-sim-card: an I/O card on real UDP sockets that streams to the host
// and takes the offsets it is sent, scripted over a control socket. One
// thread, one ppoll() loop that wakes when the next datagram is due.
#include <sys/prctl.h>

#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "card.h"
#include "sim_socket.h"

namespace {

namespace sim = orvane::sim;
using sim::Clock;
using sim::Peer;
constexpr std::string_view program = "orvane-sim-card";

constexpr std::string_view usage_text = R"(usage: orvane-sim-card [options]
  --address A          the card's address, bound to A:5555 (default 127.0.0.4)
  --host HOST:PORT     where it streams to (default 127.0.0.1:5556)
  --foreign F          address of the foreign sender, bound to F:5555 (default 127.0.0.5)
  --control HOST:PORT  the control socket (default 127.0.0.1:47155)
  --rate N             datagrams per second from the start, 0 for none (default 1000)
  --lifetime SECONDS   exit after this long, 0 for never (default 0)
  --help               show this text
Prints "ready" once its sockets are bound; ends on SIGTERM, SIGINT or the
control command "quit".
)";

constexpr std::uint16_t card_port = 5555;

struct Options {
    std::uint32_t address = 0x7F000004;
    Peer host = {0x7F000001, 5556};
    std::uint32_t foreign = 0x7F000005;
    Peer control = {0x7F000001, 47155};
    std::uint32_t rate = 1000;
    std::chrono::seconds lifetime{0};
};

[[noreturn]] void fail_usage(const std::string& why)
{
    std::cerr << program << ": " << why << '\n' << usage_text;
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
        const auto address = sim::parse_address(value);
        const auto peer = sim::parse_peer(value);
        const auto number = sim::parse_number<std::uint32_t>(value);
        if (option == "--address" && address)
            options.address = *address;
        else if (option == "--host" && peer)
            options.host = *peer;
        else if (option == "--foreign" && address)
            options.foreign = *address;
        else if (option == "--control" && peer)
            options.control = *peer;
        else if (option == "--rate" && number && *number <= sim::Card::highest_rate)
            options.rate = *number;
        else if (option == "--lifetime" && number)
            options.lifetime = std::chrono::seconds(*number);
        else
            fail_usage("bad option: " + std::string(option) + ' ' + std::string(value));
    }
    return options;
}

// The clock of the send stamps: not slewed, and under Wine the clock behind
// QueryPerformanceCounter, so a host there can compare with it too.
std::uint64_t raw_clock_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse_options(argc, argv);
    const sigset_t wait_mask = sim::catch_stop_signals();
    // Wake-ups exactly when due, not up to 50 us late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);

    const int card_fd = sim::bind_udp(program, {options.address, card_port});
    const int foreign_fd = sim::bind_udp(program, {options.foreign, card_port});
    const int control_fd = sim::bind_udp(program, options.control);
    std::cout << "ready" << std::endl;

    const Clock::time_point start = Clock::now();
    const std::optional<Clock::time_point> end =
        options.lifetime.count() > 0 ? std::optional(start + options.lifetime) : std::nullopt;
    sim::Card card(options.rate);
    static sim::Buffer offsets_buffer;
    static sim::Buffer control_buffer;
    std::array<pollfd, 3> fds = {{{card_fd, POLLIN, 0}, {foreign_fd, POLLIN, 0}, {control_fd, POLLIN, 0}}};

    while (sim::stop_signal == 0 && !card.quit_requested()) {
        const Clock::time_point now = Clock::now();
        if (end && now >= *end) {
            std::cerr << program << ": lifetime of " << options.lifetime.count() << " s is over\n";
            break;
        }
        for (sim::CardDatagram& datagram : card.take_due(now)) {
            sim::Card::stamp_at(datagram.bytes, raw_clock_ns());
            sim::send_to(program, datagram.from_foreign ? foreign_fd : card_fd, options.host, datagram.bytes);
        }

        std::optional<Clock::time_point> wake = card.next_due();
        if (end && (!wake || *end < *wake)) wake = end;
        const timespec timeout = wake ? sim::until<Clock>(*wake, Clock::now()) : timespec{};
        if (ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, &wait_mask) < 0) {
            if (errno == EINTR) continue;
            sim::fail(program, std::string("ppoll: ") + std::strerror(errno));
        }

        const auto take_offsets = [&] {
            sim::receive_all(card_fd, offsets_buffer,
                             [&](Peer from, std::span<const std::uint8_t> bytes) { card.on_offsets(from, bytes); });
        };
        take_offsets();
        sim::receive_all(foreign_fd, offsets_buffer, [](Peer, std::span<const std::uint8_t>) {});
        sim::receive_all(control_fd, control_buffer, [&](Peer from, std::span<const std::uint8_t> bytes) {
            // Offsets that a test sent before this command are waiting by
            // now: take them first, so that the command's reply reflects them.
            take_offsets();
            const std::string reply =
                card.on_control({reinterpret_cast<const char*>(bytes.data()), bytes.size()}, Clock::now());
            sim::send_to(program, control_fd, from,
                         {reinterpret_cast<const std::uint8_t*>(reply.data()), reply.size()});
        });
    }
    close(card_fd);
    close(foreign_fd);
    close(control_fd);
    return 0;
}

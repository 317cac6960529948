// orvane-sim-card: an I/O card on real UDP sockets that streams to the host
// and takes the offsets it is sent, scripted over a control socket. The
// program's loop wakes when the next datagram is due.
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "card.h"
#include "card_replay.h"
#include "replay_file.h"
#include "sim_addresses.h"
#include "sim_program.h"

namespace {

constexpr std::string_view program = "orvane-sim-card";

constexpr std::string_view usage_text = R"(usage: orvane-sim-card [options]
  --address A          the card's address (default 127.0.0.4)
  --port P             the card's port (default 5555)
  --host HOST:PORT     where it streams to (default 127.0.0.1:5556)
  --foreign F          address of the foreign sender, bound to F:P (default 127.0.0.5)
  --control HOST:PORT  the control socket (default 127.0.0.1:47155)
  --rate N             datagrams per second from the start, 0 for none (default 1000)
  --replay FILE        stream the datagrams of a recording (orvane card monitor --record) at
                       their recorded times instead, then end, saying how late they were sent;
                       from the control command "play", the first datagram to the card's port,
                       or --start-in after ready, whichever is first
  --start-in SECONDS   (with --replay) default 1
)";

// Seconds with up to three decimals, as milliseconds.
std::optional<std::chrono::milliseconds> start_seconds(std::string_view text)
{
    char* end = nullptr;
    const std::string copy(text);
    const double seconds = std::strtod(copy.c_str(), &end);
    if (copy.empty() || *end != '\0' || !(seconds >= 0) || seconds > 3600) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 0.5));
}

int replay_recording(const orvane::sim::ProgramOptions& options, orvane::sim::Peer host, const std::string& path,
                     std::chrono::milliseconds start_in)
{
    namespace sim = orvane::sim;
    sim::recording::Recording recording = sim::load_recording(program, path, sim::recording::Device::card);
    // Standard output's first line stays "ready".
    std::cerr << "replaying " << path << ": " << recording.entries.size() << " datagrams to " << sim::format_peer(host)
              << (recording.started.empty() ? "" : ", recorded " + recording.started) << std::endl;
    // The program's loop binds its sockets first; the start counts from about then.
    sim::CardReplay replay(std::move(recording), host, sim::Clock::now() + start_in);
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
        plan::card_ipv4, sim::Card::port, plan::card_foreign_ipv4, {plan::host_ipv4, plan::card_control_port}};
    sim::Peer host{plan::host_ipv4, plan::card_host_port};
    std::uint32_t rate = 1000;
    std::string replay;
    std::chrono::milliseconds start_in{1000};
    sim::parse_options(program, usage_text, argc, argv, options, [&](std::string_view option, std::string_view value) {
        const auto peer = sim::parse_peer(value);
        const auto number = sim::parse_number<std::uint32_t>(value);
        const auto port = sim::parse_number<std::uint16_t>(value);
        if (option == "--port" && port && *port > 0)
            options.port = *port;
        else if (option == "--host" && peer)
            host = *peer;
        else if (option == "--rate" && number && *number <= sim::Card::highest_rate)
            rate = *number;
        else if (option == "--replay")
            replay = value;
        else if (option == "--start-in" && start_seconds(value))
            start_in = *start_seconds(value);
        else
            return false;
        return true;
    });
    if (!replay.empty()) return replay_recording(options, host, replay, start_in);
    sim::Card card(host, rate);
    return sim::serve(program, options, card);
}

// orvane-sim-card: an I/O card on real UDP sockets that streams to the host
// and takes the offsets it is sent, scripted over a control socket. The
// program's loop wakes when the next datagram is due.
#include <string_view>

#include "card.h"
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
)";

} // namespace

int main(int argc, char** argv)
{
    namespace sim = orvane::sim;
    namespace plan = orvane::sim_addresses;
    sim::ProgramOptions options{
        plan::card_ipv4, sim::Card::port, plan::card_foreign_ipv4, {plan::host_ipv4, plan::card_control_port}};
    sim::Peer host{plan::host_ipv4, plan::card_host_port};
    std::uint32_t rate = 1000;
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
        else
            return false;
        return true;
    });
    sim::Card card(host, rate);
    return sim::serve(program, options, card);
}

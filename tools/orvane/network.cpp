// What the command-line host checks on the network itself, apart from the
// library: the addresses a person types, this host's own addresses, and who
// sends to a port.
#include <algorithm>
#include <cstdio>
#include <map>

#include "host.h"
#include "net/address_text.h"
#include "platform/sockets.h"

namespace orvane::cli {
namespace {

// The library's own reading of the addresses a host hands it.
namespace address_text = orvane::net;

std::string dotted(std::uint32_t address)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                  address & 0xFF);
    return text;
}

// Four numbers from 0 to 255 without leading zeros, as the library reads
// them: the system's resolver would also take "192.168.1" or "3232235777"
// for an address, which a person rarely means, and some readers take "010"
// as octal 8.
std::optional<std::uint32_t> dotted_quad(const std::string& text)
{
    address_text::Address address = 0;
    if (!address_text::parse_dotted(text, address)) return std::nullopt;
    return address;
}

bool is_own(std::uint32_t address)
{
    constexpr std::uint32_t loopback = 0x7F000001;
    if (address == loopback) return true;
    const std::vector<std::uint32_t> own = sockets::own_addresses();
    return std::find(own.begin(), own.end(), address) != own.end();
}

} // namespace

std::optional<TypedAddress> resolve_typed(const std::string& option, const std::string& as_given, std::string& why)
{
    // Blanks and line ends around the text are ignored, as the library does.
    const std::string typed(address_text::trimmed(as_given));
    const bool numeric = !typed.empty() && typed.find_first_not_of("0123456789.") == std::string::npos;
    std::optional<std::uint32_t> address;
    if (numeric) {
        address = dotted_quad(typed);
        if (!address)
            why =
                option + " " + typed + ": not an IPv4 address (four numbers from 0 to 255 with dots, no leading zeros)";
    } else if (typed.empty()) {
        why = option + " is empty";
    } else {
        std::string cause;
        address = sockets::look_up(typed, cause);
        if (!address) why = option + " " + typed + ": does not resolve to an IPv4 address (" + cause + ")";
    }
    if (!address) return std::nullopt;
    if (*address == 0 || *address == 0xFFFFFFFF) {
        why = option + " " + typed + ": not the address of one device";
        return std::nullopt;
    }
    why.clear();
    return TypedAddress{typed, dotted(*address), is_own(*address)};
}

void print_port_holder_hint(unsigned port)
{
    std::fprintf(stderr,
                 "orvane: UDP port %u is in use on this host (another program, or another orvane); to see which:\n"
                 "  ss -ulpn 'sport = :%u'                (Linux)\n"
                 "  netstat -ano -p udp | findstr :%u    (Windows: the last column is the process id)\n",
                 port, port, port);
}

std::vector<std::string> senders_on_port(unsigned port, std::chrono::milliseconds listen)
{
    sockets::PortListener listener(port);
    switch (listener.failure()) {
    case sockets::PortListener::Failure::none:
        break;
    case sockets::PortListener::Failure::no_network:
        return {"cannot listen: the system's networking did not start"};
    case sockets::PortListener::Failure::no_socket:
        return {"cannot listen: no socket"};
    case sockets::PortListener::Failure::in_use:
        return {"cannot listen on port " + std::to_string(port) + ": it is in use"};
    }
    std::map<std::string, long> counts;
    const auto until = std::chrono::steady_clock::now() + listen;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const std::optional<std::uint32_t> sender = listener.next_sender(left);
        if (!sender) break;
        ++counts[dotted(*sender)];
    }
    std::vector<std::string> lines;
    for (const auto& [sender, count] : counts)
        lines.push_back(sender + ": " + std::to_string(count) + " datagram" + (count == 1 ? "" : "s"));
    return lines;
}

} // namespace orvane::cli

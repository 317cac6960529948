// What orvane doctor asks of the system about the way to a device, read
// only: this host's interfaces, the route the system picks, its neighbour
// (ARP) table, who holds a UDP port, the firewall's rules, the system
// itself, and a passive watch of a link. Addresses are IPv4, the first octet
// in the most significant byte. Implemented in posix/ and win32/; where a
// system cannot tell, the answer says so and why.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::cli::diagnosis {

using Address = std::uint32_t;

// One IPv4 address of an interface, also of one that is down.
struct Interface {
    std::string name;
    Address address = 0;
    int prefix_length = 0;
    bool up = false;      // switched on
    bool carrier = false; // its link is there: a cable, a peer
};

[[nodiscard]] std::vector<Interface> interfaces();

// The route the system takes to a device.
struct Route {
    std::string link;
    Address source = 0;             // the local address it sends from
    std::optional<Address> gateway; // set when the route leaves through one
};

// Nothing, and why in `why`, when there is no route.
[[nodiscard]] std::optional<Route> route_to(Address device, std::string& why);

// The neighbour (ARP) table's entry for an address.
struct Neighbour {
    enum class State { answered, asking, unanswered, fixed };
    State state = State::asking;
    std::string hardware; // "02:00:00:00:00:01", "" until answered
    std::string link;
};

struct NeighbourLookup {
    std::optional<Neighbour> entry; // nothing: no entry
    std::string cannot_tell;        // set when the table could not be read
};

[[nodiscard]] NeighbourLookup neighbour_of(Address address);

// The programs that hold a UDP port: "python3 (process 1234)".
struct PortHolders {
    std::vector<std::string> programs;
    std::string cannot_tell; // set when the system does not say who
};

[[nodiscard]] PortHolders udp_port_holders(unsigned port);

// Firewall rules on this host that may drop a device's UDP traffic.
struct FirewallFinding {
    std::string where;  // "nftables table inet filter, chain input", "Windows firewall rule 'X'"
    std::string rule;   // the rule as the system writes it
    bool drops = false; // drops or rejects such traffic (otherwise it may, or it names it)
};

struct Firewall {
    std::vector<std::string> read; // what was read: "nftables", "iptables"
    std::vector<FirewallFinding> findings;
    std::string cannot_tell; // set when nothing could be read, with why
};

// Rules that name one of `ports` or `device`, and filters that drop what
// they do not accept.
[[nodiscard]] Firewall firewall_rules(const std::vector<unsigned>& ports, Address device);

// Facts about the system that bear on timing: its name and version, Wine,
// the timer resolution in force.
struct SystemFact {
    std::string name;
    std::string text;
    bool warn = false;
};

[[nodiscard]] std::vector<SystemFact> system_facts();

// What a passive watch saw a device send on a link.
struct Sighting {
    enum class Kind { asks_for, answers, udp };
    Kind kind = Kind::udp;
    std::string hardware; // the sender's hardware address
    Address target = 0;   // the address asked for, or the datagram's destination
    unsigned port = 0;    // the datagram's destination port
};

// Watches the frames from one address on one interface, sending nothing.
class LinkWatch {
public:
    LinkWatch(const std::string& link, Address device);
    ~LinkWatch();
    LinkWatch(const LinkWatch&) = delete;
    LinkWatch& operator=(const LinkWatch&) = delete;

    // Why it cannot watch (not permitted, not on this system), or "".
    [[nodiscard]] const std::string& cannot_watch() const { return cannot_watch_; }
    // What arrived since the last call.
    [[nodiscard]] std::vector<Sighting> take();

private:
    std::intptr_t socket_ = -1;
    Address device_ = 0;
    std::string cannot_watch_;
};

} // namespace orvane::cli::diagnosis

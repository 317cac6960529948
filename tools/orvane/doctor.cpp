// orvane doctor: a ladder of checks per device, from the address typed to
// one real exchange, printed as each runs; the first failure gets a verdict
// and its fix. It changes nothing: no setting of this host, no frame on the
// bus, to the sensor one read request, to the card nothing.
#include "doctor.h"
#include "can_library.h"
#include "ftsensor/datagrams.h"
#include "listening_channel.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/diagnosis.h"
#include "platform/link_socket.h"
#include "platform/processes.h"
#include "platform/sockets.h"
#include "sim_addresses.h"

namespace orvane::cli {

// The text repeats values that the code holds elsewhere: the default net 0 and the 1500 ms in
// doctor_command, and the simulated addresses in sim_addresses.h. None of it is built from those
// values, so a changed default has to be changed here by hand too.
const char* const doctor_usage =
    "usage: orvane doctor [--sensor ADDRESS] [--card ADDRESS] [--can-net N] [--listen MS]\n"
    "                     [--can-library PATH]\n"
    "\n"
    "  Checks the way to each device, one step after another, and says for the first that\n"
    "  fails why the device does not answer and what to do. Without --sensor, --card or\n"
    "  --can-net it checks all three at the simulated cell's addresses (sensor 127.0.0.2,\n"
    "  card 127.0.0.4, net 0); with any of them, only those named.\n"
    "\n"
    "  sensor and card: the address; the route (interface, source address, the device's\n"
    "  subnet or a gateway); the interface (up, its link); the fixed local port (free, or\n"
    "  which program holds it); the firewall's rules for the ports (read only); one\n"
    "  exchange (sensor: one read request, its reply and how late; card: its datagrams\n"
    "  and where they come from, nothing sent); the neighbour (ARP) entry, and two\n"
    "  hardware addresses for one device.\n"
    "  gripper: the CAN interface library found, as the gripper commands choose it; the\n"
    "  net opened passively (identifiers added, nothing written), the frames seen.\n"
    "\n"
    "  --listen MS          how long to listen to the card and the CAN net (default 1500)\n"
    "  --can-library PATH   the CAN interface library, as for orvane gripper\n"
    "\n"
    "  Nothing is changed: no setting of this host, no frame on the bus, no offsets to\n"
    "  the card. Some checks need root on Linux (the firewall's rules, watching a link\n"
    "  for where the card sends and for address conflicts); without it they say\n"
    "  \"cannot tell\".\n"
    "\n"
    "exit codes: 0 every check ok, 2 cannot load the library, 3 a check failed,\n"
    "            5 warnings only, 64 usage\n";

// The top byte is the first number, so 0x7F000002 prints as 127.0.0.2. The address must have its
// first octet in the high bits, the form that the subnet masks and the loopback test below also
// rely on.
std::string dotted_address(std::uint32_t a)
{
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

namespace {

namespace dx = diagnosis;
using Clock = std::chrono::steady_clock;
using Address = std::uint32_t;

const OptionSet doctor_options{{"--sensor", "--card", "--can-net", "--listen", "--can-library"}, {}, 0};

// Only warn and fail reach the exit code. unknown is for a check that could not be made and note
// for a line of plain text; neither changes the device's result.
enum class Status { ok, warn, fail, unknown, note };

// A note gets an empty word, which the padded column in rung() still fills, so its text lines up
// under the others. The switch has no default, so a compiler can point out an enumerator added
// without a word.
const char* status_word(Status s)
{
    switch (s) {
    case Status::ok:
        return "ok";
    case Status::warn:
        return "warn";
    case Status::fail:
        return "fail";
    case Status::unknown:
        return "?";
    case Status::note:
        return "";
    }
    return "";
}

// One device's checks: each printed as it runs; the first failure's verdict
// and fix at the end.
class Ladder {
public:
    explicit Ladder(std::string title) { std::printf("\n%s\n", title.c_str()); }

    // The result only climbs, from ok to warn to fail. A warning after a failure is printed but
    // leaves worst_ at fail, because it is taken up only while worst_ is still ok.
    void rung(Status status, const char* name, const std::string& text)
    {
        std::printf("  %-5s %-14s %s\n", status_word(status), name, text.c_str());
        // The next check may take a second, or as long as --listen says. Without the flush, output
        // that goes to a pipe or a file would stay in the buffer and not show which step is
        // running.
        std::fflush(stdout);
        if (status == Status::warn && worst_ == Status::ok) worst_ = Status::warn;
        if (status == Status::fail) worst_ = Status::fail;
    }

    // A failure; the first one's verdict and fix are the device's.
    void fail(const char* name, const std::string& text, const std::string& verdict, const std::string& fix)
    {
        // Every failure is printed and counts for the exit code, also when an earlier one already
        // owns the verdict.
        rung(Status::fail, name, text);
        // An empty verdict_ is the mark that none has been set, so callers must pass a non-empty
        // text; otherwise a later failure would take over the verdict and the fix.
        if (verdict_.empty()) {
            verdict_ = verdict;
            fix_ = fix;
        }
    }

    [[nodiscard]] bool failed() const { return worst_ == Status::fail; }

    // The verdict, and the exit code this device asks for.
    int finish()
    {
        if (!verdict_.empty()) {
            std::printf("  verdict: %s\n", verdict_.c_str());
            std::printf("  fix:     %s\n", fix_.c_str());
        }
        // The code follows worst_ and not verdict_, since a fail can also be printed through
        // rung() directly, which sets no verdict.
        return worst_ == Status::fail ? exit_device_error : worst_ == Status::warn ? exit_warnings : exit_ok;
    }

private:
    Status worst_ = Status::ok;
    std::string verdict_, fix_;
};

bool on_subnet(Address device, const dx::Interface& i)
{
    // A /0 would match every address and need a shift by 32 bits, which is undefined for a 32-bit
    // value. A /32 holds the interface's own address alone, so no device can be on its subnet.
    if (i.prefix_length <= 0 || i.prefix_length >= 32) return false;
    const Address mask = 0xFFFFFFFFu << (32 - i.prefix_length);
    return (device & mask) == (i.address & mask);
}

std::string subnet_text(const dx::Interface& i)
{
    const Address mask = i.prefix_length == 0 ? 0 : 0xFFFFFFFFu << (32 - i.prefix_length);
    return dotted_address(i.address & mask) + "/" + std::to_string(i.prefix_length);
}

bool on_this_host(Address a)
{
    return (a >> 24) == 127;
}

std::string ms_text(Clock::duration d)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f ms", std::chrono::duration<double, std::milli>(d).count());
    return text;
}

// What the route and interface checks found, for the later ones.
struct Way {
    // Empty when the system names no route; the card's check then says "this host" where it would
    // give the source address.
    std::optional<dx::Route> route;
    // Stays empty on loopback and also where no interface of this host could be tied to the
    // device. The later checks test it before they watch the link or look at the interface.
    std::optional<dx::Interface> link; // the one the device is reached through
    bool usable = false;               // up, with its link, on the device's subnet
    // Not set when an interface holds the device's subnet but the route still goes through a
    // gateway; link is then that interface, so that its state can be checked.
    bool gateway_only = false;         // reached through a gateway, on no subnet of this host
};

// Sorts the device into one of four cases, tested in this order: loopback, no route, a route
// through a gateway, a direct route. A local interface on the device's subnet turns the second and
// third from a failure into a warning, because the interface check that follows may find the real
// cause.
Way check_route(Ladder& ladder, Address device)
{
    Way way;
    std::string why;
    way.route = dx::route_to(device, why);
    const std::vector<dx::Interface> all = dx::interfaces();
    // Loopback returns with link empty and usable set. That pair tells check_interface to print
    // its loopback line, while an empty link without usable makes it print nothing.
    if (on_this_host(device)) {
        ladder.rung(Status::ok, "route", "on this host (loopback): a simulator or a program on this machine");
        way.usable = true;
        return way;
    }
    std::optional<dx::Interface> subnet_of;
    for (const dx::Interface& i : all)
        if (on_subnet(device, i) && (!subnet_of || (i.up && !subnet_of->up))) subnet_of = i;
    // A subnet without a route is only a warning here: when its interface is down or has no link,
    // the next check fails with that as the verdict. Failing at once would put "no route" in the
    // verdict in place of the cause.
    if (!way.route) {
        if (subnet_of) {
            way.link = subnet_of;
            ladder.rung(Status::warn, "route",
                        "none (" + why + "); " + subnet_of->name + " holds the device's subnet " +
                            subnet_text(*subnet_of));
        } else {
            ladder.fail("route", "none: " + why, "no route: this host has no way to " + dotted_address(device),
                        "give an interface an address in the device's subnet, and bring it up");
        }
        return way;
    }
    const dx::Route& r = *way.route;
    const std::string from = r.link + " from " + dotted_address(r.source);
    if (r.gateway) {
        const std::string text = from + " through the gateway " + dotted_address(*r.gateway);
        if (subnet_of) {
            // The interface that holds the device's subnet is not taking the traffic: the next rung says why.
            way.link = subnet_of;
            ladder.rung(Status::warn, "route",
                        text + ", not through " + subnet_of->name + ", which holds the device's subnet " +
                            subnet_text(*subnet_of));
            return way;
        }
        // link stays empty here, so without this flag check_neighbour would take the device for
        // one on this host.
        way.gateway_only = true;
        // Collects this host's subnets, loopback left out, so that the verdict shows what the
        // device's address was compared with.
        std::string subnets;
        for (const dx::Interface& i : all)
            if (!on_this_host(i.address)) subnets += (subnets.empty() ? "" : ", ") + i.name + " " + subnet_text(i);
        ladder.fail("route", text,
                    "another subnet: " + dotted_address(device) + " is on none of this host's subnets (" +
                        (subnets.empty() ? std::string("none") : subnets) +
                        "), so it is reached through a gateway, and these devices never are",
                    "put the device and one interface of this host on one subnet: give the interface an address "
                    "there (ip addr add / the adapter's IPv4 settings), or give the device one in the "
                    "interface's");
        return way;
    }
    // Name and subnet must both match, as one interface can be listed with several addresses. The
    // entry kept is the one whose address shares the device's subnet, and its prefix is what gets
    // printed.
    for (const dx::Interface& i : all)
        if (i.name == r.link && on_subnet(device, i)) way.link = i;
    // The route is direct but no address of that interface shares the device's subnet. Any entry
    // with the interface's name then serves, so that the later checks still have a link to test
    // and to watch.
    if (!way.link) {
        for (const dx::Interface& i : all)
            if (i.name == r.link) way.link = i;
        ladder.rung(Status::warn, "route", from + ", directly, though the device is not on its subnet");
        return way;
    }
    ladder.rung(Status::ok, "route", from + ", on its subnet " + subnet_text(*way.link));
    return way;
}

void check_interface(Ladder& ladder, Way& way)
{
    // Without a link and without usable, the route check has already reported the failure, so
    // nothing is added here.
    if (!way.link) {
        if (way.usable) ladder.rung(Status::ok, "interface", "loopback");
        return;
    }
    const dx::Interface& i = *way.link;
    const std::string name = i.name + " (" + dotted_address(i.address) + "/" + std::to_string(i.prefix_length) + ")";
    // Down is tested before the missing link, because an interface that is switched off needs
    // another fix than a cable, and the first failure decides the verdict.
    if (!i.up) {
        ladder.fail("interface", name + " is down",
                    "link down: " + i.name + ", the interface on the device's subnet, is switched off",
                    "bring it up (ip link set " + i.name +
                        " up; on Windows enable the adapter), then check "
                        "its cable");
        return;
    }
    if (!i.carrier) {
        ladder.fail("interface", name + " is up but has no link",
                    "link down: " + i.name + " has no link: no cable, a switch port off, or the device off",
                    "check the cable, the switch and the device's power; the interface's lights");
        return;
    }
    // An interface that is up with its link is not enough: without a route, or with one through a
    // gateway, usable stays false although this rung is ok.
    way.usable = way.route.has_value() && !way.route->gateway;
    ladder.rung(Status::ok, "interface", name + " up, link there");
}

// The fixed local port, held open for the exchange when it is free.
std::unique_ptr<link::LinkSocket> check_port(Ladder& ladder, Address device, unsigned port, const char* device_name)
{
    // Creating the socket is already the test: failure() tells whether the port could be taken.
    // The caller gets the same socket, so no other program can take the port between this check
    // and the exchange. A null return means there is no exchange.
    auto socket = std::make_unique<link::LinkSocket>(device, port);
    const std::string what = "UDP " + std::to_string(port);
    switch (socket->failure()) {
    case link::LinkSocket::Failure::none:
        ladder.rung(Status::ok, "local port", what + " free");
        return socket;
    case link::LinkSocket::Failure::in_use: {
        // The names of the holding programs are joined for the text. If there are none, the reason
        // why the system cannot tell stands in, and failing that a general phrase, so the verdict
        // never names an empty holder.
        const dx::PortHolders holders = dx::udp_port_holders(port);
        std::string who;
        for (const std::string& p : holders.programs)
            who += (who.empty() ? "" : ", ") + p;
        if (who.empty()) who = holders.cannot_tell.empty() ? "a program the system does not name" : holders.cannot_tell;
        ladder.fail("local port", what + " is in use: held by " + who,
                    std::string("port in use: ") + who + " holds " + what + ", where the library takes the " +
                        device_name + "'s datagrams",
                    "end that program (another host program, or another orvane) or wait until it is done; "
                    "ss -ulpn 'sport = :" +
                        std::to_string(port) + "' (Linux) or netstat -ano -p udp (Windows) names it too");
        return nullptr;
    }
    default:
        ladder.fail("local port", what + ": cannot bind: " + socket->failure_text(),
                    "no socket: this host cannot open " + what + " (" + socket->failure_text() + ")",
                    "check that the system's networking is running");
        return nullptr;
    }
}

void check_firewall(Ladder& ladder, Address device, const std::vector<unsigned>& ports)
{
    if (on_this_host(device)) {
        ladder.rung(Status::ok, "firewall", "not on loopback");
        return;
    }
    const dx::Firewall f = dx::firewall_rules(ports, device);
    // Being unable to tell ends the check only if nothing at all was read. If some rules were
    // read, the result below rests on those, and the ok line names what was read.
    if (!f.cannot_tell.empty() && f.read.empty()) {
        ladder.rung(Status::unknown, "firewall", "cannot tell: " + f.cannot_tell);
        return;
    }
    std::string read;
    for (const std::string& r : f.read)
        read += (read.empty() ? "" : " and ") + r;
    std::string port_text;
    for (const unsigned p : ports)
        port_text += (port_text.empty() ? "" : ", ") + std::to_string(p);
    // All findings are searched for a dropping rule before any is shown as a warning, so a rule
    // that surely drops the traffic is not hidden behind a milder finding listed earlier. The
    // first such rule is enough for the verdict.
    for (const dx::FirewallFinding& finding : f.findings)
        if (finding.drops) {
            ladder.fail("firewall", finding.where + ": " + finding.rule,
                        "firewall: a rule on this host drops the device's traffic (" + finding.where + ": " +
                            finding.rule + ")",
                        "let UDP " + port_text + " from " + dotted_address(device) +
                            " through: remove that rule or put an accept before it (nft delete rule ... / the "
                            "Windows firewall's inbound rules)");
            return;
        }
    // None of the findings left here is marked as dropping the device's traffic. The first one is
    // shown as a warning, and the return in the loop leaves it at that one.
    for (const dx::FirewallFinding& finding : f.findings) {
        ladder.rung(Status::warn, "firewall",
                    finding.where + ": " + finding.rule + " (drops what no rule accepts: make sure UDP " + port_text +
                        " is accepted)");
        return;
    }
    ladder.rung(Status::ok, "firewall", read + ": no rule drops UDP " + port_text + " or " + dotted_address(device));
}

// Works in two steps: resolve_typed turns what was typed into dotted text, and look_up turns that
// into the number the other checks use. An empty result means a failure has been printed and the
// device's ladder ends, since each later check needs the number.
std::optional<Address> check_address(Ladder& ladder, const std::string& option, const std::string& typed)
{
    std::string why;
    const std::optional<TypedAddress> ip = resolve_typed(option, typed, why);
    if (!ip) {
        ladder.fail("address", why, "the address does not resolve: " + why,
                    "give the device's address as four numbers with dots, as its setup shows it");
        return std::nullopt;
    }
    std::string lookup_why;
    const std::optional<std::uint32_t> address = sockets::look_up(ip->dotted, lookup_why);
    if (!address) {
        ladder.fail("address", ip->dotted + ": " + lookup_why, "the address does not resolve", "give a dotted address");
        return std::nullopt;
    }
    // Without this stop the later checks would look for the device at this host itself, and their
    // verdicts would speak of a device that was never tried.
    if (ip->own) {
        ladder.fail("address", ip->dotted + " is this host's own address",
                    "own address: " + ip->dotted + " is this host's, not the device's",
                    "give the device's address; this host's is where the device sends to");
        return std::nullopt;
    }
    ladder.rung(Status::ok, "address", ip->typed == ip->dotted ? ip->dotted : ip->typed + " is " + ip->dotted);
    return *address;
}

// What the passive watch saw the device do on the link.
struct Watched {
    // Empty while the watch works. The word "loopback" is also a marker: card_exchange compares
    // against it to leave the reason out of its verdict, so the two places must keep the same
    // text.
    std::string cannot_watch;
    // A set, so the same address seen many times counts once; more than one entry means that two
    // devices send under one IP address.
    std::set<std::string> hardware;                    // the device's hardware addresses
    std::map<std::pair<Address, unsigned>, long> sent; // datagrams by destination
    std::set<Address> asked_for;                       // ARP requests
};

void gather(dx::LinkWatch* watch, Watched& w)
{
    // A null watch is normal, on loopback or where watching is not possible, so callers need not
    // test for it. Every kind of sighting adds its hardware address, so a conflict shows in ARP
    // traffic as well as in datagrams. Results add up in w over repeated calls.
    if (watch == nullptr) return;
    for (const dx::Sighting& s : watch->take()) {
        w.hardware.insert(s.hardware);
        if (s.kind == dx::Sighting::Kind::udp) ++w.sent[{s.target, s.port}];
        if (s.kind == dx::Sighting::Kind::asks_for) w.asked_for.insert(s.target);
    }
}

// Returns null and leaves the reason in w.cannot_watch when there is no link or the watch cannot
// start. Callers create it before they send or listen, so that the device's traffic during the
// exchange is seen.
std::unique_ptr<dx::LinkWatch> watch_for(const Way& way, Address device, Watched& w)
{
    if (!way.link) {
        w.cannot_watch = "loopback";
        return nullptr;
    }
    auto watch = std::make_unique<dx::LinkWatch>(way.link->name, device);
    if (!watch->cannot_watch().empty()) {
        w.cannot_watch = watch->cannot_watch();
        return nullptr;
    }
    return watch;
}

// The neighbour entry, and two hardware addresses for one device.
void check_neighbour(Ladder& ladder, Address device, const Way& way, const Watched& w, bool answered)
{
    // Must come before the test for an empty link: a device behind a gateway has no link either
    // and would be reported as on this host.
    if (way.gateway_only) {
        ladder.rung(Status::unknown, "neighbour", "cannot tell: through a gateway, the neighbour is the gateway");
        return;
    }
    if (!way.link) {
        ladder.rung(Status::ok, "neighbour", "on this host: none needed");
        return;
    }
    // What the watch saw is judged before the system's table, which gives a single entry per
    // device and so cannot show two. This fails even when the exchange went well, as the answer
    // may have come from either device.
    if (w.hardware.size() > 1) {
        std::string list;
        for (const std::string& h : w.hardware)
            list += (list.empty() ? "" : " and ") + h;
        ladder.fail("neighbour", "two hardware addresses send as " + dotted_address(device) + ": " + list,
                    "address conflict: two devices use " + dotted_address(device) + " (" + list + ")",
                    "give each device an address of its own (two cards or sensors left at their factory address "
                    "do this)");
        return;
    }
    const dx::NeighbourLookup n = dx::neighbour_of(device);
    if (!n.cannot_tell.empty()) {
        ladder.rung(Status::unknown, "neighbour", "cannot tell: " + n.cannot_tell);
        return;
    }
    // A missing entry is no concern once the device has answered; if it has not, it is a hint and
    // stays a warning.
    if (!n.entry) {
        ladder.rung(answered ? Status::ok : Status::warn, "neighbour", "no entry for " + dotted_address(device));
        return;
    }
    const std::string where = n.entry->link.empty() ? "" : " on " + n.entry->link;
    switch (n.entry->state) {
    case dx::Neighbour::State::answered:
    case dx::Neighbour::State::fixed:
        ladder.rung(Status::ok, "neighbour",
                    dotted_address(device) + " is " + n.entry->hardware + where +
                        (n.entry->state == dx::Neighbour::State::fixed ? " (fixed)" : ""));
        return;
    default:
        // This fail carries no verdict of its own. answered is false only after the exchange has
        // failed, so the verdict is already set by then.
        ladder.rung(answered ? Status::warn : Status::fail, "neighbour",
                    "nothing answered ARP for " + dotted_address(device) + where);
    }
}

bool nothing_answers_arp(Address device)
{
    // A lookup that cannot tell gives false, so doubt never leads to the verdict that no device is
    // there. Only a lookup that worked, and found no entry or one neither answered nor fixed,
    // gives true.
    const dx::NeighbourLookup n = dx::neighbour_of(device);
    return n.cannot_tell.empty() && (!n.entry || (n.entry->state != dx::Neighbour::State::answered &&
                                                  n.entry->state != dx::Neighbour::State::fixed));
}

std::uint32_t big_endian(const std::vector<std::uint8_t>& b, std::size_t at)
{
    // The bytes 00 00 01 02 give 258. Too few bytes give 0 instead of a read past the end, so a 0
    // can also mean that the field is missing; callers that care must check the length first.
    return b.size() < at + 4 ? 0
                             : std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
                                   std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Serves as both ends of the exchange: the local port that is bound and the port at the sensor
// that the request goes to.
constexpr std::uint16_t sensor_port = 49152;
constexpr std::uint16_t card_local_port = 5556;
// Used only for the firewall check; nothing is sent to this port.
constexpr std::uint16_t card_port = 5555;
// Several messages spell the limit out as 1 ms, so a change here needs those texts changed too.
constexpr auto sensor_limit = std::chrono::milliseconds(1);

void no_device_verdict(Ladder& ladder, Address device, const Way& way, const std::string& text, const char* what)
{
    const std::string on = way.link ? " on " + way.link->name : "";
    // The neighbour table is asked again here, after the exchange, so the answer reflects what
    // happened meanwhile. Without a link, as on loopback, ARP says nothing and the "silent"
    // verdict is used.
    if (way.link && nothing_answers_arp(device))
        ladder.fail("exchange", text,
                    "no device: nothing answered ARP for " + dotted_address(device) + on +
                        ": no device has this address on that network, or it is off",
                    std::string("check the ") + what +
                        "'s address (its display or setup tool), its power and its "
                        "cable; ping " +
                        dotted_address(device) + " should answer");
    else
        ladder.fail("exchange", text,
                    std::string("silent: something is at ") + dotted_address(device) + " but did not answer as a " +
                        what + " would",
                    std::string("check that this address is the ") + what +
                        "'s and that its UDP interface is on; "
                        "a firewall between this host and the device can drop it too");
}

void sensor_exchange(Ladder& ladder, Address device, const Way& way, link::LinkSocket& socket)
{
    Watched w;
    std::unique_ptr<dx::LinkWatch> watch = watch_for(way, device, w);
    // The first datagram to an address without a neighbour entry waits for ARP.
    const bool resolved_before = !on_this_host(device) && !nothing_answers_arp(device);
    // "Aquire once": the read request, the one datagram the doctor sends the sensor.
    const ftsensor::CommandMessage read_request = ftsensor::FT_sensor_commands(ftsensor::Command::Aquire_once);
    const std::vector<std::uint8_t> request(read_request.begin(), read_request.end());
    std::string why;
    // Taken before the send call, so the time measured includes the sending itself.
    const auto sent = Clock::now();
    if (!socket.send(device, sensor_port, request, why)) {
        ladder.fail("exchange", "the read request could not be sent: " + why, "cannot send: " + why,
                    "check the route and the interface above");
        return;
    }
    std::optional<link::Received> reply;
    std::map<Address, long> others;
    std::string network_error;
    // Far longer than the 1 ms limit on purpose: a reply after 30 ms is then reported as late,
    // with its time, and not as missing. The deadline is fixed, so datagrams from other senders do
    // not extend the wait.
    const auto deadline = sent + std::chrono::milliseconds(1000);
    // Ends on a reply from the device, on a network error or at the deadline. Datagrams from other
    // addresses are only counted, and serve for a verdict if the device itself stays silent.
    while (!reply && network_error.empty()) {
        std::optional<link::Received> got = socket.receive_until(deadline, network_error);
        if (!got) break;
        if (got->sender == device)
            reply = std::move(got);
        else
            ++others[got->sender];
    }
    const auto received = Clock::now();
    gather(watch.get(), w);
    if (reply) {
        // The arrival time recorded with the datagram is preferred. The clock read after the loop
        // is the fallback, and it also holds the time this host took to wake up.
        const auto took = (reply->arrived ? *reply->arrived : received) - sent;
        char text[200];
        std::snprintf(text, sizeof text,
                      "one read answered in %s from %s:%u: %zu bytes, sequence %" PRIu32 ", status 0x%08" PRIX32,
                      ms_text(took).c_str(), dotted_address(reply->sender).c_str(), reply->sender_port,
                      reply->bytes.size(), big_endian(reply->bytes, 0), big_endian(reply->bytes, 8));
        // Where the time holds an ARP exchange or this host's wake-up, a
        // little over the limit is not yet the sensor's fault.
        const bool exact = reply->arrived.has_value() && (resolved_before || on_this_host(device));
        // With an exact time the allowance is 0, so 1.4 ms fails as late. Otherwise it is 1 ms:
        // 1.4 ms is then a warning and 2.3 ms still fails.
        const auto allowance = exact ? Clock::duration{} : Clock::duration{sensor_limit};
        // Lateness is judged before content, so a late reply that is also short is reported as
        // late. The length comes before the status word, because a reply too short to hold that
        // word would read as status 0, no fault.
        if (took > sensor_limit && took <= sensor_limit + allowance)
            ladder.rung(Status::warn, "exchange",
                        std::string(text) + " (over the 1 ms limit, but this time holds " +
                            (reply->arrived ? "the ARP exchange before it" : "this host's wake-up") +
                            "; orvane sensor test measures every read)");
        else if (took > sensor_limit)
            ladder.fail("exchange", text,
                        "late: the sensor answered after " + ms_text(took) +
                            "; the library waits 1 ms, so each read times out and the next takes this late reply",
                        "a direct cable or a quiet network to the sensor, nothing else on its link; the sensor's "
                        "own filter and rate settings; orvane sensor test measures every read");
        else if (reply->bytes.size() < 36)
            ladder.rung(Status::warn, "exchange", std::string(text) + " (shorter than the 36 of a reply)");
        else if (big_endian(reply->bytes, 8) != 0)
            ladder.rung(Status::warn, "exchange", std::string(text) + " (the status word reports a fault)");
        else
            ladder.rung(Status::ok, "exchange", text);
    } else if (!network_error.empty()) {
        ladder.fail("exchange", network_error,
                    "not listening: " + network_error +
                        ": the device at this address is not the sensor, or its "
                        "UDP interface is off",
                    "check that this address is the sensor's and that its UDP (RDT) interface is on");
    } else if (!others.empty()) {
        std::string list;
        for (const auto& [from, count] : others)
            list += (list.empty() ? "" : ", ") + dotted_address(from);
        ladder.fail("exchange", "replies came from " + list + " only",
                    "not the device's address: replies came from " + list +
                        ", and the library takes them only "
                        "from " +
                        dotted_address(device),
                    "give the address the sensor answers from");
    } else {
        no_device_verdict(ladder, device, way, "no reply within 1000 ms", "sensor");
    }
    // Comes last, since the exchange is what fills both the system's neighbour entry and the
    // watch's list of hardware addresses.
    check_neighbour(ladder, device, way, w, reply.has_value());
}

void card_exchange(Ladder& ladder, Address device, const Way& way, link::LinkSocket& socket,
                   std::chrono::milliseconds listen)
{
    Watched w;
    std::unique_ptr<dx::LinkWatch> watch = watch_for(way, device, w);
    long from_card = 0;
    std::size_t length = 0;
    unsigned card_source_port = 0;
    std::map<Address, long> others;
    std::string network_error;
    const auto start = Clock::now();
    const auto deadline = start + listen;
    std::optional<Clock::time_point> first, last;
    while (Clock::now() < deadline) {
        // Short slices let the watch be emptied during the whole listening time, also while no
        // datagram arrives. The last slice is cut at the deadline, so the default 1500 ms makes
        // about 30 slices on a silent port and does not run over.
        const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(50));
        std::optional<link::Received> got = socket.receive_until(slice, network_error);
        gather(watch.get(), w);
        if (!got) continue;
        if (got->sender != device) {
            ++others[got->sender];
            continue;
        }
        ++from_card;
        // Holds the length of the latest datagram, so the check for 56 bytes below rests on the
        // last one received.
        length = got->bytes.size();
        card_source_port = got->sender_port;
        const auto at = got->arrived ? *got->arrived : Clock::now();
        if (!first) first = at;
        last = at;
    }
    const std::string listened = std::to_string(listen.count()) + " ms";
    if (from_card > 0) {
        char text[200];
        // The rate counts the gaps between the first and the last arrival: 11 datagrams over 0.1 s
        // have 10 gaps and give 100 a second. One datagram, or a span of zero, gives 0 and avoids
        // a division by zero.
        const double span = first && last ? std::chrono::duration<double>(*last - *first).count() : 0.0;
        std::snprintf(text, sizeof text, "%ld datagrams in %s from %s:%u (%.0f a second), %zu bytes", from_card,
                      listened.c_str(), dotted_address(device).c_str(), card_source_port,
                      from_card > 1 && span > 0 ? static_cast<double>(from_card - 1) / span : 0.0, length);
        ladder.rung(length == 56 ? Status::ok : Status::warn, "exchange",
                    std::string(text) + (length == 56 ? "" : " (a card's datagram has 56)"));
    } else if (!others.empty()) {
        std::string list;
        for (const auto& [from, count] : others)
            list += (list.empty() ? "" : ", ") + dotted_address(from) + " (" + std::to_string(count) + ")";
        ladder.fail("exchange", "UDP 5556 received from " + list + " only",
                    "not the device's address: datagrams came from " + list +
                        ", and the library takes them only "
                        "from " +
                        dotted_address(device),
                    "give the card's own address (--card), or set the card to the address given");
    } else {
        // Nothing came in, so what the watch saw decides between three verdicts: the card sends
        // elsewhere; the watch worked but saw no destination, so the device is absent or silent;
        // or the link could not be watched and the causes are only listed.
        std::string elsewhere;
        for (const auto& [to, count] : w.sent)
            elsewhere += (elsewhere.empty() ? "" : ", ") + dotted_address(to.first) + ":" + std::to_string(to.second);
        // An ARP request shows whom the card wants to reach even if no datagram follows. Asking
        // for this host's own source address is what a correctly set card does, so that one is
        // left out.
        for (const Address asked : w.asked_for)
            if (!way.route || asked != way.route->source)
                elsewhere += (elsewhere.empty() ? "" : ", ") + dotted_address(asked) + " (it asks ARP for it)";
        const std::string here =
            (way.route ? dotted_address(way.route->source) : std::string("this host")) + " port 5556";
        if (!elsewhere.empty())
            ladder.fail("exchange", "nothing on UDP 5556 in " + listened + "; the card sends to " + elsewhere,
                        "streams elsewhere: the card at " + dotted_address(device) + " sends to " + elsewhere +
                            ", not to this host's " + here,
                        "set the card's destination to " + here + " (its setup), or give this host that address");
        else if (w.cannot_watch.empty() && way.link)
            no_device_verdict(ladder, device, way, "nothing from " + dotted_address(device) + " in " + listened,
                              "card");
        else
            ladder.fail("exchange", "nothing on UDP 5556 in " + listened,
                        "nothing arrives: the card sends nothing to this host's " + here +
                            ": it streams to another address or port, is off, or is not at this address" +
                            (w.cannot_watch.empty() || w.cannot_watch == "loopback"
                                 ? std::string()
                                 : " (watching the link would tell which: " + w.cannot_watch + ")"),
                        "set the card's destination to " + here + "; a capture (udp and host " +
                            dotted_address(device) + ") shows where it sends");
    }
    check_neighbour(ladder, device, way, w, from_card > 0);
}

// Only an address that cannot be used ends the ladder early. After a failed route, interface or
// firewall check the rest still run, so the user sees every finding, while the verdict stays with
// the first failure.
int udp_ladder(const char* device_name, const std::string& option, const std::string& typed,
               std::chrono::milliseconds listen)
{
    // Any name other than "sensor" is treated as the card, for the ports, the title and the kind
    // of exchange.
    const bool sensor = std::string(device_name) == "sensor";
    const unsigned local_port = sensor ? sensor_port : card_local_port;
    Ladder ladder(std::string(device_name) + " " + typed + (sensor ? " (UDP 49152)" : " (UDP 5556 here, 5555 there)"));
    const std::optional<Address> device = check_address(ladder, option, typed);
    if (!device) return ladder.finish();
    Way way = check_route(ladder, *device);
    check_interface(ladder, way);
    std::unique_ptr<link::LinkSocket> socket = check_port(ladder, *device, local_port, device_name);
    check_firewall(ladder, *device,
                   sensor ? std::vector<unsigned>{sensor_port} : std::vector<unsigned>{card_local_port, card_port});
    // Without the socket the exchange is skipped, and with it the neighbour check, which both
    // exchange functions call at their end.
    if (socket) {
        if (sensor)
            sensor_exchange(ladder, *device, way, *socket);
        else
            card_exchange(ladder, *device, way, *socket, listen);
    }
    return ladder.finish();
}

// The CAN interface library as the gripper commands choose it, or why none.
struct CanChoice {
    std::optional<CanLibrary> library;
    std::string why;
};

void check_can_library(Ladder& ladder, const CanChoice& can)
{
    if (can.library) {
        ladder.rung(Status::ok, "CAN library", can_library_text(*can.library));
        return;
    }
    // The first line says what is wrong, the others where it looked.
    const std::size_t line_end = can.why.find('\n');
    // If why is a single line, find gives npos and substr returns all of it; that line is then the
    // verdict too. With more lines the verdict is the short general text.
    ladder.fail("CAN library", can.why.substr(0, line_end),
                line_end == std::string::npos ? can.why : "no CAN interface library",
                std::string("install the CAN interface's driver and its library (") + can_interface_file + ", " +
                    can_interface_places + "), or name it with --can-library PATH");
    // Prints each further line as a note. For "not found\na\nb" the line end is at 9, so "a" is
    // printed, then "b", and at becomes npos and ends the loop. A single-line text starts at npos
    // and prints nothing.
    for (std::size_t at = line_end; at != std::string::npos;) {
        const std::size_t next = can.why.find('\n', at + 1);
        ladder.rung(Status::note, "", can.why.substr(at + 1, next == std::string::npos ? next : next - at - 1));
        at = next;
    }
}

int gripper_ladder(const CanChoice& can, std::int32_t net, std::chrono::milliseconds listen)
{
    Ladder ladder("gripper on CAN net " + std::to_string(net));
    check_can_library(ladder, can);
    if (!can.library) return ladder.finish();
    ListeningChannel channel(net);
    if (!channel.open()) {
        const std::string failure = failure_text(channel.failure());
        ladder.fail("net", failure, "net " + std::to_string(net) + " cannot be opened: " + failure,
                    "--can-net: the net number the CAN interface's setup shows; is its driver running?");
        return ladder.finish();
    }
    ladder.rung(Status::ok, "net", "opened passively: identifiers 0 to 2046 added, nothing written");
    // Ordered by identifier, so the list printed at the end comes out in ascending order whatever
    // order the frames arrived in.
    std::map<std::int32_t, long> frames;
    long failed_reads = 0;
    std::optional<ChannelFailure> last_failure;
    const auto until = Clock::now() + listen;
    while (Clock::now() < until) {
        std::optional<can::CanReceivedFrame> frame;
        // A failed read is counted and listening goes on, so a passing fault does not hide later
        // frames. A read that succeeds with an empty frame means that nothing was there.
        if (!channel.receive(frame)) {
            last_failure = channel.failure();
            ++failed_reads;
        } else if (frame) {
            ++frames[frame->CAN_Identifier];
        }
    }
    // Closed here and not left to the end of the function, so that a failure to close still shows
    // as a warning, even if every read went well.
    if (!channel.close()) last_failure = channel.failure();
    if (last_failure)
        ladder.rung(Status::warn, "frames",
                    std::to_string(failed_reads) + " reads failed (last: " + failure_text(*last_failure) + ")");
    // Silence on the bus is no failure. If reads failed, the warning printed before this keeps the
    // device's result at warnings despite the ok here.
    if (frames.empty()) {
        ladder.rung(Status::ok, "frames",
                    "none in " + std::to_string(listen.count()) +
                        " ms (normal while no host drives the gripper: it speaks only when asked)");
        return ladder.finish();
    }
    std::string list;
    long errors = 0;
    for (const auto& [id, count] : frames) {
        char text[48];
        std::snprintf(text, sizeof text, "%03X %ld", static_cast<unsigned>(id), count);
        list += (list.empty() ? "" : ", ") + std::string(text);
        // The mask keeps the top three bits of an 11-bit identifier: 0x3A1 gives 0x300 and counts
        // as an error frame, 0x2A1 gives 0x200 and does not.
        if ((id & 0x700) == 0x300) errors += count;
    }
    ladder.rung(errors > 0 ? Status::warn : Status::ok, "frames",
                list + (errors > 0 ? " (frames on 0x3xx: the gripper reports errors)" : ""));
    return ladder.finish();
}

void print_system(OrvaneLibrary& lib)
{
    // Starts as an empty string, so the print below has valid text even if the call writes nothing
    // into it.
    char text[128] = "";
    // A library that is not ready is printed as fail, and a system fact may be printed as warn,
    // but neither enters the results: the exit code comes from the device ladders alone.
    const bool ready = lib.LVDLLStatus(text, sizeof text, nullptr) == 0;
    std::printf("orvane doctor\n");
    std::printf("  %-5s %-14s %s: %s\n", ready ? "ok" : "fail", "library", text, module_file(lib.module).c_str());
    for (const dx::SystemFact& fact : dx::system_facts())
        std::printf("  %-5s %-14s %s\n", fact.warn ? "warn" : "", fact.name.c_str(), fact.text.c_str());
}

} // namespace

// All arguments are checked before anything is opened or printed, so a usage error leaves no
// partial output. After that the devices are checked one after another, and a failure of one does
// not stop the next.
int doctor_command(OrvaneLibrary& lib, const Arguments& args, char** argv)
{
    const std::string problem = args.problem(doctor_options);
    if (!problem.empty()) return usage_error("doctor", problem);
    const std::optional<long> net = args.number("--can-net", 0);
    if (!net || *net < 0 || *net > 255) return usage_error("doctor", "--can-net takes a net number from 0 to 255");
    const std::optional<long> listen_ms = args.number("--listen", 1500);
    if (!listen_ms || *listen_ms < 100 || *listen_ms > 60000)
        return usage_error("doctor", "--listen takes milliseconds from 100 to 60000");
    // An empty path is refused because the empty string is also what stands for "not given" in the
    // call to choose_can_library; the option would otherwise be ignored without a word.
    if (args.flag("--can-library") && args.value("--can-library", "").empty())
        return usage_error("doctor", "--can-library is empty");
    // Only the three device options narrow the run. With --listen or --can-library alone, all
    // three devices are still checked.
    const bool any = args.flag("--sensor") || args.flag("--card") || args.flag("--can-net");
    const bool gripper = !any || args.flag("--can-net");
    const auto listen = std::chrono::milliseconds(*listen_ms);
    // Before anything is printed: on Linux the choice may run this program anew.
    CanChoice can;
    if (gripper)
        can.library = choose_can_library(args.value("--can-library", ""), CanPreference::real_first,
                                         module_file(lib.module), argv, can.why);
    // Has to succeed before the ladders run, as the address lookup and the sockets depend on it.
    if (!sockets::start()) {
        std::fprintf(stderr, "orvane: the system's networking did not start\n");
        return exit_device_error;
    }

    print_system(lib);
    std::vector<std::pair<std::string, int>> results;
    if (!any || args.flag("--sensor"))
        results.emplace_back(
            "sensor", udp_ladder("sensor", "--sensor", args.value("--sensor", sim_addresses::sensor_address), listen));
    if (!any || args.flag("--card"))
        results.emplace_back("card",
                             udp_ladder("card", "--card", args.value("--card", sim_addresses::card_address), listen));
    if (gripper) results.emplace_back("gripper", gripper_ladder(can, static_cast<std::int32_t>(*net), listen));

    int code = exit_ok;
    std::string summary;
    for (const auto& [device, result] : results) {
        summary += (summary.empty() ? "" : ", ") + device + " " +
                   (result == exit_ok         ? "ok"
                    : result == exit_warnings ? "warnings"
                                              : "FAILED");
        // A failure replaces any code and a warning replaces only ok, so the order of the devices
        // does not matter: warnings then FAILED gives 3, and so does FAILED then warnings.
        if (result == exit_device_error || (result == exit_warnings && code == exit_ok)) code = result;
    }
    std::printf("\nsummary: %s\n", summary.c_str());
    return code;
}

} // namespace orvane::cli

// Linux: interfaces from getifaddrs, the route from the kernel over
// netlink, the neighbour table and the UDP sockets from /proc, the firewall
// from nft and iptables (listed, never changed), and the watch through a
// packet socket, which needs root (CAP_NET_RAW).
#include "platform/diagnosis.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace orvane::cli::diagnosis {
namespace {

// Copies first because the bytes may lie unaligned inside a frame or a netlink message. The octets
// 10, 77, 0, 2 become 0x0A4D0002.
Address from_network(const void* bytes)
{
    std::uint32_t raw = 0;
    std::memcpy(&raw, bytes, sizeof raw);
    return ntohl(raw);
}

int prefix_of(Address mask)
{
    int length = 0;
    for (; length < 32 && (mask & (0x80000000u >> length)) != 0; ++length) {}
    return length;
}

std::string hardware_text(const unsigned char* bytes)
{
    // Six pairs of digits, five colons and the closing null make 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                  bytes[5]);
    return text;
}

// A command's standard output and error together, and its exit status.
struct CommandOutput {
    std::string text;
    int status = -1;
};

// Error output is merged in so that a failed command's own words can be reported. The status stays
// -1 when no pipe could be opened; otherwise it is what pclose returns, 0 only for a command that
// ended with exit code 0.
CommandOutput output_of(const std::string& command)
{
    CommandOutput out;
    std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> chunk{};
    std::size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        out.text.append(chunk.data(), n);
    out.status = pclose(pipe);
    return out;
}

// The first program of `names` found in the usual system folders, or "".
std::string system_program(const std::vector<const char*>& names)
{
    // The names are the outer loop, so an earlier name wins in whichever folder it lies:
    // /bin/iptables-legacy is taken before /usr/sbin/iptables.
    for (const char* name : names)
        for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
            const std::string file = std::string(folder) + name;
            if (access(file.c_str(), X_OK) == 0) return file;
        }
    return {};
}

bool has_word(const std::string& line, const std::string& word)
{
    // After a match inside a longer word the search goes on one character further, so a separate
    // occurrence later in the line still counts.
    for (std::size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
        const bool starts = at == 0 || std::isalnum(static_cast<unsigned char>(line[at - 1])) == 0;
        const std::size_t end = at + word.size();
        const bool ends = end == line.size() || std::isalnum(static_cast<unsigned char>(line[end])) == 0;
        if (starts && ends) return true;
    }
    return false;
}

bool names_any(const std::string& line, const std::vector<std::string>& words)
{
    for (const std::string& w : words)
        if (has_word(line, w)) return true;
    return false;
}

std::string trimmed(const std::string& line)
{
    const std::size_t first = line.find_first_not_of(" \t");
    const std::size_t last = line.find_last_not_of(" \t\r");
    // A blank line has no first character to keep; it must be caught before substr, which throws
    // on a start beyond the end.
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

std::string dotted(Address a)
{
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
           "." + std::to_string(a & 0xFF);
}

// nft list ruleset: rules that drop or reject and name a port or the
// device, and base chains on the input or output hook whose policy drops.
void read_nftables(const std::string& text, const std::vector<std::string>& words, Firewall& firewall)
{
    // The listing is nested, and a rule's line does not say where it belongs; table and chain
    // therefore hold the last headings passed.
    std::istringstream lines(text);
    std::string line, table, chain;
    bool filter_chain = false;
    while (std::getline(lines, line)) {
        const std::string t = trimmed(line);
        if (t.rfind("table ", 0) == 0) {
            // Both headings have a six-character keyword with its space, and the name runs up to
            // the brace: "table inet filter {" gives "inet filter", 11 characters from position 6
            // up to 17.
            table = t.substr(6, t.find(" {") - 6);
        } else if (t.rfind("chain ", 0) == 0) {
            chain = t.substr(6, t.find(" {") - 6);
            filter_chain = false;
        } else if (t.find("hook ") != std::string::npos) {
            // The line with the hook describes a base chain and also carries its policy.
            // Prerouting counts as well, since incoming packets pass it before input.
            filter_chain = has_word(t, "input") || has_word(t, "output") || has_word(t, "prerouting");
            if (filter_chain && t.find("policy drop") != std::string::npos)
                firewall.findings.push_back({"nftables table " + table + ", chain " + chain, t, false});
        } else if ((has_word(t, "drop") || has_word(t, "reject")) && names_any(t, words)) {
            // Marked as dropping because the rule itself names the port or the device; a policy
            // above is not, as rules in its chain may still accept the traffic.
            firewall.findings.push_back({"nftables table " + table + ", chain " + chain, t, true});
        }
    }
}

// iptables -S: the same, in its own words.
void read_iptables(const std::string& text, const std::vector<std::string>& words, Firewall& firewall)
{
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string t = trimmed(line);
        // A chain's default policy is matched as a whole line and reported with drops false,
        // because it only meets packets that no rule has decided on.
        if ((t == "-P INPUT DROP" || t == "-P OUTPUT DROP"))
            firewall.findings.push_back({"iptables", t, false});
        else if ((has_word(t, "DROP") || has_word(t, "REJECT")) && names_any(t, words))
            firewall.findings.push_back({"iptables", t, true});
    }
}

// A program that lists a firewall's rules, and their reader.
struct RuleSource {
    const char* tables;                // "nftables"
    std::vector<const char*> programs; // the first installed one is run
    const char* command;               // as a failure names it
    const char* arguments;
    void (*read)(const std::string& text, const std::vector<std::string>& words, Firewall& firewall);
};

// iptables-nft shows the same rules as nft; the legacy tables are apart.
const std::vector<RuleSource> rule_sources{
    {"nftables", {"nft"}, "nft", "list ruleset", read_nftables},
    {"iptables", {"iptables-legacy", "iptables"}, "iptables", "-S", read_iptables},
};

} // namespace

// The system lists one entry per address, so an interface with two IPv4 addresses appears twice
// and one without any does not appear.
std::vector<Interface> interfaces()
{
    std::vector<Interface> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An entry may come without an address, so the pointer is tested before its family is
        // read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        Interface i;
        i.name = a->ifa_name;
        i.address = from_network(&reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr);
        if (a->ifa_netmask != nullptr)
            i.prefix_length = prefix_of(from_network(&reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr));
        i.up = (a->ifa_flags & IFF_UP) != 0;
        // Separate from the flag above: an interface that is switched on but has its cable pulled
        // keeps IFF_UP and loses IFF_RUNNING.
        i.carrier = (a->ifa_flags & IFF_RUNNING) != 0;
        found.push_back(i);
    }
    freeifaddrs(list);
    return found;
}

// The kernel's netlink macros cast as C does.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wconversion"
std::optional<Route> route_to(Address device, std::string& why)
{
    // The question goes to the kernel's own routing code, so the answer follows its tables and
    // rules; no packet is sent to the device.
    const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0) {
        why = std::string("no netlink socket: ") + std::strerror(errno);
        return std::nullopt;
    }
    // The message as the kernel expects it: header, route query, then room for attributes. It
    // starts zeroed, so fields not set below ask for nothing special.
    struct {
        nlmsghdr header;
        rtmsg route;
        std::array<char, 64> attributes;
    } request{};
    // Covers only the header and the route query so far, 16 + 12 = 28 bytes; the attribute's place
    // below is worked out from this length, so it must be set first.
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    // All 32 bits count: the query is for one host, not a network.
    request.route.rtm_dst_len = 32;
    auto* attribute =
        reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) + NLMSG_ALIGN(request.header.nlmsg_len));
    attribute->rta_type = RTA_DST;
    attribute->rta_len = RTA_LENGTH(4);
    const std::uint32_t destination = htonl(device);
    std::memcpy(RTA_DATA(attribute), &destination, 4);
    // Now takes in the attribute, 4 bytes of its header and 4 of address, which makes 36. Without
    // this the kernel would not see the destination.
    request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_LENGTH(4);

    std::array<char, 8192> reply{};
    ssize_t n = -1;
    if (send(s, &request, request.header.nlmsg_len, 0) >= 0) n = recv(s, reply.data(), reply.size(), 0);
    close(s);
    if (n < 0) {
        why = std::string("netlink: ") + std::strerror(errno);
        return std::nullopt;
    }
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply.data()); NLMSG_OK(h, static_cast<unsigned>(n));
         h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type == NLMSG_ERROR) {
            // The kernel reports an errno value negated, so the sign is turned back before it is
            // compared or put into words.
            const int error = -reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
            why = error == ENETUNREACH ? "no route to this address (network unreachable)" : std::strerror(error);
            return std::nullopt;
        }
        if (h->nlmsg_type != RTM_NEWROUTE) continue;
        Route route;
        const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(h));
        // RTA_NEXT takes each attribute's size off this count, and RTA_OK ends the loop when no
        // whole attribute is left.
        int length = static_cast<int>(RTM_PAYLOAD(h));
        for (auto* a = RTM_RTA(message); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
            if (a->rta_type == RTA_OIF) {
                int index = 0;
                // The attribute holds an interface index, not a name. The link stays empty if the
                // index no longer has a name.
                std::memcpy(&index, RTA_DATA(a), sizeof index);
                char name[IF_NAMESIZE] = "";
                if (if_indextoname(static_cast<unsigned>(index), name) != nullptr) route.link = name;
            } else if (a->rta_type == RTA_PREFSRC) {
                route.source = from_network(RTA_DATA(a));
            } else if (a->rta_type == RTA_GATEWAY) {
                // Set only when the kernel sends this attribute, so a device on a directly
                // attached network leaves the gateway empty.
                route.gateway = from_network(RTA_DATA(a));
            }
        }
        // A local route means the address belongs to this host; "lo" fills in only when no link
        // name was found above.
        if (message->rtm_type == RTN_LOCAL) route.link = route.link.empty() ? "lo" : route.link;
        return route;
    }
    why = "the kernel gave no route";
    return std::nullopt;
}
#pragma GCC diagnostic pop

NeighbourLookup neighbour_of(Address address)
{
    NeighbourLookup lookup;
    std::ifstream table("/proc/net/arp");
    if (!table) {
        lookup.cannot_tell = "cannot read /proc/net/arp";
        return lookup;
    }
    std::string line;
    std::getline(table, line); // the column titles
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string ip, type, flags, hardware, mask, device;
        // The columns are separated by blanks, and none is empty, so reading word by word keeps
        // them in step.
        fields >> ip >> type >> flags >> hardware >> mask >> device;
        in_addr parsed{};
        // Compared as numbers after parsing; a line whose first column is no IPv4 address is
        // passed over.
        if (inet_pton(AF_INET, ip.c_str(), &parsed) != 1 || ntohl(parsed.s_addr) != address) continue;
        const unsigned long bits = std::strtoul(flags.c_str(), nullptr, 16);
        Neighbour n;
        n.link = device;
        // Tested before 0x2 because an entry set by hand usually carries both bits: 0x6 is fixed,
        // 0x2 is answered and 0x0 is still asking.
        if ((bits & 0x4) != 0) {
            n.state = Neighbour::State::fixed;
        } else if ((bits & 0x2) != 0) {
            n.state = Neighbour::State::answered;
        } else {
            n.state = Neighbour::State::asking;
        }
        // Until an answer came the column holds only zeros, which would read like a real address,
        // so the text stays empty.
        if (n.state != Neighbour::State::asking) n.hardware = hardware;
        lookup.entry = n;
        return lookup;
    }
    // The table was read but has no line for the address: both members stay empty, which tells
    // this apart from a table that could not be read.
    return lookup;
}

PortHolders udp_port_holders(unsigned port)
{
    // Works in two steps, since the kernel's socket table gives no process: first the inodes of
    // the sockets on the port, then a search through the open files of each process for those
    // inodes.
    PortHolders holders;
    // The sockets on the port, by inode, from the kernel's table.
    std::map<std::string, bool> inodes;
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const std::size_t colon = local.find(':');
        // The local column is address and port in hexadecimal: "00000000:C000" is port 49152 on
        // every local address.
        if (colon == std::string::npos || std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port) continue;
        // The key is spelled as the link of an open socket reads under /proc, so the link's text
        // can be looked up directly. The value tells whether a process was found for it.
        inodes["socket:[" + inode + "]"] = false;
    }
    // No socket on the port: both members stay empty and the walk through all processes is spared.
    if (inodes.empty()) return holders;
    // Which processes have them open.
    DIR* processes = opendir("/proc");
    for (const dirent* p = processes != nullptr ? readdir(processes) : nullptr; p != nullptr; p = readdir(processes)) {
        const std::string pid = p->d_name;
        // Only folders named by digits alone are processes.
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* dir = opendir(fds.c_str());
        // Another user's process usually refuses this without root, and a process may have ended
        // since it was listed. Its sockets then stay marked as not found, which the end of the
        // method reports.
        if (dir == nullptr) continue;
        bool holds = false;
        for (const dirent* f = readdir(dir); f != nullptr && !holds; f = readdir(dir)) {
            char target[64] = "";
            // readlink writes no closing null, so the length it returns is used for the text. A
            // longer path is cut off, which does no harm: it is no socket.
            const ssize_t n = readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0) continue;
            const auto it = inodes.find(std::string(target, static_cast<std::size_t>(n)));
            if (it != inodes.end()) holds = it->second = true;
        }
        closedir(dir);
        if (!holds) continue;
        std::ifstream comm("/proc/" + pid + "/comm");
        std::string name;
        std::getline(comm, name);
        // The name is empty when the process ended in the meantime; the number is still given.
        holders.programs.push_back((name.empty() ? "a program" : name) + " (process " + pid + ")");
    }
    if (processes != nullptr) closedir(processes);
    for (const auto& [inode, found] : inodes)
        if (!found) {
            holders.cannot_tell = "a socket whose program this user may not see (ss -ulpn as root names it)";
            break;
        }
    return holders;
}

Firewall firewall_rules(const std::vector<unsigned>& ports, Address device)
{
    Firewall firewall;
    std::vector<std::string> words{dotted(device)};
    for (const unsigned p : ports)
        words.push_back(std::to_string(p));
    std::vector<std::string> why_not;
    for (const RuleSource& source : rule_sources) {
        const std::string program = system_program(source.programs);
        if (program.empty()) {
            why_not.push_back(std::string(source.command) + " is not installed");
            continue;
        }
        const CommandOutput out = output_of(program + " " + source.arguments);
        if (out.status != 0) {
            // Only the first line of the output is kept, as the reason; without a line break the
            // whole text is taken.
            why_not.push_back(std::string(source.command) + " " + source.arguments + ": " +
                              trimmed(out.text.substr(0, out.text.find('\n'))));
            continue;
        }
        firewall.read.push_back(source.tables);
        source.read(out.text, words, firewall);
    }
    // One source that could be read is enough. The reasons gathered are used only when none could,
    // joined like "nft is not installed; iptables is not installed".
    if (firewall.read.empty()) {
        for (const std::string& w : why_not)
            firewall.cannot_tell += (firewall.cannot_tell.empty() ? "" : "; ") + w;
        if (geteuid() != 0) firewall.cannot_tell += " (reading the rules needs root)";
    }
    return firewall;
}

std::vector<SystemFact> system_facts()
{
    utsname about{};
    uname(&about);
    return {{"system", std::string(about.sysname) + " " + about.release + " " + about.machine, false}};
}

LinkWatch::LinkWatch(const std::string& link, Address device) : device_(device)
{
    // The raw type keeps the Ethernet header, whose fields take() reads by offset, and the
    // non-blocking mode lets take() end when nothing is waiting.
    const int s = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (s < 0) {
        cannot_watch_ =
            errno == EPERM ? "watching a link needs root" : std::string("no packet socket: ") + std::strerror(errno);
        return;
    }
    // Asks for 4 MiB, since frames pile up here between two calls of take(). The result is not
    // checked: the watch also works with the smaller buffer the system may grant.
    const int size = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ALL);
    where.sll_ifindex = static_cast<int>(if_nametoindex(link.c_str()));
    // Index 0 would bind to every interface, so an unknown name must stop here.
    if (where.sll_ifindex == 0 || bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        cannot_watch_ = "cannot watch " + link + ": " + std::strerror(errno);
        close(s);
        return;
    }
    // Set only once the socket is bound; after a failure it stays -1, for which take() returns
    // nothing and the destructor closes nothing.
    socket_ = s;
}

LinkWatch::~LinkWatch()
{
    if (socket_ >= 0) close(static_cast<int>(socket_));
}

std::vector<Sighting> LinkWatch::take()
{
    std::vector<Sighting> seen;
    if (socket_ < 0) return seen;
    // Holds a usual Ethernet frame of 1514 bytes. A longer one is cut, but only its headers are
    // read.
    std::array<unsigned char, 2048> frame{};
    for (;;) {
        sockaddr_ll from{};
        socklen_t from_size = sizeof from;
        const ssize_t n = recvfrom(static_cast<int>(socket_), frame.data(), frame.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &from_size);
        // The normal way out: a non-blocking socket fails once its queue is empty.
        if (n < 0) break;
        // This host's own frames show up here too and are skipped. The 14 bytes are the Ethernet
        // header: two hardware addresses of 6 and the type.
        if (from.sll_pkttype == PACKET_OUTGOING || n < 14) continue;
        const unsigned type = static_cast<unsigned>(frame[12]) << 8 | frame[13];
        const unsigned char* body = frame.data() + 14;
        const std::size_t size = static_cast<std::size_t>(n) - 14;
        // An ARP body for IPv4 has 28 bytes: the operation at 6, the sender's hardware address at
        // 8 and its IPv4 address at 14, the target's IPv4 address at 24.
        if (type == ETH_P_ARP && size >= 28) {
            if (from_network(body + 14) != device_) continue;
            const unsigned operation = static_cast<unsigned>(body[6]) << 8 | body[7];
            // Operation 1 is a request; any other counts as an answer. ARP has no ports, hence the
            // 0.
            seen.push_back({operation == 1 ? Sighting::Kind::asks_for : Sighting::Kind::answers,
                            hardware_text(body + 8), from_network(body + 24), 0});
        } else if (type == ETH_P_IP && size >= 20 && body[9] == IPPROTO_UDP) {
            // The low four bits give the IP header's length in words of four bytes: 0x45 means 20.
            // The UDP header starts there, later if there are options.
            const std::size_t header = (body[0] & 0x0Fu) * 4u;
            // Four bytes past the IP header must be present, as the destination port is in the
            // third and fourth.
            if (from_network(body + 12) != device_ || size < header + 4) continue;
            const unsigned port = static_cast<unsigned>(body[header + 2]) << 8 | body[header + 3];
            // IP carries no hardware address, so the sender's is taken from the Ethernet header,
            // at offset 6. On a routed path that is the last router's.
            seen.push_back({Sighting::Kind::udp, hardware_text(frame.data() + 6), from_network(body + 16), port});
        }
    }
    return seen;
}

} // namespace orvane::cli::diagnosis

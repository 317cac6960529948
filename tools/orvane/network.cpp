// What the command-line host checks on the network itself, apart from the
// library: the addresses a person types, this host's own addresses, and who
// sends to a port.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

// Winsock before windows.h, which the loader's header brings.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "host.h"

namespace orvane::cli {
namespace {

#ifdef _WIN32
using Socket = SOCKET;
constexpr Socket no_socket = INVALID_SOCKET;

void close_socket(Socket s)
{
    closesocket(s);
}

// Winsock needs starting once per process; the library starts its own.
bool start_network()
{
    // The static's initializer runs once even when several threads arrive together, so later calls
    // only read the stored result. A failed start is remembered too and is not tried again.
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// The addresses come back in host byte order, the form that dotted and is_own work with. Any
// failure gives an empty list, which leaves is_own with the loopback address alone.
std::vector<std::uint32_t> interface_addresses()
{
    // The addresses the host name resolves to; Wine gives those of the
    // Linux host's interfaces.
    std::vector<std::uint32_t> found;
    char name[256] = "";
    if (!start_network() || gethostname(name, sizeof name) != 0) return found;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return found;
    // The cast to sockaddr_in holds because the hints ask for AF_INET entries only.
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next)
        found.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
    freeaddrinfo(list);
    return found;
}

// A timeout and a failed poll both give false. An error pending on the socket counts as readable,
// and the recvfrom that follows then reports it.
bool wait_readable(Socket s, int milliseconds)
{
    WSAPOLLFD wait{s, POLLRDNORM, 0};
    return WSAPoll(&wait, 1, milliseconds) > 0;
}
#else
using Socket = int;
constexpr Socket no_socket = -1;

void close_socket(Socket s)
{
    close(s);
}

bool start_network()
{
    return true;
}

std::vector<std::uint32_t> interface_addresses()
{
    std::vector<std::uint32_t> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    // An interface can be listed without an address, so the null test has to come before the
    // family is read, and the family before the cast.
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next)
        if (a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET)
            found.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr));
    freeifaddrs(list);
    return found;
}

bool wait_readable(Socket s, int milliseconds)
{
    pollfd wait{s, POLLIN, 0};
    return poll(&wait, 1, milliseconds) > 0;
}
#endif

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
    std::uint32_t address = 0;
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        // A part needs one to three digits, and a zero may only stand alone: "0" passes while ""
        // and "01" do not. The limit of three digits also keeps std::stoi from throwing on a long
        // number.
        if (end == at || end - at > 3 || (end - at > 1 && text[at] == '0')) return std::nullopt;
        const int part = std::stoi(text.substr(at, end - at));
        if (part > 255) return std::nullopt;
        address = address << 8 | static_cast<std::uint32_t>(part);
        ++parts;
        if (parts < 4) {
            if (end >= text.size() || text[end] != '.') return std::nullopt;
            at = end + 1;
        } else if (end != text.size()) {
            return std::nullopt;
        }
    }
    return address;
}

// Takes the first IPv4 address the resolver lists and ignores any others. `why` is written only on
// failure, and holds just the cause; resolve_typed puts the option and the typed text around it.
std::optional<std::uint32_t> by_name(const std::string& name, std::string& why)
{
    if (!start_network()) {
        why = "the system's networking did not start";
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int failure = getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (failure != 0 || list == nullptr) {
        why = gai_strerror(failure);
        return std::nullopt;
    }
    const std::uint32_t address = ntohl(reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(list);
    return address;
}

bool is_own(std::uint32_t address)
{
    constexpr std::uint32_t loopback = 0x7F000001;
    if (address == loopback) return true;
    const std::vector<std::uint32_t> own = interface_addresses();
    return std::find(own.begin(), own.end(), address) != own.end();
}

} // namespace

// Trims the text, turns it into an address by one of two ways and then checks the result the same
// for both. On failure `why` is a full message that starts with the option's name; on success it
// is emptied, so an old message does not linger.
std::optional<TypedAddress> resolve_typed(const std::string& option, const std::string& as_given, std::string& why)
{
    // Blanks and line ends around the text are ignored, as the library does.
    const std::size_t first = as_given.find_first_not_of(" \t\r\n\v\f");
    const std::string typed = first == std::string::npos
                                  ? std::string()
                                  : as_given.substr(first, as_given.find_last_not_of(" \t\r\n\v\f") - first + 1);
    // Text made only of digits and dots goes to dotted_quad and never to the resolver. A mistyped
    // "192.168.1" is thus an error here instead of quietly becoming 192.168.0.1.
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
        address = by_name(typed, cause);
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

// Errors and results share the returned list: a failure is a single line starting with "cannot
// listen", silence is an empty list, and otherwise there is a line per sender. The call blocks
// until `listen` has passed, or until waiting or receiving fails.
std::vector<std::string> senders_on_port(unsigned port, std::chrono::milliseconds listen)
{
    if (!start_network()) return {"cannot listen: the system's networking did not start"};
    const Socket s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s == no_socket) return {"cannot listen: no socket"};
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    // No address reuse is asked for beforehand, so a port that another socket holds makes bind
    // fail.
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close_socket(s);
        return {"cannot listen on port " + std::to_string(port) + ": it is in use"};
    }
    std::map<std::string, long> counts;
    // The end is fixed once and each wait gets only the time left, so steady traffic cannot
    // prolong the listening.
    const auto until = std::chrono::steady_clock::now() + listen;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(s, static_cast<int>(left.count()))) break;
        char bytes[2048];
        sockaddr_in from{};
        socklen_t from_size = sizeof from;
        const auto n = recvfrom(s, bytes, sizeof bytes, 0, reinterpret_cast<sockaddr*>(&from), &from_size);
        if (n < 0) break;
        ++counts[dotted(ntohl(from.sin_addr.s_addr))];
    }
    close_socket(s);
    std::vector<std::string> lines;
    for (const auto& [sender, count] : counts)
        lines.push_back(sender + ": " + std::to_string(count) + " datagram" + (count == 1 ? "" : "s"));
    return lines;
}

} // namespace orvane::cli

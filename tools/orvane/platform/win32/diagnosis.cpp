// Windows: interfaces, routes, the neighbour table and the UDP table from
// the IP Helper API, the firewall's rules from its COM interface (read
// only), the system's version, Wine and the timer resolution from ntdll.
//
// What Wine cannot show and a Windows review must check: the firewall part
// (Wine has no Windows firewall, so under Wine it says it cannot tell), the
// timer resolution's values, and the names GetAdaptersAddresses gives.
#include "platform/diagnosis.h"

// Winsock first: the IP Helper headers need it before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netfw.h>
#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>

namespace orvane::cli::diagnosis {
namespace {

std::string narrow(const wchar_t* text)
{
    if (text == nullptr) return {};
    // A length of -1 means up to and including the terminator, so "LAN" gives n = 4 and a string
    // of 3. The second call then writes its zero onto the string's own terminator. Empty text (1)
    // and a failure (0) both give "".
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// Tells Wine from Windows by an export that only Wine's ntdll has; the result is null on Windows.
const char* wine_version()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    if (ntdll == nullptr) return nullptr;
    using Version = const char*(__cdecl*)();
    const auto version = reinterpret_cast<Version>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
    return version != nullptr ? version() : nullptr;
}

// The adapters with their IPv4 addresses; empty when the system says nothing.
std::unique_ptr<char[]> adapters()
{
    ULONG size = 16 * 1024;
    // On overflow the call writes the size it needs into `size`, and the next round allocates that
    // much. More than one retry allows for adapters that appear in between.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto buffer = std::make_unique<char[]>(size);
        const ULONG result =
            GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                 nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
        // The entries and the names and addresses they point to all lie in this buffer, so the
        // caller must keep it while walking the list.
        if (result == NO_ERROR) return buffer;
        if (result != ERROR_BUFFER_OVERFLOW) break;
    }
    return nullptr;
}

// Fetches the adapter list afresh on each call. When the list is empty or lacks the index, the
// number stands in for the name, as in "interface 7".
std::string name_of_index(DWORD index)
{
    const std::unique_ptr<char[]> list = adapters();
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(list.get()); a != nullptr; a = a->Next)
        if (a->IfIndex == index) return narrow(a->FriendlyName);
    return "interface " + std::to_string(index);
}

Address from_network(DWORD raw)
{
    return ntohl(raw);
}

} // namespace

// Gives one entry per IPv4 address, not per adapter: an adapter with two addresses appears twice
// under the same name. The result is empty when the adapters cannot be read.
std::vector<Interface> interfaces()
{
    std::vector<Interface> found;
    const std::unique_ptr<char[]> list = adapters();
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(list.get()); a != nullptr; a = a->Next)
        for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
            Interface i;
            i.name = narrow(a->FriendlyName);
            i.address = ntohl(reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr);
            // The number of leading network bits, 24 for a mask of 255.255.255.0.
            i.prefix_length = u->OnLinkPrefixLength;
            // A disabled adapter is not listed; one without its link is, as down.
            i.up = true;
            i.carrier = a->OperStatus == IfOperStatusUp;
            found.push_back(i);
        }
    return found;
}

std::optional<Route> route_to(Address device, std::string& why)
{
    MIB_IPFORWARDROW row{};
    // The API takes addresses in network byte order, hence htonl; the 0 leaves the source address
    // to the system.
    const DWORD result = GetBestRoute(htonl(device), 0, &row);
    if (result != NO_ERROR) {
        why = "no route (GetBestRoute: error " + std::to_string(result) + ")";
        return std::nullopt;
    }
    Route route;
    route.link = name_of_index(row.dwForwardIfIndex);
    // Only an indirect route goes through another host. For a device on the same network the
    // gateway keeps its initial value.
    if (row.dwForwardType == MIB_IPROUTE_TYPE_INDIRECT && row.dwForwardNextHop != 0)
        route.gateway = from_network(row.dwForwardNextHop);
    // The source address the system picks: a UDP socket connected sends nothing.
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    // The source address is an extra: when the socket, connect or getsockname fails, the route is
    // still returned without it.
    if (s != INVALID_SOCKET) {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(9);
        peer.sin_addr.s_addr = htonl(device);
        sockaddr_in local{};
        int size = sizeof local;
        if (connect(s, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&local), &size) == 0)
            route.source = ntohl(local.sin_addr.s_addr);
        closesocket(s);
    }
    return route;
}

// Has three outcomes: cannot_tell is set when the table cannot be read, entry is set when a row
// matches, and neither is set when the table has no row for the address.
NeighbourLookup neighbour_of(Address address)
{
    NeighbourLookup lookup;
    ULONG size = 0;
    // This first call has no buffer and serves only to learn the size.
    GetIpNetTable(nullptr, &size, FALSE);
    // The added structure keeps the block large enough for the table's header, whatever size was
    // reported.
    auto buffer = std::make_unique<char[]>(size + sizeof(MIB_IPNETTABLE));
    auto* table = reinterpret_cast<MIB_IPNETTABLE*>(buffer.get());
    if (GetIpNetTable(table, &size, FALSE) != NO_ERROR) {
        lookup.cannot_tell = "the neighbour table cannot be read";
        return lookup;
    }
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_IPNETROW& row = table->table[i];
        if (from_network(row.dwAddr) != address) continue;
        Neighbour n;
        n.link = name_of_index(row.dwIndex);
        // Types other than static and dynamic, such as an invalidated entry, count as unanswered.
        n.state = row.dwType == MIB_IPNET_TYPE_STATIC    ? Neighbour::State::fixed
                  : row.dwType == MIB_IPNET_TYPE_DYNAMIC ? Neighbour::State::answered
                                                         : Neighbour::State::unanswered;
        // Wine lists an address nothing answered for as dynamic, with a zero hardware address.
        bool zero = true;
        // The bound of 8 is the length of bPhysAddr. An address of length 0 never enters the loop,
        // so `zero` stays true and the row counts as unanswered, even when its type is static.
        for (DWORD k = 0; k < row.dwPhysAddrLen && k < 8; ++k)
            zero = zero && row.bPhysAddr[k] == 0;
        if (zero) n.state = Neighbour::State::unanswered;
        if (n.state != Neighbour::State::unanswered && row.dwPhysAddrLen == 6) {
            // Six pairs of digits, five colons and the terminator: 12 + 5 + 1 = 18.
            char text[18];
            std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", row.bPhysAddr[0], row.bPhysAddr[1],
                          row.bPhysAddr[2], row.bPhysAddr[3], row.bPhysAddr[4], row.bPhysAddr[5]);
            n.hardware = text;
        }
        lookup.entry = n;
        return lookup;
    }
    return lookup;
}

// Collects a row for each socket on the port, so a program that holds it on two local addresses is
// listed twice. The table is read in two calls, the first for its size.
PortHolders udp_port_holders(unsigned port)
{
    PortHolders holders;
    DWORD size = 0;
    GetExtendedUdpTable(nullptr, &size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0);
    auto buffer = std::make_unique<char[]>(size + sizeof(MIB_UDPTABLE_OWNER_PID));
    auto* table = reinterpret_cast<MIB_UDPTABLE_OWNER_PID*>(buffer.get());
    if (GetExtendedUdpTable(table, &size, FALSE, AF_INET, UDP_TABLE_OWNER_PID, 0) != NO_ERROR) {
        holders.cannot_tell = "the system's UDP table cannot be read (netstat -ano -p udp shows it)";
        return holders;
    }
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_UDPROW_OWNER_PID& row = table->table[i];
        // The port sits in the low 16 bits in network byte order, and the cast drops the upper
        // bits, which may hold anything. Port 5556 (0x15B4) reads as 0xB415 on a little-endian
        // machine until ntohs swaps it.
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
        // This stays when the process cannot be opened, for instance for want of rights; the
        // process number is still reported.
        std::string name = "a program";
        if (const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, row.dwOwningPid)) {
            char file[MAX_PATH] = "";
            DWORD length = sizeof file;
            if (QueryFullProcessImageNameA(process, 0, file, &length) != 0) {
                const std::string path(file, length);
                // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the
                // whole text is kept.
                name = path.substr(path.find_last_of("\\/") + 1);
            }
            CloseHandle(process);
        }
        if (row.dwOwningPid == 0)
            holders.cannot_tell = "a program the system does not name (netstat -ano -p udp)";
        else
            holders.programs.push_back(name + " (process " + std::to_string(row.dwOwningPid) + ")");
    }
    return holders;
}

namespace {

// A COM pointer released at the end of its scope.
template <typename T> struct Held {
    // Filled through &p by the calls that hand out a reference, and null when they fail. A holder
    // must not be copied: both copies would release the same reference.
    T* p = nullptr;
    ~Held()
    {
        if (p != nullptr) p->Release();
    }
    T* operator->() const { return p; }
};

// Takes over the string and frees it, so the caller must not use `text` afterwards. A null string
// gives "".
std::string text_of(BSTR text)
{
    std::string out = narrow(text);
    SysFreeString(text);
    return out;
}

constexpr long any_protocol = 256; // what a rule for every protocol reports

// "5556" among "5555-5560,49152" or "*".
bool names_port(const std::string& ports, unsigned port)
{
    // A rule without a port list is not limited to certain ports, so it names them all.
    if (ports == "*" || ports.empty()) return true;
    std::size_t at = 0;
    while (at <= ports.size()) {
        const std::size_t comma = std::min(ports.find(',', at), ports.size());
        const std::string item = ports.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        // strtoul stops at the dash, so "5555-5560" gives 5555 here and 5560 below, while a single
        // port is a range of one. A word such as "RPC" reads as 0 and so matches no port but 0.
        const unsigned long lo = std::strtoul(item.c_str(), nullptr, 10);
        const unsigned long hi = dash == std::string::npos ? lo : std::strtoul(item.c_str() + dash + 1, nullptr, 10);
        if (port >= lo && port <= hi) return true;
        // For port 49152 in "5555-5560,49152" the first item ends at 9 and does not match; the
        // search goes on at 10 and finds the second.
        at = comma + 1;
    }
    return false;
}

// The enabled inbound UDP rules that name one of the ports, and whether the
// firewall is on and blocks by default. Read only: nothing is set.
void read_firewall(const std::vector<unsigned>& ports, Firewall& firewall)
{
    Held<INetFwPolicy2> policy;
    // COM must already be started on this thread, which firewall_rules does before it calls this.
    if (FAILED(CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwPolicy2),
                                reinterpret_cast<void**>(&policy.p)))) {
        firewall.cannot_tell = "the Windows firewall's settings cannot be read";
        return;
    }
    firewall.read.push_back("the Windows firewall");
    long profiles = 0;
    policy->get_CurrentProfileTypes(&profiles);
    bool blocks_by_default = false;
    for (const NET_FW_PROFILE_TYPE2 profile :
         {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC}) {
        // `profiles` is a bit mask, because several profiles can be active at once, one for each
        // kind of connected network. One active profile that blocks is enough.
        if ((profiles & profile) == 0) continue;
        // These starting values mean that a setting which cannot be read does not count as
        // blocking.
        VARIANT_BOOL on = VARIANT_FALSE;
        NET_FW_ACTION inbound = NET_FW_ACTION_ALLOW;
        policy->get_FirewallEnabled(profile, &on);
        policy->get_DefaultInboundAction(profile, &inbound);
        if (on != VARIANT_FALSE && inbound == NET_FW_ACTION_BLOCK) blocks_by_default = true;
    }
    Held<INetFwRules> rules;
    Held<IUnknown> enumerator_source;
    Held<IEnumVARIANT> enumerator;
    bool allowed = false;
    // Each step uses the pointer that the one before it filled, so the order matters, and the
    // first failure skips the walk through the rules.
    if (SUCCEEDED(policy->get_Rules(&rules.p)) && SUCCEEDED(rules->get__NewEnum(&enumerator_source.p)) &&
        SUCCEEDED(enumerator_source->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&enumerator.p)))) {
        VARIANT item;
        VariantInit(&item);
        while (enumerator->Next(1, &item, nullptr) == S_OK) {
            Held<INetFwRule> rule;
            if (item.vt == VT_DISPATCH && item.pdispVal != nullptr &&
                SUCCEEDED(item.pdispVal->QueryInterface(__uuidof(INetFwRule), reinterpret_cast<void**>(&rule.p)))) {
                // Starts as a disabled outbound rule, so a rule whose properties cannot be read
                // matches nothing below.
                VARIANT_BOOL enabled = VARIANT_FALSE;
                NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
                NET_FW_ACTION action = NET_FW_ACTION_ALLOW;
                long protocol = 0;
                BSTR name = nullptr, local_ports = nullptr;
                rule->get_Enabled(&enabled);
                rule->get_Direction(&direction);
                rule->get_Action(&action);
                rule->get_Protocol(&protocol);
                rule->get_Name(&name);
                rule->get_LocalPorts(&local_ports);
                const std::string rule_name = text_of(name), rule_ports = text_of(local_ports);
                const bool udp = protocol == NET_FW_IP_PROTOCOL_UDP || protocol == any_protocol;
                bool named = false;
                // One of the asked ports within the rule's list is enough.
                for (const unsigned p : ports)
                    named = named || names_port(rule_ports, p);
                if (enabled != VARIANT_FALSE && direction == NET_FW_RULE_DIR_IN && udp && named) {
                    // Each blocking rule becomes a finding of its own, while an allowing rule is
                    // only remembered for the check on the default action after the loop.
                    if (action == NET_FW_ACTION_BLOCK)
                        firewall.findings.push_back({"Windows firewall rule '" + rule_name + "'",
                                                     "blocks inbound UDP, local ports " + rule_ports, true});
                    else
                        allowed = true;
                }
            }
            // Releases the item's own reference before Next writes into the variant again; `rule`
            // held a separate one and has already given it back.
            VariantClear(&item);
        }
    }
    if (blocks_by_default && !allowed)
        firewall.findings.push_back(
            {"Windows firewall", "blocks inbound by default, and no rule allows these ports", false});
}

} // namespace

Firewall firewall_rules(const std::vector<unsigned>& ports, Address)
{
    Firewall firewall;
    // Asked before COM is started, since under Wine there are no rules to read.
    if (wine_version() != nullptr) {
        firewall.cannot_tell = "under Wine there is no Windows firewall: the Linux host's rules apply (the Linux "
                               "build's orvane doctor reads them)";
        return firewall;
    }
    // This fails when the thread already runs COM in another mode. COM is usable then too, so the
    // reading goes ahead, and only a successful start is paired with CoUninitialize.
    const HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Being a function of its own, it releases its COM pointers on return, before CoUninitialize,
    // as COM requires.
    read_firewall(ports, firewall);
    if (SUCCEEDED(started)) CoUninitialize();
    return firewall;
}

std::vector<SystemFact> system_facts()
{
    std::vector<SystemFact> facts;
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    // RtlGetVersion goes by this size to know which structure it was given, so it must be set
    // before the call.
    version.dwOSVersionInfoSize = sizeof version;
    // Looked up at run time from ntdll. It reports the system's real version, whereas GetVersionEx
    // depends on the program's manifest.
    const auto get_version =
        reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version != nullptr && get_version(&version) == 0)
        facts.push_back({"system",
                         "Windows " + std::to_string(version.dwMajorVersion) + "." +
                             std::to_string(version.dwMinorVersion) + "." + std::to_string(version.dwBuildNumber),
                         false});
    if (const char* wine = wine_version())
        facts.push_back({"Wine",
                         std::string(wine) +
                             ": the Windows build on Linux; the firewall, the timer and ICMP resets are "
                             "the Linux host's here, not Windows'",
                         false});
    // In units of 100 ns: the coarsest, the finest, and the one in force.
    using Resolution = LONG(WINAPI*)(ULONG*, ULONG*, ULONG*);
    const auto query =
        reinterpret_cast<Resolution>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryTimerResolution")));
    ULONG coarsest = 0, finest = 0, now = 0;
    if (query != nullptr && query(&coarsest, &finest, &now) == 0) {
        char text[200];
        // Dividing by 10000 turns units of 100 ns into milliseconds: 156250 prints as 15.625 ms.
        std::snprintf(text, sizeof text,
                      "%.3f ms in force (finest %.3f ms); the library asks for 1 ms while a sensor or card is open, "
                      "without which a 1 ms wait lasts a whole tick",
                      now / 10000.0, finest / 10000.0);
        // The flag is set when even the finest step is longer than 1 ms, that is 10000 units; a
        // finest step of 5000 (0.5 ms) leaves it clear.
        facts.push_back({"timer", text, finest > 10000});
    } else {
        facts.push_back({"timer", "the timer resolution cannot be read", true});
    }
    return facts;
}

LinkWatch::LinkWatch(const std::string&, Address device) : device_(device)
{
    // Set on every construction, as there is no capture here; it explains why take() has nothing
    // to return.
    cannot_watch_ = "watching a link needs a capture driver on Windows (Wireshark's Npcap)";
}

LinkWatch::~LinkWatch() = default;

std::vector<Sighting> LinkWatch::take()
{
    return {};
}

} // namespace orvane::cli::diagnosis

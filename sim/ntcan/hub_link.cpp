/*
 * Connects a program to the hub over one local UDP socket, starting the hub when no answer comes.
 * connect() opens the socket and repeats a join until the hub confirms it; after that frames go
 * out through send() and come back through receive(). Messages taken during the join wait in a
 * queue that receive() and wait() look at before the socket. The set of joined nets drives both
 * the repeated signs of life and the leaving at the end, so the owner has to call keep_alive()
 * regularly.
 */
#include "hub_link.h"

#include <array>
#include <cstdlib>
#include <thread>

#include "processes.h"

namespace ntcansim {
namespace {

namespace udp = orvane::sim::udp;
constexpr std::uint32_t loopback = 0x7F000001;
constexpr auto keep_alive_every = std::chrono::seconds(5);

// "/opt/sim/cdecl" gives "/opt/sim"; a name without a separator gives the current folder.
std::string parent_of(const std::string& folder)
{
    const std::size_t slash = folder.find_last_of("/\\");
    return slash == std::string::npos ? "." : folder.substr(0, slash);
}

// NTCANSIM_HUB_PROGRAM, or orvane-sim-canbus beside this module or one
// folder up (a variant of the stand-in lives in a subfolder).
bool start_hub(std::uint16_t port, std::string& why)
{
    const std::vector<std::string> arguments{"--port", std::to_string(port), "--background"};
    // A program named in the environment is the only one tried; there is no falling back to the
    // folders.
    if (const char* file = std::getenv("NTCANSIM_HUB_PROGRAM"); file != nullptr && *file != '\0')
        return orvane::sim::start_detached(file, arguments, why);
    const std::string folder = orvane::sim::module_folder();
    for (const std::string& f : {folder, parent_of(folder)})
        if (orvane::sim::start_detached(orvane::sim::program_in(f, "orvane-sim-canbus"), arguments, why)) return true;
    return false;
}

} // namespace

std::uint16_t hub_port()
{
    const char* text = std::getenv("NTCANSIM_HUB_PORT");
    if (text == nullptr) return hub::default_port;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    // The whole text has to be a number: "47170" is taken, while "47170x", an empty text and 70000
    // give the default.
    return *text != '\0' && *end == '\0' && port > 0 && port < 65536 ? static_cast<std::uint16_t>(port)
                                                                     : hub::default_port;
}

// The socket was opened on port 0, so the port the system chose has to be asked for; the hub
// stamps it on this program's frames.
HubLink::HubLink(udp::Socket socket, std::uint16_t hub_port)
    : socket_(socket), hub_port_(hub_port), port_(udp::local_peer(socket).port)
{
}

HubLink::~HubLink()
{
    // Goes over a copy, because leave() erases from nets_ and would invalidate the iteration. The
    // socket closes last, as leaving still sends.
    for (const std::uint8_t net : std::set<std::uint8_t>(nets_))
        leave(net);
    udp::close(socket_);
}

std::unique_ptr<HubLink> HubLink::connect(std::uint16_t port, std::uint8_t net, std::string& why)
{
    const udp::Socket socket = udp::open({loopback, 0}, why);
    if (socket == udp::no_socket) return nullptr;
    // Room for a burst of frames while the program is busy elsewhere.
    udp::ask_receive_buffer(socket, 4 << 20);
    std::unique_ptr<HubLink> link(new HubLink(socket, port));
    if (link->joined_within(net, std::chrono::milliseconds(150))) return link;
    std::string start_why;
    const bool started = start_hub(port, start_why);
    // A started hub gets 5 s to bind its port and answer. Without one, another 300 ms are still
    // tried, as another program may have started a hub meanwhile.
    if (link->joined_within(net, std::chrono::milliseconds(started ? 5000 : 300))) return link;
    why = "no hub answers on 127.0.0.1:" + std::to_string(port) +
          (started ? " although one was started" : " and none could be started: " + start_why);
    return nullptr;
}

bool HubLink::joined_within(std::uint8_t net, std::chrono::milliseconds limit)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        // Datagrams sent before the hub has bound its port are lost, so the join is repeated about
        // every 50 ms.
        join(net);
        const auto resend = std::min(until, Clock::now() + std::chrono::milliseconds(50));
        while (Clock::now() < resend) {
            wait(resend - Clock::now());
            while (const auto m = receive()) {
                if (m->kind == 'A' && m->frame.net == net) {
                    // The answer is kept for the caller too, since its `seq` tells which frame
                    // comes next.
                    early_.push_back(*m);
                    return true;
                }
                early_.push_back(*m);
            }
        }
    }
    return false;
}

void HubLink::join(std::uint8_t net)
{
    nets_.insert(net);
    send({'J', {net}});
}

void HubLink::leave(std::uint8_t net)
{
    // A net that was not joined, or was left already, sends nothing.
    if (nets_.erase(net) == 0) return;
    send({'L', {net}});
}

void HubLink::send(const hub::Message& message)
{
    const std::vector<std::uint8_t> bytes = hub::encode(message);
    std::string why;
    udp::send(socket_, {loopback, hub_port_}, bytes, why); // a lost one shows as a gap or a write's time-out
}

std::optional<hub::Message> HubLink::receive()
{
    if (!early_.empty()) {
        const hub::Message m = early_.front();
        early_.pop_front();
        return m;
    }
    std::array<std::uint8_t, 64> buffer{};
    orvane::sim::Peer from;
    while (const auto size = udp::receive(socket_, buffer, from)) {
        if (from.port != hub_port_) continue;
        if (auto m = hub::decode(std::span<const std::uint8_t>(buffer.data(), *size))) return m;
    }
    return std::nullopt;
}

void HubLink::wait(std::chrono::nanoseconds limit) const
{
    // A queued message would not wake the socket, so waiting here would delay it for up to
    // `limit`.
    if (!early_.empty()) return;
    const udp::Socket sockets[] = {socket_};
    udp::wait(sockets, limit);
}

void HubLink::keep_alive(Clock::time_point now)
{
    if (now - said_ < keep_alive_every) return;
    said_ = now;
    // The hub adds a sender it does not know, so this also rejoins the nets after it dropped this
    // program or was restarted.
    for (const std::uint8_t net : nets_)
        send({'J', {net}});
}

} // namespace ntcansim

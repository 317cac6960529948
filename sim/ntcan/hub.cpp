// orvane-sim-canbus: the hub behind the stand-in's shared bus. Members (the
// stand-in in every program that opens a channel, orvane-sim-gripper) join a
// net; every frame a member sends is numbered and sent on to every member of
// that net, the sender too, in the order it arrived: one order for all, as on
// a real bus. The stand-in starts it when it finds none.
#include <chrono>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub_protocol.h"
#include "processes.h"
#include "sim_text.h"
#include "udp.h"

namespace {

namespace sim = orvane::sim;
namespace udp = orvane::sim::udp;
using Clock = std::chrono::steady_clock;

constexpr std::string_view program = "orvane-sim-canbus";
constexpr std::string_view usage_text = R"(usage: orvane-sim-canbus [options]
  --port P             the hub's port on 127.0.0.1 (default 47160)
  --idle SECONDS       end when no member has been there for this long, 0 for never (default 2)
  --lifetime SECONDS   end after this long, 0 for never (default 0)
  --background         go on in a process of its own once the port is bound
  --help               show this text
A member that has not been heard from for 30 s is dropped (the stand-in says
it is there every 5 s while it is used). Prints "ready" once its port is bound.
)";

// HubLink repeats its 'J' every 5 s, so several may be lost in a row before a live member is
// dropped.
constexpr auto member_silence = std::chrono::seconds(30);

// A member is known by the address its datagrams come from, with one entry per net it is in.
struct Member {
    sim::Peer peer;
    Clock::time_point heard;
};

// `seq` is the number the next frame will get, not that of the last one.
struct Net {
    std::uint32_t seq = 1;
    std::vector<Member> members;
};

// Keeps the nets and their members; main feeds it one datagram at a time on one thread, so it
// needs no locks. Nets are not removed when their last member goes, so the numbering carries on
// for whoever joins later.
class Hub {
public:
    // Only borrows the socket: main opened it and closes it after the loop.
    explicit Hub(udp::Socket socket) : socket_(socket) {}

    void take(sim::Peer from, const ntcansim::hub::Message& m, Clock::time_point now)
    {
        Net& net = nets_[m.frame.net];
        if (m.kind == 'L') {
            std::erase_if(net.members, [&](const Member& x) { return x.peer == from; });
            return;
        }
        // 'A' and 'B' decode too, but only the hub sends them; they are dropped before hear() so
        // that their sender does not become a member.
        if (m.kind != 'J' && m.kind != 'F') return;
        // A frame counts as a sign of life like a 'J'. It also makes an unknown sender a member,
        // so one that was dropped gets its own frame back with the others.
        hear(net, from, now);
        if (m.kind == 'J') {
            ntcansim::hub::Message joined{'A', {}};
            joined.frame.net = m.frame.net;
            // Told without being used up: after three frames `seq` is 4, the answer says 4, and
            // the next frame carries 4. A repeated 'J' therefore leaves no gap.
            joined.frame.seq = net.seq;
            send(from, joined);
            return;
        }
        ntcansim::hub::Message carried{'B', m.frame};
        carried.frame.seq = net.seq++;
        // An 'F' has no port field, so the sender's port is taken from the datagram; a member
        // finds its own frames by comparing it with its own port.
        carried.frame.port = from.port;
        for (const Member& member : net.members)
            send(member.peer, carried);
    }

    // Drops members not heard from for too long; true while any is left.
    bool expire(Clock::time_point now)
    {
        bool any = false;
        for (auto& [number, net] : nets_) {
            std::erase_if(net.members, [&](const Member& x) { return now - x.heard > member_silence; });
            // The sweep above runs for every net, even once a member has been found.
            any = any || !net.members.empty();
        }
        return any;
    }

private:
    static void hear(Net& net, sim::Peer from, Clock::time_point now)
    {
        for (Member& member : net.members)
            if (member.peer == from) {
                member.heard = now;
                return;
            }
        net.members.push_back({from, now});
    }

    // A failed send is reported and not retried, so the remaining members still get the frame.
    void send(sim::Peer to, const ntcansim::hub::Message& m)
    {
        const std::vector<std::uint8_t> bytes = ntcansim::hub::encode(m);
        std::string why;
        if (!udp::send(socket_, to, bytes, why)) std::cerr << program << ": " << why << '\n';
    }

    udp::Socket socket_;
    std::map<std::uint8_t, Net> nets_;
};

struct Options {
    std::uint16_t port = ntcansim::hub::default_port;
    std::chrono::seconds idle{2};
    std::chrono::seconds lifetime{0};
    bool background = false;
};

// Ends the program itself: status 0 after --help, 2 after a bad option. An option given twice
// keeps its last value.
Options parse(int argc, char** argv)
{
    Options o;
    const auto fail_usage = [](const std::string& why) {
        std::cerr << program << ": " << why << '\n' << usage_text;
        std::exit(2);
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (option == "--help") {
            std::cout << usage_text;
            std::exit(0);
        }
        if (option == "--background") {
            o.background = true;
            continue;
        }
        // Options without a value are dealt with above; whatever gets here needs one, unknown
        // options included.
        if (i + 1 >= argc) fail_usage("missing value after " + std::string(option));
        const std::string_view value = argv[++i];
        const auto number = sim::parse_number<std::uint32_t>(value);
        // Port 0 is refused because the system would then pick a port that members could not know.
        if (option == "--port" && number && *number > 0 && *number < 65536)
            o.port = static_cast<std::uint16_t>(*number);
        else if (option == "--idle" && number)
            o.idle = std::chrono::seconds(*number);
        else if (option == "--lifetime" && number)
            o.lifetime = std::chrono::seconds(*number);
        else
            fail_usage("bad option: " + std::string(option) + ' ' + std::string(value));
    }
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    std::string why;
    // Bound before going into the background, so that a port already in use still ends the started
    // process with status 1 and a message.
    const udp::Socket socket = udp::open({0x7F000001, options.port}, why);
    if (socket == udp::no_socket) {
        std::cerr << program << ": " << why << '\n';
        return 1;
    }
    // Room for a burst of frames to many members while this waits its turn.
    udp::ask_receive_buffer(socket, 4 << 20);
    if (options.background && !sim::into_background()) {
        std::cerr << program << ": cannot go on in the background\n";
        return 1;
    }
    sim::catch_stop_requests();
    // endl flushes, so a program reading this through a pipe sees it at once.
    std::cout << "ready" << std::endl;

    Hub hub(socket);
    const Clock::time_point start = Clock::now();
    // Counting from the start lets a hub that nobody ever joins end as well: with the default it
    // goes after about 2 s.
    Clock::time_point alone_since = start;
    std::array<std::uint8_t, 2048> buffer{};
    while (!sim::stop_requested()) {
        const Clock::time_point now = Clock::now();
        if (options.lifetime.count() > 0 && now - start >= options.lifetime) break;
        if (hub.expire(now))
            alone_since = now;
        else if (options.idle.count() > 0 && now - alone_since >= options.idle)
            break;
        const udp::Socket sockets[] = {socket};
        // Waiting at most a second bounds how late a stop request, the lifetime or idleness is
        // noticed on a quiet bus.
        if (!udp::wait(sockets, std::chrono::seconds(1))) continue;
        sim::Peer from;
        // Takes everything that waits before the limits are looked at again; datagrams that do not
        // decode are passed over.
        while (const auto size = udp::receive(socket, buffer, from)) {
            const auto message = ntcansim::hub::decode(std::span<const std::uint8_t>(buffer.data(), *size));
            if (message) hub.take(from, *message, Clock::now());
        }
    }
    udp::close(socket);
    return 0;
}

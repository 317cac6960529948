// One program on the stand-in's shared CAN bus, for tests of the bus between
// programs: it binds the CAN interface library by its ordinary name, as the
// library does, and sends or receives numbered frames.
//
//   can_peer receive COUNT   prints "ready" once its channel is open, then
//                            reads COUNT frames on 0x123 and checks that they
//                            came whole, in order, none lost
//   can_peer send COUNT      writes COUNT frames on 0x123: data bytes 0 to 3
//                            the frame's number, 4 to 7 its complement
//
// Every 200 frames the receiver says on 0x124 how many it has, and the sender
// waits for that before it goes on: a receiver that the machine's load keeps
// from running for a while must not find its socket overflowed.
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "can/can_channel.h"
#include "can/interface_library.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace can = orvane::can;

constexpr std::int32_t data_id = 0x123, window_id = 0x124;
constexpr std::uint32_t window = 200;
constexpr std::uint32_t baud_500k = 2;

using Record = orvane::can::CMSG; // the frame record the interface library takes

std::uint32_t number_in(const Record& r)
{
    std::uint32_t n = 0;
    std::memcpy(&n, r.data.data(), 4);
    return n;
}

Record numbered(std::int32_t id, std::uint32_t n)
{
    Record r{id, 8, 0, 0, {}};
    const std::uint32_t complement = ~n;
    std::memcpy(r.data.data(), &n, 4);
    std::memcpy(r.data.data() + 4, &complement, 4);
    return r;
}

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "can_peer: %s\n", why.c_str());
    std::exit(1);
}

struct Channel {
    const can::Interface* can;
    std::int32_t handle = 0;

    Channel()
    {
        orvane::ErrorRecord error;
        can = can::bound(error, "can_peer");
        if (can == nullptr) fail(error.source);
        if (const auto r = can->canOpen(0, 0, 256, 20000, 10000, 100, &handle)) fail("canOpen: " + std::to_string(r));
        if (const auto r = can->canSetBaudrate(handle, baud_500k)) fail("canSetBaudrate: " + std::to_string(r));
        for (const std::int32_t id : {data_id, window_id})
            if (const auto r = can->canIdAdd(handle, id)) fail("canIdAdd: " + std::to_string(r));
    }
    ~Channel() { can->canClose(handle); }

    void write(const Record& record) const
    {
        Record r = record;
        std::int32_t count = 1;
        if (const auto result = can->canWrite(handle, &r, &count, nullptr)) fail("canWrite: " + std::to_string(result));
    }
    // The next frame on `id`, or fails after `limit`.
    Record read(std::int32_t id, std::chrono::seconds limit) const
    {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            Record r{};
            std::int32_t count = 1;
            const auto result = can->canRead(handle, &r, &count, nullptr);
            if (result == 0 && r.id == id) return r;
        }
        fail("nothing on 0x" + std::to_string(id) + " within " + std::to_string(limit.count()) + " s");
    }
};

int receive(std::uint32_t count)
{
    const Channel channel;
    std::printf("ready\n");
    std::fflush(stdout);
    const Record first = channel.read(data_id, std::chrono::seconds(30));
    const auto start = Clock::now();
    Record r = first;
    for (std::uint32_t n = 0; n < count; ++n) {
        if (n > 0) r = channel.read(data_id, std::chrono::seconds(10));
        if (r.Msg_lost != 0) fail("frames lost before frame " + std::to_string(n) + ": " + std::to_string(r.Msg_lost));
        if (number_in(r) != n || numbered(data_id, n).data != r.data || r.len != 8)
            fail("frame " + std::to_string(n) + " came as frame " + std::to_string(number_in(r)));
        if ((n + 1) % window == 0) channel.write(numbered(window_id, n + 1));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("received %u frames in order in %.3f s (%.1f us a frame)\n", count, seconds,
                seconds * 1e6 / std::max<std::uint32_t>(count - 1, 1));
    return 0;
}

int send(std::uint32_t count)
{
    const Channel channel;
    const auto start = Clock::now();
    for (std::uint32_t n = 0; n < count; ++n) {
        channel.write(numbered(data_id, n));
        if ((n + 1) % window == 0 && number_in(channel.read(window_id, std::chrono::seconds(30))) != n + 1)
            fail("the receiver's count does not match after frame " + std::to_string(n));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("sent %u frames in %.3f s (%.1f us a frame)\n", count, seconds, seconds * 1e6 / count);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string verb = argc == 3 ? argv[1] : "";
    const long count = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    if ((verb != "send" && verb != "receive") || count < 1) {
        std::fprintf(stderr, "usage: can_peer send|receive COUNT\n");
        return 64;
    }
    return verb == "send" ? send(static_cast<std::uint32_t>(count)) : receive(static_cast<std::uint32_t>(count));
}

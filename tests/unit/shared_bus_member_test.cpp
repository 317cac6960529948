// The stand-in as a member of a shared bus, against a hub this test plays:
// it joins, takes the hub's frames in the hub's order, skips only the channel
// that wrote a frame, counts the frames the hub numbered that never came, and
// fails a write the hub does not carry.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "can/can_channel.h"
#include "can/interface_library.h"
#include "hub_protocol.h"
#include "sim_addresses.h"
#include "support/ntcan_stand_in.h"
#include "support/sim_control.h"

namespace orvane {
namespace {

namespace hub = ntcansim::hub;
namespace binding = can;
using testing::NtcanStandIn;
using testing::RawSocket;

constexpr std::uint16_t hub_port = sim_addresses::hub_member_test_port; // the test's NTCANSIM_HUB_PORT
constexpr auto limit = std::chrono::seconds(5);

using Record = can::CMSG; // the frame record the interface library takes

std::array<std::uint8_t, 16> record_bytes(std::int32_t id, std::uint8_t first)
{
    Record r{id, 1, 0, 0, {first}};
    std::array<std::uint8_t, 16> bytes{};
    std::memcpy(bytes.data(), &r, sizeof r);
    return bytes;
}

// The hub's side: one member, messages by hand.
class FakeHub {
public:
    // The next message of that kind (a slow test may get a join again).
    hub::Message next(char kind)
    {
        for (;;) {
            const auto d = socket_.receive(limit);
            if (!d) throw std::runtime_error(std::string("the member sent no ") + kind);
            member_port_ = d->port;
            if (auto m = hub::decode(d->bytes); m && m->kind == kind) return *m;
        }
    }
    void send(const hub::Message& m) { socket_.send("127.0.0.1", member_port_, hub::encode(m)); }
    void joined(std::uint32_t seq) { send({'A', {.net = 0, .seq = seq}}); }
    void carry(std::uint32_t seq, std::int32_t id, std::uint8_t first, std::uint16_t port = 1, std::uint32_t tag = 0,
               std::uint32_t number = 0)
    {
        send({'B',
              {.net = 0,
               .seq = seq,
               .baud = 2,
               .port = port,
               .tag = tag,
               .number = number,
               .record = record_bytes(id, first)}});
    }
    std::uint16_t member_port() const { return member_port_; }

private:
    RawSocket socket_{"127.0.0.1", hub_port};
    std::uint16_t member_port_ = 0;
};

class SharedBusMember : public ::testing::Test {
protected:
    void SetUp() override
    {
        ErrorRecord error;
        can = binding::bound(error, "test");
        ASSERT_NE(can, nullptr) << error.source;
        stand_in.share(true);
    }
    void TearDown() override { stand_in.share(false); }

    // Opens a channel on net 0 that receives `id`; the hub answers its join.
    std::int32_t open(std::int32_t id, std::uint32_t seq_next, bool hub_answers)
    {
        std::int32_t handle = 0;
        std::thread hub_side([&] {
            if (!hub_answers) return;
            (void)hub.next('J');
            hub.joined(seq_next);
        });
        EXPECT_EQ(can->canOpen(0, 0, 16, 16, 100, 20, &handle), 0u);
        hub_side.join();
        EXPECT_EQ(can->canIdAdd(handle, id), 0u);
        return handle;
    }
    std::optional<Record> read(std::int32_t handle) const
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            Record r{};
            std::int32_t count = 1;
            if (can->canRead(handle, &r, &count, nullptr) == 0) return r;
        }
        return std::nullopt;
    }

    NtcanStandIn stand_in;
    FakeHub hub;
    const binding::Interface* can = nullptr;
};

TEST_F(SharedBusMember, FramesComeInTheHubsOrderAndGapsCountAsLost)
{
    const std::int32_t channel = open(0x100, 10, true);
    hub.carry(10, 0x100, 1);
    hub.carry(11, 0x100, 2);
    hub.carry(14, 0x100, 3); // 12 and 13 never came
    // A read reports what was lost since the read before it.
    int lost = 0;
    for (const int first : {1, 2, 3}) {
        const auto r = read(channel);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->data[0], first);
        lost += r->Msg_lost;
    }
    EXPECT_EQ(lost, 2);
}

TEST_F(SharedBusMember, AWriteEndsWhenTheHubCarriesItAndOnlyTheWriterSkipsIt)
{
    const std::int32_t writer = open(0x100, 1, true);
    const std::int32_t other = open(0x100, 1, false); // the same socket: no second join
    std::thread hub_side([&] {
        const hub::Message f = hub.next('F');
        EXPECT_EQ(f.frame.tag, static_cast<std::uint32_t>(writer));
        EXPECT_EQ(f.frame.baud, 2u);
        hub::Message carried{'B', f.frame};
        carried.frame.seq = 1;
        carried.frame.port = hub.member_port();
        hub.send(carried);
    });
    EXPECT_EQ(can->canSetBaudrate(writer, 2), 0u);
    Record r{0x100, 1, 0, 0, {7}};
    std::int32_t count = 1;
    EXPECT_EQ(can->canWrite(writer, &r, &count, nullptr), 0u);
    hub_side.join();
    const auto got = read(other);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->data[0], 7);
    Record none{};
    count = 1;
    EXPECT_EQ(can->canRead(writer, &none, &count, nullptr), NTCANSIM_RX_TIMEOUT);
}

TEST_F(SharedBusMember, AWriteTheHubDoesNotCarryFails)
{
    const std::int32_t writer = open(0x100, 1, true);
    Record r{0x100, 1, 0, 0, {7}};
    std::int32_t count = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(can->canWrite(writer, &r, &count, nullptr), NTCANSIM_TX_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)); // its transmit time-out
}

} // namespace
} // namespace orvane

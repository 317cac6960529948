// The UDP layer against peers of its own on loopback, on ephemeral ports.
#include "net/udp.h"
#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvane::net {
namespace {

namespace os = platform::udp;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Addresses are plain numbers with the first octet on top: 0x7F is 127, so 0x7F000001 is
// 127.0.0.1.
constexpr Address loopback = 0x7F000001;
// 127.0.0.2. Most tests that read from it have no endpoint there, which makes it a sender that
// stays silent.
constexpr Address second_loopback = 0x7F000002;
constexpr std::string_view routine = "UDP-test";
// Wide: the bound is whether a read ends, not how fast.
constexpr milliseconds late_margin = 1500ms;

// Builds the full error source a step is expected to leave: the routine, "<ERR>", a line break,
// then the message.
std::string source(std::string_view message)
{
    return std::string(routine) + "<ERR>\n" + std::string(message);
}

// Copies nothing, so the text must outlive the span. The callers pass it straight into a write
// that ends before the text does.
std::span<const std::uint8_t> bytes_of(std::string_view text)
{
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An endpoint for one test, closed at its end unless closed before.
class Endpoint {
public:
    // The device address is the peer's, not the local one; open derives the local binding from it.
    // Port 0 lets the system choose a free port.
    explicit Endpoint(Address device = loopback, std::uint16_t port = 0)
        : id_(open(error_, routine, device, port, "test", 1000ms))
    {
    }
    explicit Endpoint(Peer local) : id_(open_at(error_, routine, local)) {}
    ~Endpoint()
    {
        // A failed open leaves the id at 0, as does release(), and then there is nothing to close.
        // A failure to close is dropped here; tests that care release the id and close it
        // themselves.
        ErrorRecord ignored;
        if (id_ != 0) close(ignored, routine, id_);
    }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    [[nodiscard]] ConnectionId id() const { return id_; }
    [[nodiscard]] Peer peer() const { return local_peer(id_); }
    [[nodiscard]] const ErrorRecord& open_error() const { return error_; }
    // Hands the closing to the test.
    ConnectionId release() { return std::exchange(id_, 0); }

private:
    // Must stay declared before id_: members are initialised in this order, and the open that sets
    // id_ writes into error_.
    ErrorRecord error_;
    ConnectionId id_;
};

// Where to send to reach an endpoint: a socket bound to all addresses is
// reached on loopback.
Peer reach(const Endpoint& endpoint)
{
    return {loopback, endpoint.peer().port};
}

// Starts from a fresh record each time, so an earlier failure can't make the write skip itself.
ErrorRecord send(const Endpoint& from, const Endpoint& to, std::string_view text)
{
    ErrorRecord error;
    write(error, routine, from.id(), reach(to), bytes_of(text), 1000ms);
    return error;
}

struct Received {
    ErrorRecord error;
    std::string text;
    milliseconds took{};
};

// `from` is the address whose datagrams are wanted, not the receiver's own. The elapsed time is
// taken around the read alone, without the set-up of the buffer.
Received receive(ConnectionId at, Address from, std::size_t capacity = 548, milliseconds limit = 1000ms)
{
    Received got;
    // The filler makes bytes that the read reports but never wrote show up as wrong text.
    std::vector<std::uint8_t> buffer(capacity, 0xEE);
    const Clock::time_point start = Clock::now();
    const std::size_t size = read(got.error, routine, at, from, buffer, limit);
    // Rounds down: 29.9 ms becomes 29, so a check that a read took at least 30 ms fails if it
    // ended even slightly early.
    got.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    // Takes just the bytes the read reported. A failed read reports 0 and leaves the text empty.
    got.text.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size));
    return got;
}

// For an endpoint that stays open. Threads that race with a close use the form above with a copied
// id, because release() sets the endpoint's own id to 0.
Received receive(const Endpoint& at, Address from, std::size_t capacity = 548, milliseconds limit = 1000ms)
{
    return receive(at.id(), from, capacity, limit);
}

// Until `count` calls are in flight on `id`.
void wait_for_calls(ConnectionId id, std::uint32_t count)
{
    // Bounds the wait, so a call that never starts fails the test and does not hang it.
    const Clock::time_point give_up = Clock::now() + 10s;
    while (calls_in_flight(id) < count && Clock::now() < give_up)
        std::this_thread::yield();
    // Also fails when more calls than expected are in flight. A fatal failure here leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(calls_in_flight(id), count);
}

TEST(UdpOpen, BindsToLoopbackForADeviceOnThisHostElseToAllAddresses)
{
    struct Case {
        const char* name;
        Address device;
        Address bound;
    };
    // 0xC0000201 is 192.0.2.1. It needs no device behind it, because opening only chooses the
    // local address and sends nothing.
    const Case cases[] = {
        {"a device on loopback", loopback, loopback},
        {"a simulator on 127.0.0.2", second_loopback, loopback},
        {"a device on a network", 0xC0000201, 0},
        {"no device: all local addresses", 0, 0},
    };
    for (const Case& c : cases) {
        const Endpoint endpoint(c.device);
        ASSERT_FALSE(endpoint.open_error().status) << c.name << ": " << endpoint.open_error().source;
        EXPECT_NE(endpoint.id(), 0u) << c.name;
        EXPECT_EQ(endpoint.peer().address, c.bound) << c.name;
        // Port 0 was asked for, so a number other than 0 shows that the port the system chose is
        // reported back.
        EXPECT_NE(endpoint.peer().port, 0) << c.name;
    }
}

TEST(UdpOpen, ALocalPortInUseIsRefused)
{
    struct Case {
        const char* name;
        Address holder_device;
        Address device;
    };
    // Without SO_REUSEADDR a port is one endpoint's, whichever addresses the two bind.
    const Case cases[] = {
        {"the same address", loopback, loopback},
        {"held on all addresses", 0, loopback},
        {"held on loopback, wanted on all addresses", loopback, 0},
    };
    for (const Case& c : cases) {
        const Endpoint holder(c.holder_device);
        ASSERT_FALSE(holder.open_error().status) << c.name;
        // Asks for the very port the holder was given. Fixed port numbers could clash with other
        // programs.
        const Endpoint second(c.device, holder.peer().port);
        EXPECT_EQ(second.id(), 0u) << c.name;
        EXPECT_EQ(second.open_error().code, code::port_in_use) << c.name << ": " << second.open_error().source;
        const std::string expected_start = source("UDP Open: binding to ") +
                                           (c.device == 0 ? "0.0.0.0:" : "127.0.0.1:") +
                                           std::to_string(holder.peer().port) + " failed: ";
        EXPECT_EQ(second.open_error().source.substr(0, expected_start.size()), expected_start) << c.name;
    }
}

TEST(UdpExchange, DatagramsArriveWholeOrAreRefusedWhenLongerThanTheBuffer)
{
    struct Case {
        std::size_t size;
        std::size_t capacity;
        std::int32_t code;
    };
    // The limits are exact: 548 bytes fit into 548, 549 do not. An empty datagram is a successful
    // read of 0 bytes and must not be taken for a time-out.
    const Case cases[] = {
        {8, 548, 0},
        {36, 548, 0},
        {0, 548, 0},
        {548, 548, 0},
        {549, 548, code::datagram_too_large},
        {8, 8, 0},
        {9, 8, code::datagram_too_large},
    };
    const Endpoint a;
    const Endpoint b;
    for (const Case& c : cases) {
        std::string text(c.size, '\0');
        // The running alphabet makes a cut or shifted datagram differ from the one sent, which
        // equal bytes would hide.
        for (std::size_t i = 0; i < c.size; ++i)
            text[i] = static_cast<char>('a' + i % 26);
        ASSERT_FALSE(send(a, b, text).status) << c.size;
        // Queued before the first read, so that the second read shows what the first left behind.
        ASSERT_FALSE(send(a, b, "next").status) << c.size;
        const Received got = receive(b, loopback, c.capacity);
        EXPECT_EQ(got.error.code, c.code) << c.size << " bytes into " << c.capacity << ": " << got.error.source;
        if (c.code == 0) {
            EXPECT_EQ(got.text, text) << c.size;
        } else {
            // No part of a refused datagram is handed over. For 9 bytes into 8 the size is 0, and
            // the message names 8, the buffer's size, not 9.
            EXPECT_EQ(got.text, "") << c.size;
            EXPECT_EQ(got.error.source,
                      source("UDP Read: a datagram from 127.0.0.1:" + std::to_string(a.peer().port) +
                             " is longer than the " + std::to_string(c.capacity) + " bytes accepted"));
        }
        // The long datagram is gone whole: the next one follows.
        EXPECT_EQ(receive(b, loopback, c.capacity).text, "next") << c.size;
    }
    // And back the other way.
    ASSERT_FALSE(send(b, a, "reply").status);
    EXPECT_EQ(receive(a, loopback).text, "reply");
}

TEST(UdpRead, QueuedDatagramsComeBackOldestFirst)
{
    const Endpoint device;
    const Endpoint host;
    for (const char* text : {"one", "two", "three"})
        ASSERT_FALSE(send(device, host, text).status);
    for (const char* text : {"one", "two", "three"}) {
        // With a limit of 0 ms a read still returns what is already queued; it just doesn't wait
        // for more.
        const Received got = receive(host, loopback, 548, 0ms);
        EXPECT_FALSE(got.error.status) << got.error.source;
        EXPECT_EQ(got.text, text);
    }
}

TEST(UdpRead, EndsWithTheTimeOutNoEarlierThanItsLimit)
{
    const Endpoint host;
    // 0 ms is a plain poll, and it must report the same time-out error as a real wait.
    for (const milliseconds limit : {0ms, 1ms, 30ms, 250ms}) {
        const Received got = receive(host, loopback, 548, limit);
        EXPECT_EQ(got.error.code, code::timed_out) << limit.count();
        EXPECT_EQ(got.error.source,
                  source("UDP Read: no datagram from 127.0.0.1 within " + std::to_string(limit.count()) + " ms"));
        // The lower bound is exact, since load can only make a read late. The upper one leaves
        // 1500 ms for a busy machine.
        EXPECT_GE(got.took, limit);
        EXPECT_LT(got.took, limit + late_margin);
    }
}

TEST(UdpRead, NeverReturnsAnotherSendersDatagramsAndKeepsItsDeadline)
{
    const Endpoint host;
    const Endpoint foreign;
    const milliseconds limit = 200ms;
    // The first pass has three foreign datagrams already queued. The second adds a sender that
    // keeps writing during the read, which would stretch it past its limit if each arrival started
    // the wait afresh.
    for (const bool flood : {false, true}) {
        for (int i = 0; i < 3; ++i)
            ASSERT_FALSE(send(foreign, host, "foreign").status);
        std::atomic<bool> reading{true};
        std::thread flooding;
        if (flood)
            flooding = std::thread([&] {
                // Ends by itself, so that a read the flood stretches still ends and fails.
                const Clock::time_point stop = Clock::now() + limit + late_margin;
                while (reading.load() && Clock::now() < stop)
                    (void)send(foreign, host, "foreign");
            });
        const Received got = receive(host, second_loopback, 548, limit);
        reading.store(false);
        // The thread must be joined before its std::thread object goes away, or the program would
        // terminate.
        if (flooding.joinable()) flooding.join();
        EXPECT_EQ(got.error.code, code::timed_out) << "flood " << flood << ": " << got.error.source;
        EXPECT_EQ(got.text, "");
        EXPECT_GE(got.took, limit);
        EXPECT_LT(got.took, limit + late_margin) << "flood " << flood;
        // Empties the queue of foreign datagrams before the next pass, by reading from their real
        // sender until a poll returns an error.
        while (receive(host, loopback, 548, 0ms).error.code == 0) {}
    }
}

TEST(UdpRead, TakesTheDevicesDatagramBehindAnotherSenders)
{
    // A device at 127.0.0.2 beside the host at 127.0.0.1, on one port.
    const Endpoint device(Peer{second_loopback, 0});
    ASSERT_FALSE(device.open_error().status) << device.open_error().source;
    // Two sockets may hold one port when each is bound to a specific address of its own. The
    // device chooses the port and the host follows.
    const Endpoint host(Peer{loopback, device.peer().port});
    if (host.open_error().code == code::port_in_use) GTEST_SKIP() << "this system binds 127.0.0.2 to all addresses";
    ASSERT_FALSE(host.open_error().status) << host.open_error().source;
    const Endpoint foreign;
    // These three are queued ahead of the reply, so the read has to get past them to reach it.
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(send(foreign, host, "foreign").status);
    ASSERT_FALSE(send(device, host, "reply").status);
    const Received got = receive(host, second_loopback);
    EXPECT_FALSE(got.error.status) << got.error.source;
    EXPECT_EQ(got.text, "reply");
}

TEST(UdpWrite, ToAnUnsetDeviceAddressIsRefusedAndSendsNothing)
{
    const Endpoint host;
    const Endpoint listener;
    ErrorRecord error;
    // Uses the listener's real port, so that a datagram sent in spite of the refusal would have
    // somewhere to arrive and be noticed.
    write(error, routine, host.id(), Peer{0, listener.peer().port}, bytes_of("lost"), 1000ms);
    EXPECT_EQ(error,
              (ErrorRecord{true, code::invalid_argument, source("UDP Write: the device address is unset (0.0.0.0)")}));
    // Address 0 would reach this host.
    EXPECT_EQ(receive(listener, loopback, 548, 50ms).error.code, code::timed_out);
}

TEST(UdpIds, NamingNoOpenEndpointFailWithInvalidArgument)
{
    Endpoint closed_one;
    // The id is taken out of the endpoint before it is closed, so the destructor doesn't close it
    // a second time.
    const ConnectionId closed_id = closed_one.release();
    ErrorRecord closing;
    close(closing, routine, closed_id);
    ASSERT_FALSE(closing.status);
    const Endpoint open_one;
    // An id far away from the few these tests open.
    const ConnectionId never_issued = open_one.id() + 1000000;

    // Wraps each step so that all take an id and return their error record, which lets one loop
    // check every step with every id.
    struct Call {
        const char* step;
        std::function<ErrorRecord(ConnectionId)> run;
    };
    const Call calls[] = {
        {"UDP Write",
         [](ConnectionId id) {
             ErrorRecord error;
             // Port 9 is never written to: the unknown id is refused first.
             write(error, routine, id, Peer{loopback, 9}, bytes_of("x"), 1ms);
             return error;
         }},
        {"UDP Read", [](ConnectionId id) { return receive(id, loopback, 548, 1ms).error; }},
        {"UDP Close",
         [](ConnectionId id) {
             ErrorRecord error;
             close(error, routine, id);
             return error;
         }},
    };
    // The three ways an id can be bad: the 0 that a failed open returns, one closed already, and
    // one not issued.
    for (const ConnectionId id : {ConnectionId{0}, closed_id, never_issued}) {
        for (const Call& call : calls) {
            const std::string message =
                std::string(call.step) + ": connection ID " + std::to_string(id) + " names no open endpoint";
            EXPECT_EQ(call.run(id), (ErrorRecord{true, code::invalid_argument, source(message)}));
        }
        // local_peer has no error record to fill; an unknown id gives an empty peer, address 0 and
        // port 0.
        EXPECT_EQ(local_peer(id), Peer{});
    }
}

TEST(UdpIds, AreNeverIssuedTwiceAndAStaleIdReachesNothing)
{
    std::set<ConnectionId> issued;
    // Each endpoint closes at the end of its pass, so whatever it held can be used again by the
    // next one, yet the id must be new each time.
    for (int i = 0; i < 300; ++i) {
        Endpoint endpoint;
        ASSERT_NE(endpoint.id(), 0u);
        EXPECT_TRUE(issued.insert(endpoint.id()).second) << endpoint.id();
    }
    // Opened after all 300 were closed. If an old id could lead to a newer endpoint, it would most
    // likely find this one, and local_peer below would return a peer that isn't empty.
    const Endpoint current;
    const Endpoint peer;
    EXPECT_EQ(issued.count(current.id()), 0u);
    for (const ConnectionId stale : issued) {
        EXPECT_EQ(local_peer(stale), Peer{}) << stale;
        ErrorRecord error;
        write(error, routine, stale, reach(peer), bytes_of("stale"), 1ms);
        EXPECT_EQ(error.code, code::invalid_argument) << stale;
    }
    // The stale writes must not have reached the peer either: the first datagram it reads has to
    // be "fresh", not "stale".
    ASSERT_FALSE(send(current, peer, "fresh").status);
    EXPECT_EQ(receive(peer, loopback).text, "fresh");
}

TEST(UdpClose, EndsBlockedReadsAtOnceAndFreesThePort)
{
    // With two readers, a close that woke only one blocked call would leave the other waiting for
    // its time-out.
    for (const int readers : {1, 2}) {
        Endpoint host;
        const ConnectionId id = host.id();
        const std::uint16_t port = host.peer().port;
        // Sized before the threads start and not changed after, because each thread holds a
        // reference to its element.
        std::vector<Received> results(static_cast<std::size_t>(readers));
        std::vector<std::thread> threads;
        for (Received& result : results)
            threads.emplace_back([&result, id] { result = receive(id, loopback, 548, 1000ms); });
        // The reads must be under way before the close. One that started later would find an
        // unknown id and report invalid_argument, not connection_closed.
        wait_for_calls(id, static_cast<std::uint32_t>(readers));
        ErrorRecord error;
        const Clock::time_point start = Clock::now();
        close(error, routine, host.release());
        const auto closing_took = Clock::now() - start;
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_FALSE(error.status) << error.source;
        // The reads have a limit of 1000 ms. Ending within 800 ms here and 900 ms below shows that
        // the close ended them, not their time-out.
        EXPECT_LT(closing_took, 800ms) << readers;
        for (const Received& result : results) {
            EXPECT_EQ(result.error, (ErrorRecord{true, code::connection_closed,
                                                 source("UDP Read: connection ID " + std::to_string(id) +
                                                        " was closed during the call")}))
                << readers;
            EXPECT_LT(result.took, 900ms) << readers;
        }
        // A record that already holds an error keeps it, so it is reset for the second close to
        // leave an error of its own.
        error = {};
        close(error, routine, id);
        EXPECT_EQ(error.code, code::invalid_argument) << "a second close";
        // Binding the same port again succeeds only if the close really gave it up.
        const Endpoint again(loopback, port);
        EXPECT_FALSE(again.open_error().status) << again.open_error().source;
    }
}

#if defined(__linux__)
// The end of a wait runs at a fine timer slack; the thread's own must come
// back whichever way the read ends, and must not make it end early.
TEST(UdpRead, GivesTheThreadItsTimerSlackBack)
{
    const Endpoint host;
    const Endpoint device;
    // Timer slack belongs to the calling thread and is given in nanoseconds, so this must run on
    // the thread that did the read.
    const auto slack = [] { return ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); };
    const long before = slack();
    // 50 us is the default; at 200 ms the whole of the reads below waits at the fine slack.
    for (const unsigned long own : {50'000UL, 5'000'000UL, 200'000'000UL}) {
        ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, own, 0, 0, 0), 0);
        // Nothing has been sent yet, so this read covers the path that ends by time-out.
        const Received timed_out = receive(host, loopback, 548, 3ms);
        EXPECT_EQ(timed_out.error.code, code::timed_out) << own;
        EXPECT_GE(timed_out.took, 3ms) << own;
        EXPECT_EQ(slack(), static_cast<long>(own)) << "after a time-out";

        ASSERT_FALSE(send(device, host, "reply").status);
        EXPECT_EQ(receive(host, loopback, 548, 3ms).text, "reply") << own;
        EXPECT_EQ(slack(), static_cast<long>(own)) << "after an answered read";

        // A new thread starts with its creator's slack.
        Endpoint closing;
        Received ended;
        long reader_slack = 0;
        // Created while this thread's slack is `own`, so the reader starts with that value and
        // must have it again after its read. The id is copied into the thread before release()
        // clears it.
        std::thread reader([&, id = closing.id()] {
            ended = receive(id, loopback, 548, 300ms);
            reader_slack = slack();
        });
        // Makes sure the reader is inside its read, so that the close interrupts a wait.
        wait_for_calls(closing.id(), 1);
        ErrorRecord error;
        close(error, routine, closing.release());
        // `ended` and `reader_slack` are written by the reader without a lock, so they may be read
        // only after the join.
        reader.join();
        EXPECT_EQ(ended.error.code, code::connection_closed) << ended.error.source;
        EXPECT_EQ(reader_slack, static_cast<long>(own)) << "after a close";
    }
    // Puts back the slack found at the start, since later tests may run on this same thread.
    ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(before), 0, 0, 0), 0);
}
#endif

TEST(UdpConcurrency, ReadsAndWritesOnOneEndpointFromSeparateThreads)
{
    const Endpoint host;
    const Endpoint device;
    constexpr int count = 100;
    // Each side reads in one thread and writes in another, at the same time.
    auto writer = [](const Endpoint& from, const Endpoint& to, std::vector<std::int32_t>& codes) {
        for (int i = 0; i < count; ++i)
            codes.push_back(send(from, to, std::to_string(i)).code);
    };
    auto reader = [](const Endpoint& at, std::vector<std::string>& texts) {
        for (int i = 0; i < count; ++i)
            texts.push_back(receive(at, loopback, 548, 2000ms).text);
    };
    std::vector<std::int32_t> host_sent, device_sent;
    std::vector<std::string> host_got, device_got;
    {
        // std::cref and std::ref are needed because a thread copies its arguments: an Endpoint
        // can't be copied, and a copied vector would keep the results from the test. The jthreads
        // join at the end of this block, so the vectors are complete when compared.
        std::jthread threads[] = {std::jthread(reader, std::cref(host), std::ref(host_got)),
                                  std::jthread(reader, std::cref(device), std::ref(device_got)),
                                  std::jthread(writer, std::cref(host), std::cref(device), std::ref(host_sent)),
                                  std::jthread(writer, std::cref(device), std::cref(host), std::ref(device_sent))};
    }
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i)
        expected.push_back(std::to_string(i));
    EXPECT_EQ(host_sent, std::vector<std::int32_t>(count, 0));
    EXPECT_EQ(device_sent, std::vector<std::int32_t>(count, 0));
    // Compares "0" to "99" in order, so a lost, doubled or swapped datagram shows. A read that
    // times out adds an empty text.
    EXPECT_EQ(host_got, expected);
    EXPECT_EQ(device_got, expected);
}

TEST(UdpSteps, FollowTheErrorChain)
{
    // The error with which each step below is entered. Open, write and read must then do nothing
    // and leave all three fields as they are.
    const ErrorRecord incoming{true, 7, "earlier"};
    const Endpoint host;
    const Endpoint device;
    std::uint16_t free_port = 0;
    {
        // Opened just to learn a free port; it closes at the end of the block and leaves the port
        // unused.
        const Endpoint probe;
        free_port = probe.peer().port;
    }

    ErrorRecord error = incoming;
    EXPECT_EQ(open(error, routine, loopback, free_port, "test", 1000ms), 0u);
    EXPECT_EQ(error, incoming);
    // Had the skipped open bound the port after all, this one would fail with port_in_use.
    const Endpoint on_free_port(loopback, free_port);
    EXPECT_FALSE(on_free_port.open_error().status) << "the skipped open bound nothing";

    write(error, routine, device.id(), reach(host), bytes_of("skipped"), 1000ms);
    EXPECT_EQ(error, incoming);
    ASSERT_FALSE(send(device, host, "kept").status);
    std::vector<std::uint8_t> buffer(548);
    // "kept" is already queued and the limit is a full second, so this read would succeed if it
    // ran. A result of 0 shows that it was skipped.
    EXPECT_EQ(read(error, routine, host.id(), loopback, buffer, 1000ms), 0u);
    EXPECT_EQ(error, incoming);
    EXPECT_EQ(receive(host, loopback).text, "kept") << "the skipped write sent nothing, the skipped read took nothing";

    // Close runs all the same and keeps the first error, its own included.
    Endpoint closed;
    const ConnectionId id = closed.release();
    close(error, routine, id);
    EXPECT_EQ(error, incoming);
    // The record can't show whether the close ran, since it still holds the earlier error. The id
    // naming nothing any more does.
    EXPECT_EQ(local_peer(id), Peer{});
    // The id is closed by now, so this close fails by itself, and still the earlier error stays.
    close(error, routine, id);
    EXPECT_EQ(error, incoming);
}

TEST(UdpResolve, DottedAddressesAndHostNames)
{
    struct Case {
        std::string_view text;
        Address address;
    };
    const Case cases[] = {
        {"127.0.0.1", loopback},
        {"192.168.1.20", 0xC0A80114},
        {"255.255.255.255", 0xFFFFFFFF},
        {"localhost", loopback},
        {"", 0},
        {"1.2.3", 0},
        {"127.0.0.256", 0},
        // A leading zero reads as decimal where octal reads the same, and
        // is refused where the two differ or octal has no such digit.
        {"127.000.0.001", loopback},
        {"192.168.001.002", 0xC0A80102},
        {"192.168.001.010", 0},
        {"127.0.0.08", 0},
        {"127.0.0.0001", 0},
        // Numbers in C's notation, which the systems' resolvers read each in
        // their own way: never asked.
        {"0x7f.0.0.1", 0},
        {"0X7F000001", 0},
        {"127.0.0.0x1", 0},
        {"0x7f.0.0.1.", 0},
        {"2130706433", 0},
        {"127.0.0.1 x", 0},
        {"127.0.0.2 ", second_loopback},
        {" 127.0.0.2", second_loopback},
        {"127.0.0.2\n", second_loopback},
        {"\t127.0.0.2\r\n", second_loopback},
        {" localhost ", loopback},
        {"127.0.0. 2", 0},
        {" ", 0},
        {"no-such-host.invalid", 0},
        {"NO-SUCH-HOST.INVALID.", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve(c.text), c.address) << c.text;
}

// The system's wait, below the layer: a return to whole-millisecond waits
// would make every wait of 300 us last a millisecond or more. Load only
// lengthens waits, so the shortest of many is what the backend can do.
TEST(UdpBackend, WaitsShorterThanAMillisecond)
{
    // This test calls the backend directly, without the layer's open, so it starts the backend
    // itself before creating an endpoint.
    ASSERT_EQ(os::start(), 0);
    const os::Created created = os::create({loopback, 0});
    ASSERT_NE(created.endpoint, nullptr) << "step " << static_cast<int>(created.failed) << ", error " << created.error;
    os::Endpoint* const endpoint = created.endpoint;
    // Starts at the largest duration, so the first wait replaces it.
    Clock::duration shortest = Clock::duration::max();
    for (int i = 0; i < 50; ++i) {
        const Clock::time_point start = Clock::now();
        // Nothing is sent to this endpoint, so each wait has to run its full 300 us and end as
        // timed out.
        const os::Waited waited = os::wait(*endpoint, os::Direction::readable, 300us);
        shortest = std::min(shortest, Clock::now() - start);
        // A non-fatal check, so that a wrong result doesn't leave the test before the endpoint is
        // destroyed below. The raw pointer has no owner that would do it.
        EXPECT_EQ(waited.wake, os::Wake::timed_out);
    }
    EXPECT_EQ(os::destroy(endpoint), 0);
    // 900 us leaves three times the wait for the system's own delay, yet stays under the 1 ms that
    // a wait rounded up to whole milliseconds would take.
    EXPECT_LT(shortest, 900us);
}

} // namespace
} // namespace orvane::net

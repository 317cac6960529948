// A UDP backend in virtual time, linked in place of a system's sockets, so
// that the UDP layer's deadlines, and the operations above it, are tested
// exactly: the clock moves only when a wait passes time, datagrams arrive at
// scripted instants or in answer to what is sent, every datagram sent and
// every wait handed to the backend is recorded.
//
// Every endpoint takes its datagrams from one queue (a test holds one
// endpoint at a time where datagrams arrive); closing an endpoint drops what
// it had received and not yet read.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/udp_types.h"

namespace orvane::testing::scripted_udp {

using platform::udp::Peer;
using std::chrono::nanoseconds;

// How long a timed wait lasts: exactly as asked (ppoll), or as the Winsock
// backend plans it (whole milliseconds rounded down, a look under one).
enum class Rounding { exact, windows };

struct Arrival {
    nanoseconds at{};
    Peer sender;
    std::vector<std::uint8_t> bytes;
    bool reset = false; // an ICMP reset instead of a datagram
};

// A datagram an endpoint sent: when, from the endpoint's bound peer, to whom.
struct Sent {
    nanoseconds at{};
    Peer from;
    Peer to;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Sent&, const Sent&) = default;
};

// What arrives in answer to a datagram sent, each `at` counted from the
// send. A copy is called for each send, in the sending thread, with the
// backend free to call: state it keeps lives outside it (std::ref).
using Responder = std::function<std::vector<Arrival>(const Sent&)>;

struct Script {
    Rounding rounding = Rounding::exact;
    std::vector<Arrival> arrivals;  // in the order of `at`
    Responder respond;              // none: nothing answers
    nanoseconds no_room_until{};    // a send before this finds the socket full
    nanoseconds look_takes{10'000}; // a wait that only looks still passes this much
    bool receive_first = false;     // what receives_before_waiting says
    // Runs once, in the waiting thread, when a wait reaches `hook_at`.
    nanoseconds hook_at = nanoseconds::max();
    std::function<void()> hook;
    // Runs once, in the sending thread, as the next send begins. A send on a
    // cancelled endpoint fails as one on a socket shut down by Linux's cancel.
    std::function<void()> send_hook;
};

// Starts virtual time again at 0 with this script; endpoints stay as they are.
void play(Script script);

nanoseconds now();
// Moves virtual time on by `time`, as a host busy elsewhere: what arrives
// meanwhile waits on the endpoint.
void pass(nanoseconds time);
// The timeouts handed to the backend's wait since `play`, in order.
std::vector<nanoseconds> waits();
// Receives tried since `play`.
int receives();
// The datagrams sent since `play`, in order.
std::vector<Sent> sent();
// Whether an endpoint was cancelled since `play` (a close has begun).
bool cancelled();
// Blocks (in real time) until an endpoint is cancelled.
void await_cancel();

} // namespace orvane::testing::scripted_udp

// A UDP backend in virtual time, linked in place of a system's sockets, so
// that the UDP layer's deadlines are tested exactly: the clock moves only
// when a wait passes time, datagrams arrive at scripted instants, and every
// wait handed to the backend is recorded.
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

struct Script {
    Rounding rounding = Rounding::exact;
    std::vector<Arrival> arrivals;  // in the order of `at`
    nanoseconds look_takes{10'000}; // a wait that only looks still passes this much
    bool receive_first = false;     // what receives_before_waiting says
    // Runs once, in the waiting thread, when a wait reaches `hook_at`.
    nanoseconds hook_at = nanoseconds::max();
    std::function<void()> hook;
};

// Starts virtual time again at 0 with this script; endpoints stay as they are.
void play(Script script);

nanoseconds now();
// The timeouts handed to the backend's wait since `play`, in order.
std::vector<nanoseconds> waits();
// Receives tried since `play`.
int receives();
// Whether an endpoint was cancelled since `play` (a close has begun).
bool cancelled();
// Blocks (in real time) until an endpoint is cancelled.
void await_cancel();

} // namespace orvane::testing::scripted_udp

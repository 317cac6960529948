/*
 * Implements the platform::udp backend over one process-wide state whose clock is a plain number.
 * A test loads a script with play, which also clears the records; the layer under test then calls
 * wait, try_receive and try_send as it would on real sockets. A wait returns without blocking: it
 * sets the clock to the earliest of its end, the next wake and the hook, and moves due arrivals
 * from `coming` to `queued`, where try_receive takes them. A send is recorded, and its responder's
 * answers go back into `coming`. The mutex guards the state but is released around hooks and
 * responders, so these may call back in here.
 */
#include "support/scripted_udp.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <utility>

#include "platform/udp_socket.h"
#include "platform/win32/wait_plan.h"

namespace orvane::testing::scripted_udp {
namespace {

// Shared by the test and all endpoints; its fields are touched under `mutex`. An arrival sits in
// `coming` until a deliver finds it due, then in `queued` until it is read or an endpoint is
// destroyed.
struct State {
    std::mutex mutex;
    std::condition_variable cancel_seen;
    Script script;
    std::multimap<nanoseconds, Arrival> coming; // equal instants keep their order
    std::deque<Arrival> queued;
    nanoseconds now{};
    std::vector<nanoseconds> waits;
    std::vector<Sent> sent;
    int receives = 0;
    bool cancelled = false;
};

State& state()
{
    static State instance;
    return instance;
}

// Moves what has arrived by `now` into the queue; under the lock.
void deliver(State& s)
{
    // An arrival due exactly now counts. With now at 5 ms and keys 3, 5, 5 and 8 ms, the first
    // three are queued in that order and the last stays.
    while (!s.coming.empty() && s.coming.begin()->first <= s.now) {
        s.queued.push_back(std::move(s.coming.begin()->second));
        s.coming.erase(s.coming.begin());
    }
}

// With windows rounding a wait of 2.5 ms lasts 2 ms, and one of 0.4 ms lasts look_takes. If that
// look took no time, a loop of short waits would never reach its deadline.
nanoseconds lasts(const Script& script, nanoseconds timeout)
{
    if (script.rounding == Rounding::exact) return timeout;
    const platform::udp::WaitPlan plan = platform::udp::plan_wait(timeout);
    return plan.milliseconds == 0 ? script.look_takes : std::chrono::milliseconds(plan.milliseconds);
}

bool ready(const State& s, platform::udp::Direction direction)
{
    return direction == platform::udp::Direction::readable ? !s.queued.empty() : s.now >= s.script.no_room_until;
}

// The first instant from now at which a wait in `direction` may end other
// than by time; under the lock.
nanoseconds next_wake(const State& s, platform::udp::Direction direction)
{
    // A cancel, like readiness, ends the wait without passing time.
    if (ready(s, direction) || s.cancelled) return s.now;
    if (direction == platform::udp::Direction::writable) return s.script.no_room_until;
    // With nothing scheduled the maximum leaves the wait's own end as the earlier instant.
    return s.coming.empty() ? nanoseconds::max() : s.coming.begin()->first;
}

} // namespace

void play(Script script)
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    s.coming.clear();
    // The key orders the arrivals. One at 0 is not queued here but by the next wait, receive or
    // pass.
    for (Arrival& arrival : script.arrivals)
        s.coming.emplace(arrival.at, std::move(arrival));
    script.arrivals.clear();
    s.script = std::move(script);
    s.queued.clear();
    s.now = {};
    s.waits.clear();
    s.sent.clear();
    s.receives = 0;
    s.cancelled = false;
}

nanoseconds now()
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    return s.now;
}

// Runs no hook and records no wait. A hook whose instant is passed over here runs in the next
// wait.
void pass(nanoseconds time)
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    s.now += time;
    deliver(s);
}

std::vector<nanoseconds> waits()
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    return s.waits;
}

int receives()
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    return s.receives;
}

std::vector<Sent> sent()
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    return s.sent;
}

bool cancelled()
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    return s.cancelled;
}

void await_cancel()
{
    State& s = state();
    std::unique_lock<std::mutex> hold(s.mutex);
    // The predicate makes a cancel that came before this call count, and ignores spurious wakeups.
    s.cancel_seen.wait(hold, [&] { return s.cancelled; });
}

} // namespace orvane::testing::scripted_udp

namespace orvane::platform::udp {

using testing::scripted_udp::State;
using testing::scripted_udp::state;

// Holds just the peer that try_send records as the sender.
struct Endpoint {
    Peer local;
};

std::chrono::nanoseconds now() noexcept
{
    return testing::scripted_udp::now();
}

int start() noexcept
{
    return 0;
}

std::string_view networking_name() noexcept
{
    return "the scripted sockets";
}

Address route_source(Address device) noexcept
{
    return device == 0 ? 0 : 0x7F000001;
}

Address look_up(const char* /*host_name*/) noexcept
{
    return 0;
}

Created create(Peer local) noexcept
{
    return {new Endpoint{local}, local, CreateStep::none, 0};
}

int destroy(Endpoint* endpoint) noexcept
{
    delete endpoint;
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    // What is still in `coming` stays, and can reach an endpoint created later.
    s.queued.clear();
    return 0;
}

void cancel(Endpoint& /*endpoint*/) noexcept
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    // Stays set until the next play, for all endpoints.
    s.cancelled = true;
    s.cancel_seen.notify_all();
}

Received try_receive(Endpoint& /*endpoint*/, std::span<std::uint8_t> buffer) noexcept
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    ++s.receives;
    // Answers from try_send are not queued when scheduled, so one due at once is picked up here.
    testing::scripted_udp::deliver(s);
    if (s.queued.empty()) return {Io::would_block, 0, false, {}, 0};
    const testing::scripted_udp::Arrival got = s.queued.front();
    s.queued.pop_front();
    if (got.reset) return {Io::dropped, 0, false, {}, 0};
    // A datagram of 100 bytes read into 64 gives 64 and the truncated flag; the rest is gone, as
    // the arrival has left the queue.
    const std::size_t size = std::min(got.bytes.size(), buffer.size());
    std::copy_n(got.bytes.begin(), size, buffer.begin());
    return {Io::done, size, got.bytes.size() > buffer.size(), got.sender, 0};
}

Sent try_send(Endpoint& endpoint, Peer to, std::span<const std::uint8_t> datagram) noexcept
{
    constexpr int broken_pipe = 32; // EPIPE
    State& s = state();
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> hold(s.mutex);
        // Taken out under the lock, so one send gets it. It runs before the checks below, so a
        // hook that cancels makes this same send fail.
        hook = std::exchange(s.script.send_hook, nullptr);
    }
    if (hook) hook();
    testing::scripted_udp::Sent sent;
    testing::scripted_udp::Responder respond;
    {
        const std::lock_guard<std::mutex> hold(s.mutex);
        if (s.cancelled) return {Io::failed, broken_pipe};
        if (s.now < s.script.no_room_until) return {Io::would_block, 0};
        sent = {s.now, endpoint.local, to, {datagram.begin(), datagram.end()}};
        s.sent.push_back(sent);
        respond = s.script.respond;
    }
    if (!respond) return {Io::done, 0};
    std::vector<testing::scripted_udp::Arrival> answers = respond(sent);
    const std::lock_guard<std::mutex> hold(s.mutex);
    for (testing::scripted_udp::Arrival& answer : answers) {
        // Counted from the recorded send, not from s.now, which may have moved while the responder
        // ran. An answer at 2 ms to a send at 3 ms arrives at 5 ms.
        answer.at += sent.at;
        s.coming.emplace(answer.at, std::move(answer));
    }
    return {Io::done, 0};
}

bool receives_before_waiting() noexcept
{
    State& s = state();
    const std::lock_guard<std::mutex> hold(s.mutex);
    return s.script.receive_first;
}

// Data that is there wins over a cancel here, as a system may report both:
// the layer must still end with the close.
Waited wait(Endpoint& /*endpoint*/, Direction direction, std::chrono::nanoseconds timeout) noexcept
{
    State& s = state();
    std::function<void()> hook;
    {
        const std::lock_guard<std::mutex> hold(s.mutex);
        s.waits.push_back(timeout);
        const std::chrono::nanoseconds end = s.now + testing::scripted_udp::lasts(s.script, timeout);
        std::chrono::nanoseconds wake = std::min(end, testing::scripted_udp::next_wake(s, direction));
        // The hook wins a tie. With now at 1 ms, a timeout of 5 ms, an arrival at 4 ms and a hook
        // at 3 ms, the clock stops at 3 ms and the hook runs.
        if (s.script.hook && s.script.hook_at <= wake) {
            wake = std::max(s.now, s.script.hook_at);
            hook = std::exchange(s.script.hook, nullptr);
        }
        // An arrival not yet delivered may lie before now; the clock must not go back to it.
        s.now = std::max(s.now, wake);
        testing::scripted_udp::deliver(s);
    }
    if (hook) hook();
    const std::lock_guard<std::mutex> hold(s.mutex);
    // The hook may have passed time or caused answers that are due by now.
    testing::scripted_udp::deliver(s);
    if (testing::scripted_udp::ready(s, direction)) return {Wake::ready, 0};
    if (s.cancelled) return {Wake::cancelled, 0};
    return {Wake::timed_out, 0};
}

std::int32_t code_of(Action /*action*/, int /*error*/) noexcept
{
    return code::system_error;
}

std::string_view error_text(int /*error*/, std::span<char> /*buffer*/) noexcept
{
    return "scripted error";
}

} // namespace orvane::platform::udp

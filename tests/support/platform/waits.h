// The system's own waits and plain sockets, which orvane-read-timing
// measures beside the library's read. Implemented in posix/ and win32/.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace orvane::testing::timing {

// The processor time the calling thread has used, in ms: a read that looks
// instead of waiting shows here, not in its duration.
[[nodiscard]] double thread_cpu_ms();

// One wait of 1 ms on an event that nothing sets.
class BareWait {
public:
    BareWait();
    ~BareWait();
    BareWait(const BareWait&) = delete;
    BareWait& operator=(const BareWait&) = delete;
    void once();

private:
    std::intptr_t event_;
};

// Two plain UDP sockets on loopback that talk to `address`:`port`: one
// whose receive blocks, and one that waits as the library waits, on the
// socket beside a cancel object that nothing sets.
class PlainSockets {
public:
    enum class Kind { blocking, waiting };

    PlainSockets(const std::string& address, std::uint16_t port); // throws when it cannot
    ~PlainSockets();
    PlainSockets(const PlainSockets&) = delete;
    PlainSockets& operator=(const PlainSockets&) = delete;

    bool send(Kind kind, std::span<const std::uint8_t> bytes);
    // One datagram: the blocking socket waits for it (100 ms at most, only
    // so that a lost reply cannot hang the run), the waiting one takes it
    // only when it is there.
    bool receive(Kind kind);
    // Waits up to 100 ms until the waiting socket has a datagram.
    bool wait();

private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
};

} // namespace orvane::testing::timing

// Scripting the simulated devices from a test, natively or under Wine, with
// sockets of its own: nothing here uses the library's UDP layer.
//
// The simulators run beside the test (tests/support/with_sims), which says
// where through the environment:
//   ORVANE_SIM_SENSOR          the sensor's address, e.g. 127.0.0.2
//   ORVANE_SIM_SENSOR_CONTROL  its control socket, e.g. 127.0.0.1:47152
//   ORVANE_SIM_FOREIGN         the address its foreign replies come from
//   ORVANE_SIM_CARD            the I/O card's address, e.g. 127.0.0.4
//   ORVANE_SIM_CARD_CONTROL    its control socket, e.g. 127.0.0.1:47155
//   ORVANE_SIM_CARD_FOREIGN    the address its foreign datagrams come from
//
// Failures (a socket that cannot be bound, a simulator that does not answer
// or refuses a command) throw std::runtime_error, so a test fails with the
// reason.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::testing {

using Bytes = std::vector<std::uint8_t>;

struct Datagram {
    std::string address; // dotted IPv4
    std::uint16_t port = 0;
    Bytes bytes;
    friend bool operator==(const Datagram&, const Datagram&) = default;
};

// A request as the sensor recorded it: who sent it, and its bytes.
using Request = Datagram;

std::string to_hex(std::span<const std::uint8_t> bytes);
Bytes from_hex(std::string_view hex); // throws on anything but pairs of hex digits

// A plain UDP socket: plays a host or a foreign sender in tests, and the
// baseline in benchmarks. Under Wine a bind to 127.0.0.x other than
// 127.0.0.1 becomes a bind to every address, so there the simulator's
// foreign address is the only other sender a test can have.
class RawSocket {
public:
    // Port 0: any free port.
    RawSocket(const std::string& local_address, std::uint16_t local_port);
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    void send(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes);
    // The next datagram from anyone, or nothing once `limit` has passed.
    std::optional<Datagram> receive(std::chrono::microseconds limit);
    // Drops every datagram already waiting.
    void drain();
    std::uint16_t local_port() const;

private:
    std::intptr_t socket_;
};

// What every simulator's control client has: its device's addresses, and
// one command at a time over its control socket.
class SimClient {
public:
    const std::string& address() const { return address_; }
    const std::string& foreign_address() const { return foreign_address_; }

    // Sends one command and returns the reply as it came, "ok..." or "error ...".
    std::string command(std::string_view text);
    void quit(); // throws unless the simulator answers "ok", as the commands below do

protected:
    // Throws when the environment does not name a simulator.
    SimClient(std::string name, const char* address_variable, const char* foreign_variable,
              const char* control_variable);
    std::string ok(std::string_view text);

private:
    std::string name_;
    std::string address_;
    std::string foreign_address_;
    std::string control_address_;
    std::uint16_t control_port_ = 0;
    RawSocket socket_;
};

struct SensorStats {
    std::uint64_t requests = 0;
    std::uint64_t replies = 0;
    std::uint64_t dropped = 0;
    std::uint64_t biases = 0;
    bool streaming = false;
};

// The simulated force/torque sensor's control client.
class SensorSim : public SimClient {
public:
    static constexpr std::uint16_t port = 49152;

    SensorSim();

    // Each of these throws unless the simulator answers "ok".
    void reset();
    void delay(std::chrono::microseconds delay);
    void drop(int count);
    void length(int bytes);
    void foreign(bool on);
    void status(std::uint32_t word);
    void counts(const std::array<std::int32_t, 6>& counts); // Fx, Fy, Fz, Tx, Ty, Tz
    void counts_generated();
    void sequence(std::uint32_t rdt, std::uint32_t internal); // of the next reply
    // Sends `bytes` now to the last requester, or to `address`:`port`.
    void send(std::span<const std::uint8_t> bytes);
    void send(std::span<const std::uint8_t> bytes, const std::string& address, std::uint16_t peer_port);
    // The most recent requests (up to 500), oldest first.
    std::vector<Request> requests();
    SensorStats stats();
};

struct CardStats {
    std::uint64_t received = 0; // offset datagrams
    std::uint64_t sent = 0;     // from the card's address
    std::uint64_t foreign = 0;  // from the foreign address
    std::uint32_t sequence = 0; // of the next datagram
    std::uint32_t rate = 0;
    bool paused = false;
};

// The simulated I/O card's control client. The card streams to the host's
// port 5556: Main holds the last offsets it received, Servo its sequence
// number, the number of offset datagrams received, the first three offsets
// negated, and the send time (CLOCK_MONOTONIC_RAW, ns) in two halves.
class CardSim : public SimClient {
public:
    static constexpr std::uint16_t port = 5555;
    static constexpr std::uint16_t host_port = 5556;
    static constexpr std::size_t servo_sequence = 0;
    static constexpr std::size_t servo_received = 1;

    CardSim();
    // A card the environment names under other variables (a second card).
    CardSim(const char* address_variable, const char* foreign_variable, const char* control_variable);

    // Each of these throws unless the simulator answers "ok".
    void reset(); // back to start: not streaming, sequence 1, nothing received
    void rate(int per_second);
    void pause();
    void resume();
    void burst(int count); // `count` datagrams now
    void send();           // one datagram now
    void length(int bytes);
    void foreign(); // one datagram from the foreign address now
    // The most recent offset datagrams (up to 500), oldest first.
    std::vector<Datagram> received();
    CardStats stats();
};

// The test network's link switch (tests/support/with_device_network, at
// ORVANE_NET_LINK): pulls the host's link to the devices down or puts it back.
class LinkSwitch {
public:
    LinkSwitch();
    void set(bool up); // returns once the link is so; throws unless the switch answers "ok"

private:
    std::string address_;
    std::uint16_t port_ = 0;
    RawSocket socket_;
};

} // namespace orvane::testing

/*
 * Turns method calls into text commands, sends each as one UDP datagram to a simulator's control
 * socket, and turns the reply into values or an exception. The device methods build the text and
 * hand it to ok, which goes through command and exchange and then checks the reply's first word.
 * Replies that carry records or counters are split into words and parsed here. Clients and the
 * link switch each have their own socket and read their addresses from the environment when
 * constructed. A reply is matched to its command only by the address and port it comes from, so a
 * client handles one command at a time.
 */
#include "support/sim_control.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "hex_text.h"
#include "sim_text.h"
#include "udp.h"

namespace orvane::testing {
namespace {

namespace udp = sim::udp;

// Bounds a whole exchange, however many datagrams from others come in between.
constexpr std::chrono::seconds control_limit{2};

sim::Peer peer(const std::string& address, std::uint16_t port)
{
    const auto parsed = sim::parse_address(address);
    if (!parsed) throw std::runtime_error("not a dotted IPv4 address: " + address);
    return {*parsed, port};
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as missing.
    if (value == nullptr || *value == '\0')
        throw std::runtime_error(std::string(name) + " is not set: run the test with tests/support/with_sims");
    return value;
}

// The words are views into `text`, which must outlive them. Runs of spaces give no empty words:
// "ok  5" gives "ok" and "5".
std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> words;
    while (!text.empty()) {
        // For the last word find returns npos, which the min turns into the length of the text.
        const std::size_t end = std::min(text.find(' '), text.size());
        if (end > 0) words.push_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return words;
}

// The whole text must be decimal digits that fit 64 bits: an empty text, "-1" and "12x" all throw.
std::uint64_t parse_count(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || stop != text.data() + text.size())
        throw std::runtime_error("not a count: " + std::string(text));
    return value;
}

struct ControlAddress {
    std::string address;
    std::uint16_t port = 0;
};

ControlAddress control_address(const char* variable)
{
    const std::string control = environment(variable);
    const std::size_t colon = control.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error(std::string(variable) + " is not host:port: " + control);
    return {control.substr(0, colon),
            static_cast<std::uint16_t>(parse_count(std::string_view(control).substr(colon + 1)))};
}

// One command to a simulator's control socket and its reply.
std::string exchange(RawSocket& socket, const std::string& address, std::uint16_t port, std::string_view text,
                     std::string_view simulator)
{
    socket.send(address, port, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // Fixed before the loop, so that datagrams from other senders cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + control_limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
        // The time left can be negative by now. With a limit of 0 receive still returns a datagram
        // that is already waiting.
        const auto reply = socket.receive(std::max(left, std::chrono::microseconds(0)));
        if (!reply)
            throw std::runtime_error("the " + std::string(simulator) + " simulator at " + address + ':' +
                                     std::to_string(port) + " did not answer: " + std::string(text));
        // Anything from another sender is discarded. The addresses are compared as text, so the
        // variable must spell the address just as format_address does.
        if (reply->port == port && reply->address == address) return {reply->bytes.begin(), reply->bytes.end()};
    }
}

std::string expect_ok(std::string reply, std::string_view text, std::string_view simulator)
{
    // The space matters: "ok 3" passes, while a longer word that merely begins with "ok" is
    // refused.
    if (reply != "ok" && !reply.starts_with("ok "))
        throw std::runtime_error("the " + std::string(simulator) + " simulator refused \"" + std::string(text) +
                                 "\": " + reply);
    return reply;
}

// "ok <total> <ip>:<port>=<hex> ..."
std::vector<Datagram> recorded(const std::string& reply)
{
    const std::vector<std::string_view> words = split_words(reply);
    std::vector<Datagram> datagrams;
    // Skips "ok" and the total, which is not compared with the number of datagrams that follow.
    // "ok 0" gives an empty list.
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string_view word = words[i];
        const std::size_t colon = word.find(':');
        const std::size_t equals = word.find('=');
        if (colon == std::string_view::npos || equals == std::string_view::npos || equals < colon)
            throw std::runtime_error("cannot read the recorded datagram: " + std::string(word));
        datagrams.push_back({std::string(word.substr(0, colon)),
                             static_cast<std::uint16_t>(parse_count(word.substr(colon + 1, equals - colon - 1))),
                             from_hex(word.substr(equals + 1))});
    }
    return datagrams;
}

} // namespace

std::string to_hex(std::span<const std::uint8_t> bytes)
{
    return sim::to_hex(bytes);
}

Bytes from_hex(std::string_view hex)
{
    auto bytes = sim::parse_hex(hex);
    if (!bytes) throw std::runtime_error("not pairs of hex digits: " + std::string(hex));
    // The move takes the bytes out of the optional; returning *bytes alone would copy them.
    return std::move(*bytes);
}

RawSocket::RawSocket(const std::string& local_address, std::uint16_t local_port)
{
    std::string why;
    socket_ = udp::open(peer(local_address, local_port), why);
    // When this throws the destructor does not run, so close is not called with no_socket.
    if (socket_ == udp::no_socket) throw std::runtime_error(why);
}

RawSocket::~RawSocket()
{
    udp::close(socket_);
}

void RawSocket::send(const std::string& address, std::uint16_t port, std::span<const std::uint8_t> bytes)
{
    std::string why;
    if (!udp::send(socket_, peer(address, port), bytes, why)) throw std::runtime_error(why);
}

std::optional<Datagram> RawSocket::receive(std::chrono::microseconds limit)
{
    // Holds the largest UDP datagram without putting 64 KiB on the stack. One buffer serves all
    // RawSockets, so two threads must not receive at the same time.
    static std::array<std::uint8_t, 65536> buffer;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        sim::Peer from;
        // Reads before looking at the time, so a limit of 0 still returns what is waiting; drain
        // and exchange rely on this.
        if (const auto size = udp::receive(socket_, buffer, from))
            return Datagram{sim::format_address(from.address), from.port,
                            Bytes(buffer.begin(), buffer.begin() + *size)};
        const auto left = deadline - std::chrono::steady_clock::now();
        // After a successful wait the loop reads again. If there is no datagram after all, it
        // waits only for the time left until the same deadline.
        if (left <= std::chrono::steady_clock::duration::zero() || !udp::wait({&socket_, 1}, left)) return std::nullopt;
    }
}

void RawSocket::drain()
{
    while (receive(std::chrono::microseconds(0))) {}
}

std::uint16_t RawSocket::local_port() const
{
    // Asks the socket, so it gives the real port even when the constructor was passed 0.
    return udp::local_peer(socket_).port;
}

// The name appears only in error messages. The socket takes a free port of its own, so replies to
// different clients do not mix.
SimClient::SimClient(std::string name, const char* address_variable, const char* foreign_variable,
                     const char* control_variable)
    : name_(std::move(name)), address_(environment(address_variable)), foreign_address_(environment(foreign_variable)),
      socket_("0.0.0.0", 0)
{
    const ControlAddress control = control_address(control_variable);
    control_address_ = control.address;
    control_port_ = control.port;
}

// A refusal is returned like any other reply, so a test can examine it; silence and a failed send
// throw.
std::string SimClient::command(std::string_view text)
{
    return exchange(socket_, control_address_, control_port_, text, name_);
}

std::string SimClient::ok(std::string_view text)
{
    return expect_ok(command(text), text, name_);
}

void SimClient::quit()
{
    // The simulator must still answer before it goes, as silence throws here too.
    ok("quit");
}

SensorSim::SensorSim() : SimClient("sensor", "ORVANE_SIM_SENSOR", "ORVANE_SIM_FOREIGN", "ORVANE_SIM_SENSOR_CONTROL") {}

void SensorSim::reset()
{
    ok("reset");
}

void SensorSim::delay(std::chrono::microseconds delay)
{
    // In whole microseconds: a delay of 2 ms is sent as "delay 2000".
    ok("delay " + std::to_string(delay.count()));
}

void SensorSim::drop(int count)
{
    ok("drop " + std::to_string(count));
}

void SensorSim::length(int bytes)
{
    ok("length " + std::to_string(bytes));
}

void SensorSim::foreign(bool on)
{
    ok(on ? "foreign 1" : "foreign 0");
}

void SensorSim::status(std::uint32_t word)
{
    // Written in decimal: 0x80000000 goes out as "status 2147483648".
    ok("status " + std::to_string(word));
}

void SensorSim::counts(const std::array<std::int32_t, 6>& counts)
{
    std::string text = "counts";
    // The values follow in array order, signs included: "counts 1 -2 3 0 0 0".
    for (const std::int32_t c : counts)
        text += ' ' + std::to_string(c);
    ok(text);
}

void SensorSim::counts_generated()
{
    ok("counts generated");
}

void SensorSim::sequence(std::uint32_t rdt, std::uint32_t internal)
{
    ok("sequence " + std::to_string(rdt) + ' ' + std::to_string(internal));
}

void SensorSim::send(std::span<const std::uint8_t> bytes)
{
    ok("send " + to_hex(bytes));
}

void SensorSim::send(std::span<const std::uint8_t> bytes, const std::string& address, std::uint16_t peer_port)
{
    ok("send " + to_hex(bytes) + " to " + address + ':' + std::to_string(peer_port));
}

std::vector<Request> SensorSim::requests()
{
    return recorded(ok("requests"));
}

// "ok requests=<n> replies=<n> dropped=<n> biases=<n> streaming=<0|1>"
SensorStats SensorSim::stats()
{
    // Kept in a variable because the words below point into it.
    const std::string reply = ok("stats");
    SensorStats stats;
    for (const std::string_view word : split_words(reply)) {
        const std::size_t equals = word.find('=');
        // Passes over "ok". A key that matches none of the names below is ignored, though its
        // value must still be a count; a field whose key is absent keeps its default.
        if (equals == std::string_view::npos) continue;
        const std::string_view key = word.substr(0, equals);
        const std::uint64_t value = parse_count(word.substr(equals + 1));
        if (key == "requests") stats.requests = value;
        if (key == "replies") stats.replies = value;
        if (key == "dropped") stats.dropped = value;
        if (key == "biases") stats.biases = value;
        if (key == "streaming") stats.streaming = value != 0;
    }
    return stats;
}

CardSim::CardSim() : SimClient("card", "ORVANE_SIM_CARD", "ORVANE_SIM_CARD_FOREIGN", "ORVANE_SIM_CARD_CONTROL") {}

CardSim::CardSim(const char* address_variable, const char* foreign_variable, const char* control_variable)
    : SimClient("card", address_variable, foreign_variable, control_variable)
{
}

// Bound to loopback, so the switch has to be reached on this host.
LinkSwitch::LinkSwitch() : socket_("127.0.0.1", 0)
{
    const ControlAddress control = control_address("ORVANE_NET_LINK");
    address_ = control.address;
    port_ = control.port;
}

void LinkSwitch::set(bool up)
{
    // This class is not a SimClient, so it makes the exchange and checks the reply itself.
    const std::string_view text = up ? "up" : "down";
    (void)expect_ok(exchange(socket_, address_, port_, text, "link switch"), text, "link switch");
}

void CardSim::reset()
{
    ok("reset");
}

void CardSim::rate(int per_second)
{
    ok("rate " + std::to_string(per_second));
}

void CardSim::pause()
{
    ok("pause");
}

void CardSim::resume()
{
    ok("resume");
}

void CardSim::burst(int count)
{
    ok("burst " + std::to_string(count));
}

void CardSim::send()
{
    ok("send");
}

void CardSim::length(int bytes)
{
    ok("length " + std::to_string(bytes));
}

void CardSim::foreign()
{
    ok("foreign");
}

std::vector<Datagram> CardSim::received()
{
    // The reply has the same form as the sensor's list of requests, so the same parser reads it.
    return recorded(ok("received"));
}

// "ok received=<n> sent=<n> unsent=<n> foreign=<n> sequence=<n> rate=<n> paused=<0|1>"
CardStats CardSim::stats()
{
    const std::string reply = ok("stats");
    CardStats stats;
    for (const std::string_view word : split_words(reply)) {
        const std::size_t equals = word.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = word.substr(0, equals);
        // Parsed for each key, including "unsent", which CardStats has no field for.
        const std::uint64_t value = parse_count(word.substr(equals + 1));
        if (key == "received") stats.received = value;
        if (key == "sent") stats.sent = value;
        if (key == "foreign") stats.foreign = value;
        // The reply is parsed as 64 bits, while this field and the rate hold 32.
        if (key == "sequence") stats.sequence = static_cast<std::uint32_t>(value);
        if (key == "rate") stats.rate = static_cast<std::uint32_t>(value);
        if (key == "paused") stats.paused = value != 0;
    }
    return stats;
}

} // namespace orvane::testing

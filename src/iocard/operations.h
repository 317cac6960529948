// The card's operations: init opens the endpoint, write sends the offsets,
// read waits for the card's next datagram, close closes the endpoint. The
// card streams on its own, so reads and writes are independent and may run
// at the same time from separate loops on one record.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error_record.h"
#include "iocard/datagrams.h"
#include "net/udp.h"

namespace orvane::iocard {

struct ConnectionData {
    std::uint32_t net_address = 0; // first octet in the most significant byte
    std::uint16_t port_read = 0;   // informational: the local port
    std::uint16_t port_send = 0;
    net::ConnectionId connection_ID = 0;
    friend bool operator==(const ConnectionData&, const ConnectionData&) = default;
};

inline constexpr std::uint16_t local_port = 5556;
inline constexpr std::uint16_t card_port = 5555;
inline constexpr std::string_view service_name = "F/T-sensor";
inline constexpr std::string_view default_IP = "192.168.1.2";
inline constexpr std::chrono::milliseconds open_limit{1000};
inline constexpr std::chrono::milliseconds write_limit{1};
inline constexpr std::chrono::milliseconds read_limit{1000};
inline constexpr std::size_t largest_datagram = 548;
inline constexpr std::int32_t read_time_out = net::code::timed_out;
inline constexpr Values default_Computer_Olimex{};

// One read. `count` is 0 after an incoming error (empty lists) and 7
// otherwise; a time-out or a failed read gives zeros.
struct Reading {
    Values Main_Olimex{};
    Values Servo_Olimex{};
    std::size_t count = 0;
};

// With an incoming error: {0, 0, 5555, 0}, nothing opened.
[[nodiscard]] ConnectionData init_Olimex(std::string_view IP, ErrorRecord& error) noexcept;

// Sends one datagram of the offsets and their negations; no answer is awaited.
void write_Olimex(const ConnectionData& connection, ErrorRecord& error,
                  std::span<const std::int32_t> Computer_Olimex = default_Computer_Olimex) noexcept;

// Takes the oldest datagram from the card waiting on the endpoint, or waits
// up to 1000 ms for one; other senders' datagrams are dropped. Running out
// of time is no error.
[[nodiscard]] Reading read_Olimex(const ConnectionData& connection, ErrorRecord& error) noexcept;

// Closes the endpoint whatever the record says.
void close_Olimex(const ConnectionData& connection, ErrorRecord& error) noexcept;

// Clears a read time-out (code 56, and only with status true); the endpoint
// passes through unchanged.
[[nodiscard]] net::ConnectionId Olimex_clearUDPreadTimeOut(ErrorRecord& error,
                                                           net::ConnectionId connection_ID) noexcept;

} // namespace orvane::iocard

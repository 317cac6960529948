// The sensor's operations: init opens the endpoint, read asks for one sample,
// bias zeroes the sensor, close stops the stream and closes the endpoint.
// Everything a later call needs travels in the caller's ConnectionData.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/error_record.h"
#include "ftsensor/datagrams.h"
#include "net/udp.h"

namespace orvane::ftsensor {

struct ConnectionData {
    std::uint32_t net_address = 0; // first octet in the most significant byte
    std::uint16_t port = 0;
    net::ConnectionId connection_ID = 0;
    friend bool operator==(const ConnectionData&, const ConnectionData&) = default;
};

inline constexpr std::uint16_t sensor_port = 49152;
inline constexpr std::string_view service_name = "F/T-sensor";
inline constexpr std::string_view default_IP = "192.168.1.1";
inline constexpr std::size_t largest_reply = 548;

// One reading. `count` is 0 after an incoming error (empty lists) and 3
// otherwise; a failed exchange gives three empty header fields and zeros.
struct Reading {
    std::array<Field, 3> Data_header{};
    std::array<double, 3> Forces_N{};
    std::array<double, 3> Torques_Nm{};
    std::size_t count = 0;
};

[[nodiscard]] ConnectionData init_FT_sensor(std::string_view IP, ErrorRecord& error) noexcept;
[[nodiscard]] Reading read_FT_sensor(const ConnectionData& connection, ErrorRecord& error) noexcept;
void bias_FT_sensor(const ConnectionData& connection, ErrorRecord& error) noexcept;
void close_FT_sensor(const ConnectionData& connection, ErrorRecord& error) noexcept;

} // namespace orvane::ftsensor

// The bytes exchanged with the force/torque sensor and their conversion to
// newtons and newton-metres. Pure: no I/O, no state, nothing that can fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane::ftsensor {

enum class Command : std::uint16_t {
    Start_infinite_streaming = 0,
    Aquire_once = 1,
    Stop_streaming = 2,
    Set_Bias = 3,
};

using CommandMessage = std::array<std::uint8_t, 8>;

// The 8-byte command datagram; a value outside the four commands gives "Stop streaming".
[[nodiscard]] CommandMessage FT_sensor_commands(Command command) noexcept;

// One reply field: its raw bytes, 0 to 4 of them when the reply was short.
struct Field {
    std::array<std::uint8_t, 4> bytes{};
    std::uint8_t size = 0;

    [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return {bytes.data(), size}; }
    friend bool operator==(const Field&, const Field&) = default;
};

// The reply's nine fields in datagram order: 36 bytes in all.
inline constexpr std::size_t field_count = 9;
inline constexpr std::size_t reply_size = field_count * 4;
using DataArray = std::array<Field, field_count>;

namespace field {
inline constexpr std::size_t RDT_sequence_number = 0;
inline constexpr std::size_t Internal_sequence_number = 1;
inline constexpr std::size_t Status_code = 2;
inline constexpr std::size_t Fx_count = 3;
inline constexpr std::size_t Tz_count = 8;
} // namespace field

// Cuts a reply into its nine 4-byte fields, clipped to the datagram; bytes
// after the 36th are ignored.
[[nodiscard]] DataArray FT_sensor_decodeUDP(std::span<const std::uint8_t> UDP_message) noexcept;

inline constexpr double default_counts_per_unit = 1000000.0;

struct Converted {
    std::array<Field, 3> Data_header{}; // RDT and internal sequence numbers, status word: raw
    std::array<double, 3> Forces_N{};
    std::array<double, 3> Torques_Nm{};
};

// Reads each force and torque field as a big-endian signed count (a short
// field fills the high-order bytes) and divides it by its factor.
[[nodiscard]] Converted FT_sensor_count2unit(const DataArray& Data_Array,
                                             double Counts_per_Force = default_counts_per_unit,
                                             double Counts_per_Torque = default_counts_per_unit) noexcept;

} // namespace orvane::ftsensor

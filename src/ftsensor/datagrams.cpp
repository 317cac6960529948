/*
 * Builds command datagrams for the sensor and turns its replies into forces and torques. A reply
 * goes first through FT_sensor_decodeUDP, which cuts it into fields that remember how many bytes
 * they received, and then through FT_sensor_count2unit, which hands on the leading fields raw and
 * scales the others. A short reply therefore needs no special case along the way.
 */
#include "ftsensor/datagrams.h"

#include <algorithm>
#include <bit>

namespace orvane::ftsensor {
namespace {

constexpr std::size_t field_width = 4;
// Must match both the size of Converted::Data_header and field::Fx_count, where the counts begin.
constexpr std::size_t header_fields = 3;

// The wire's own byte strings, kept as they travel rather than computed.
constexpr std::array<std::uint8_t, 2> header_bytes{0x12, 0x34};

struct CommandBytes {
    std::array<std::uint8_t, 2> code;
    std::array<std::uint8_t, 4> sample_count;
};

// Indexed by the value of Command, so the rows must stay in the order of that enum.
constexpr std::array<CommandBytes, 4> command_table{{
    {{0x00, 0x02}, {0x00, 0x00, 0x00, 0x00}}, // Start infinite streaming
    {{0x00, 0x02}, {0x00, 0x00, 0x00, 0x01}}, // Aquire once: a stream of one sample
    {{0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}}, // Stop streaming
    {{0x00, 0x42}, {0x00, 0x00, 0x00, 0x00}}, // Set Bias
}};

// Missing bytes count as zero at the low end: 01 02 alone reads as 0x01020000, and an empty field
// as 0. The bit pattern is kept as two's complement, so FF FF FF FE is -2.
std::int32_t count_of(const Field& f) noexcept
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < field_width; ++i)
        value = (value << 8) | (i < f.size ? f.bytes[i] : 0u);
    return std::bit_cast<std::int32_t>(value);
}

} // namespace

CommandMessage FT_sensor_commands(Command command) noexcept
{
    auto index = static_cast<std::size_t>(command);
    if (index >= command_table.size()) index = static_cast<std::size_t>(Command::Stop_streaming);
    const CommandBytes& c = command_table[index];
    CommandMessage message{};
    // Each copy continues where the last one stopped, and 2 + 2 + 4 bytes fill the message
    // exactly: Aquire_once gives 12 34 00 02 00 00 00 01.
    auto at = std::copy(header_bytes.begin(), header_bytes.end(), message.begin());
    at = std::copy(c.code.begin(), c.code.end(), at);
    std::copy(c.sample_count.begin(), c.sample_count.end(), at);
    return message;
}

DataArray FT_sensor_decodeUDP(std::span<const std::uint8_t> UDP_message) noexcept
{
    DataArray fields{};
    for (std::size_t i = 0; i < field_count; ++i) {
        const std::size_t start = i * field_width;
        // Must come before the subtraction below, which would wrap around once `start` passes the
        // end. A 10-byte reply gives sizes 4, 4 and 2, then six empty fields.
        if (start >= UDP_message.size()) break;
        const std::size_t size = std::min(field_width, UDP_message.size() - start);
        std::copy_n(UDP_message.begin() + static_cast<std::ptrdiff_t>(start), size, fields[i].bytes.begin());
        fields[i].size = static_cast<std::uint8_t>(size);
    }
    return fields;
}

Converted FT_sensor_count2unit(const DataArray& Data_Array, double Counts_per_Force, double Counts_per_Torque) noexcept
{
    Converted out;
    std::copy_n(Data_Array.begin(), header_fields, out.Data_header.begin());
    for (std::size_t axis = 0; axis < 3; ++axis) {
        // Fields 3 to 5 are the forces and 6 to 8 the torques. The division is done in double, so
        // a count of 2500000 at the default factor gives 2.5.
        out.Forces_N[axis] = count_of(Data_Array[field::Fx_count + axis]) / Counts_per_Force;
        out.Torques_Nm[axis] = count_of(Data_Array[field::Fx_count + 3 + axis]) / Counts_per_Torque;
    }
    return out;
}

} // namespace orvane::ftsensor

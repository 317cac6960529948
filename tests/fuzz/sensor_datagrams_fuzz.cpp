// The sensor's reply decoder and unit conversion on any datagram: fields are
// the datagram's own bytes clipped to it, nothing is read past it, and the
// forces and torques are the big-endian counts over their factor.
#include <array>
#include <cstring>

#include "ftsensor/datagrams.h"
#include "fuzz_input.h"

namespace {

using namespace orvane::ftsensor;

std::int32_t model_count(std::span<const std::uint8_t> datagram, std::size_t field)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = field * 4 + i;
        value = (value << 8) | (at < datagram.size() ? datagram[at] : 0u);
    }
    std::int32_t count;
    std::memcpy(&count, &value, sizeof count);
    return count;
}

void check_fields(std::span<const std::uint8_t> datagram, const DataArray& fields)
{
    for (std::size_t i = 0; i < field_count; ++i) {
        const std::size_t start = i * 4;
        const std::size_t expected = start >= datagram.size() ? 0 : std::min<std::size_t>(4, datagram.size() - start);
        FUZZ_CHECK(fields[i].size == expected);
        for (std::size_t b = 0; b < 4; ++b)
            FUZZ_CHECK(fields[i].bytes[b] == (b < expected ? datagram[start + b] : 0));
    }
}

void check_conversion(std::span<const std::uint8_t> datagram, const DataArray& fields, double per_force,
                      double per_torque)
{
    const Converted c = FT_sensor_count2unit(fields, per_force, per_torque);
    for (std::size_t i = 0; i < 3; ++i)
        FUZZ_CHECK(c.Data_header[i] == fields[i]);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const double force = model_count(datagram, field::Fx_count + axis) / per_force;
        const double torque = model_count(datagram, field::Fx_count + 3 + axis) / per_torque;
        // Bit for bit, NaN included: the same division on the same values.
        FUZZ_CHECK(std::memcmp(&c.Forces_N[axis], &force, sizeof force) == 0);
        FUZZ_CHECK(std::memcmp(&c.Torques_Nm[axis], &torque, sizeof torque) == 0);
    }
}

void check_command(std::uint16_t raw)
{
    const CommandMessage m = FT_sensor_commands(static_cast<Command>(raw));
    const Command known = raw <= 3 ? static_cast<Command>(raw) : Command::Stop_streaming;
    FUZZ_CHECK(m[0] == 0x12 && m[1] == 0x34);
    const std::array<std::uint8_t, 4> codes{0x02, 0x02, 0x00, 0x42};
    FUZZ_CHECK(m[2] == 0 && m[3] == codes[static_cast<std::size_t>(known)]);
    FUZZ_CHECK(m[4] == 0 && m[5] == 0 && m[6] == 0 && m[7] == (known == Command::Aquire_once ? 1 : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvane::fuzz::Input input(data, size);
    check_command(input.take<std::uint16_t>());
    const double factors[] = {default_counts_per_unit, 1.0, -3.5, 0.0};
    const double per_force = factors[input.below(4)];
    const double per_torque = factors[input.below(4)];
    // The rest is the datagram, as the decoder sees it: nothing beyond it.
    const auto datagram = input.rest();
    const DataArray fields = FT_sensor_decodeUDP(datagram);
    check_fields(datagram, fields);
    check_conversion(datagram, fields, per_force, per_torque);
    return 0;
}

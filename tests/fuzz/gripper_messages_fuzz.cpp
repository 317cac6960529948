// The gripper's commands from any parameters: the fragments reassemble into
// the command code and the five (or two) values forced into their ranges,
// in the order the gripper takes them, with fragment headers that count
// down what is left and nothing past each frame's length.
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "gripper/messages.h"

namespace {

using namespace orvane::gripper;

std::uint32_t bits_of(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// On the bit pattern, which a NaN keeps whatever its kind.
float model_range(FloatBits bits, Range range)
{
    float value;
    std::memcpy(&value, &bits.bits, sizeof value);
    if (std::isnan(value)) return value;
    const float lo = std::fmin(range.lo, range.hi);
    const float hi = std::fmax(range.lo, range.hi);
    return value > hi ? hi : (value < lo ? lo : value);
}

// The command bytes the fragments carry, checking each fragment's header.
template <std::size_t N> std::vector<std::uint8_t> reassemble(const std::array<Message, N>& messages)
{
    std::vector<std::uint8_t> command;
    const std::size_t total = messages[0].data[0];
    for (std::size_t f = 0; f < N; ++f) {
        const Message& m = messages[f];
        const std::size_t remaining = total - command.size();
        const std::size_t carried = std::min<std::size_t>(remaining, bytes_per_fragment);
        FUZZ_CHECK(m.data[0] == remaining);
        const std::uint8_t code = f == 0 ? first_fragment : (f + 1 == N ? last_fragment : middle_fragment);
        FUZZ_CHECK(m.data[1] == code);
        FUZZ_CHECK(m.length == (f == 0 ? 8 : 2 + carried));
        for (std::size_t i = 2 + carried; i < m.data.size(); ++i)
            FUZZ_CHECK(m.data[i] == 0);
        command.insert(command.end(), m.data.begin() + 2, m.data.begin() + 2 + static_cast<std::ptrdiff_t>(carried));
    }
    FUZZ_CHECK(command.size() == total);
    return command;
}

std::uint32_t float_at(const std::vector<std::uint8_t>& command, std::size_t at)
{
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(command[at + i]) << (8 * i);
    return bits;
}

void check_move(const MoveParameters& p)
{
    const std::vector<std::uint8_t> command = reassemble(move_command(p));
    FUZZ_CHECK(command.size() == 21 && command[0] == move_code);
    // The current travels before the jerk.
    const float sent[] = {model_range(p.Position_mm, position_range), model_range(p.Velocity_mm_s, velocity_range),
                          model_range(p.Acceleration_mm_s2, acceleration_range),
                          model_range(p.Max_Current_A, max_current_range), model_range(p.Jerk_mm_s3, jerk_range)};
    for (std::size_t i = 0; i < 5; ++i)
        FUZZ_CHECK(float_at(command, 1 + 4 * i) == bits_of(sent[i]));
}

void check_grip(const GripParameters& p)
{
    const std::vector<std::uint8_t> command = reassemble(grip_command(p));
    FUZZ_CHECK(command.size() == 9 && command[0] == grip_code);
    FUZZ_CHECK(float_at(command, 1) == bits_of(model_range(p.Current_A, grip_current_range)));
    FUZZ_CHECK(float_at(command, 5) == bits_of(model_range(p.Max_Velocity_mm_s, grip_velocity_range)));
}

void check_value_cast(float value)
{
    const FloatData bytes = CAN_ValueCast(value);
    std::vector<std::uint8_t> command(bytes.begin(), bytes.end());
    FUZZ_CHECK(float_at(command, 0) == bits_of(value));
}

// Values near the limits and the special ones turn up more often than by chance.
float parameter(orvane::fuzz::Input& input)
{
    static const float special[] = {NAN,   INFINITY, -INFINITY, 0.0f,  -0.0f,    -0.2f,  68.2f,
                                    82.0f, 328.0f,   6.5f,      -6.5f, 10000.0f, 1e-45f, 3.4e38f};
    const auto pick = input.take<std::uint8_t>();
    if (pick < sizeof special / sizeof special[0]) return special[pick];
    return input.take<float>();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvane::fuzz::Input input(data, size);
    while (!input.empty()) {
        MoveParameters move{};
        move.Position_mm = parameter(input);
        move.Velocity_mm_s = parameter(input);
        move.Acceleration_mm_s2 = parameter(input);
        move.Jerk_mm_s3 = parameter(input);
        move.Max_Current_A = parameter(input);
        check_move(move);
        check_grip({parameter(input), parameter(input)});
        check_value_cast(input.take<float>());
    }
    return 0;
}

/*
 * Turns move and grip parameters into the byte frames that carry them. Each value is clamped,
 * encoded as four bytes and appended behind the command code, and the full array is then cut into
 * frames by fragments(). Nothing is kept between calls, so the result depends on the parameters
 * alone.
 */
#include "gripper/messages.h"

#include <bit>
#include <span>

namespace orvane::gripper {
namespace {

// Appends the encoded parameter at `at` and returns the position after it.
std::size_t put_float(std::span<std::uint8_t> command, std::size_t at, FloatBits value) noexcept
{
    const FloatData bytes = CAN_ValueCast(value);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        command[at + i] = bytes[i];
    return at + bytes.size();
}

} // namespace

FloatData CAN_ValueCast(FloatBits Value) noexcept
{
    const std::uint32_t bits = Value.bits;
    // 1.0f has the bits 0x3F800000 and becomes 00 00 80 3F; shifting gives this order whatever the
    // host's byte order.
    return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
            static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

FloatBits force_into_range(FloatBits value, Range range) noexcept
{
    if (value.is_nan()) return value;
    const float number = std::bit_cast<float>(value.bits);
    // Limits given in reverse are put in order first, so {5, 1} clamps like {1, 5}.
    const float lo = range.lo < range.hi ? range.lo : range.hi;
    const float hi = range.lo < range.hi ? range.hi : range.lo;
    if (number > hi) return hi;
    if (number < lo) return lo;
    return value;
}

std::array<Message, 4> move_command(const MoveParameters& p) noexcept
{
    std::array<std::uint8_t, 21> command{move_code};
    std::size_t at = 1;
    at = put_float(command, at, force_into_range(p.Position_mm, position_range));
    at = put_float(command, at, force_into_range(p.Velocity_mm_s, velocity_range));
    at = put_float(command, at, force_into_range(p.Acceleration_mm_s2, acceleration_range));
    // Current takes bytes 13 to 16 and jerk 17 to 20, which fills the 21 bytes exactly.
    at = put_float(command, at, force_into_range(p.Max_Current_A, max_current_range));
    put_float(command, at, force_into_range(p.Jerk_mm_s3, jerk_range));
    return fragments(command);
}

std::array<Message, 2> grip_command(const GripParameters& p) noexcept
{
    std::array<std::uint8_t, 9> command{grip_code};
    const std::size_t at = put_float(command, 1, force_into_range(p.Current_A, grip_current_range));
    put_float(command, at, force_into_range(p.Max_Velocity_mm_s, grip_velocity_range));
    return fragments(command);
}

} // namespace orvane::gripper

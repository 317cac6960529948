// Every frame the library sends to the gripper, as bytes: the identifiers
// derived from the module number, the float encoding, the parameter ranges,
// the fragmenting of long commands and the fixed messages. Pure: no I/O, no
// state, no error record.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvane::gripper {

// The gripper's module number; the open operation has no argument for it.
inline constexpr std::int32_t Gripper_CAN_ID = 12;

struct Identifiers {
    std::int32_t Send_ID;    // every frame the library sends
    std::int32_t Receive_ID; // the gripper's answers
    std::int32_t Error_ID;   // the gripper's error reports
    friend bool operator==(const Identifiers&, const Identifiers&) = default;
};

[[nodiscard]] constexpr Identifiers gripper_identifiers(std::int32_t module) noexcept
{
    return {module + 0x500, module + 0x700, module + 0x300};
}

// One frame for CAN_Write: `length` is the data length code; only the first
// `length` bytes go on the bus.
struct Message {
    std::uint8_t length;
    std::array<std::uint8_t, 8> data;
    friend bool operator==(const Message&, const Message&) = default;
};

using FloatData = std::array<std::uint8_t, 4>;

// A single-precision value carried as its bit pattern from the export's
// argument slot to the frame bytes. On 32-bit x86 a float loaded onto the x87
// stack has a signalling NaN's quiet bit set, so no step holds it as a float.
struct FloatBits {
    std::uint32_t bits = 0;

    constexpr FloatBits() noexcept = default;
    constexpr FloatBits(float value) noexcept : bits(std::bit_cast<std::uint32_t>(value)) {}
    [[nodiscard]] static constexpr FloatBits of_bits(std::uint32_t bits) noexcept
    {
        FloatBits f;
        f.bits = bits;
        return f;
    }
    // The bits of a float argument, read from where it lies without a float load.
    [[nodiscard]] static FloatBits of_slot(const float& slot) noexcept
    {
        FloatBits f;
        std::memcpy(&f.bits, &slot, sizeof f.bits);
        return f;
    }
    [[nodiscard]] constexpr bool is_nan() const noexcept
    {
        return (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
    }
    friend constexpr bool operator==(FloatBits, FloatBits) noexcept = default;
};

// The single-precision bit pattern, least significant byte first.
[[nodiscard]] FloatData CAN_ValueCast(FloatBits Value) noexcept;

struct Range {
    float lo;
    float hi;
};

// A NaN stays as it is (its own bits are sent, and it is never loaded as a
// float); anything above the larger limit becomes it, anything below the
// smaller one becomes that, infinities included.
[[nodiscard]] FloatBits force_into_range(FloatBits value, Range range) noexcept;

inline constexpr Range position_range{-0.2f, 68.2f};     // mm
inline constexpr Range velocity_range{0.0f, 82.0f};      // mm/s
inline constexpr Range acceleration_range{0.0f, 328.0f}; // mm/s^2
inline constexpr Range max_current_range{0.0f, 6.5f};    // A
inline constexpr Range jerk_range{0.0f, 10000.0f};       // mm/s^3
inline constexpr Range grip_current_range{-6.5f, 6.5f};  // A; negative grips the other way
inline constexpr Range grip_velocity_range{0.0f, 82.0f}; // mm/s

inline constexpr std::uint8_t first_fragment = 0x84;
inline constexpr std::uint8_t middle_fragment = 0x85;
inline constexpr std::uint8_t last_fragment = 0x86;
inline constexpr std::size_t bytes_per_fragment = 6; // after the count and the fragment code

// Fragments a command of L command bytes (code and parameters) needs; a
// command that fits one message (7 bytes or fewer) is not fragmented.
[[nodiscard]] constexpr std::size_t fragment_count(std::size_t L) noexcept
{
    return 1 + (L - bytes_per_fragment + bytes_per_fragment - 1) / bytes_per_fragment;
}

// Splits a command into its fragments: the first carries L and 0x84, each
// middle one the number of bytes not yet sent and 0x85, the last that number
// and 0x86 with the 1 to 6 bytes left (data length 2 plus those).
template <std::size_t L>
[[nodiscard]] constexpr std::array<Message, fragment_count(L)>
fragments(const std::array<std::uint8_t, L>& command) noexcept
{
    static_assert(L > 7, "a command of up to 7 bytes fits one message");
    static_assert(L < 256, "the first fragment carries L in one byte");
    std::array<Message, fragment_count(L)> out{};
    std::size_t sent = 0;
    for (std::size_t f = 0; f < out.size(); ++f) {
        const std::size_t remaining = L - sent;
        const std::size_t take = remaining < bytes_per_fragment ? remaining : bytes_per_fragment;
        Message& m = out[f];
        m.data[0] = static_cast<std::uint8_t>(remaining);
        m.data[1] = f == 0 ? first_fragment : (remaining > bytes_per_fragment ? middle_fragment : last_fragment);
        for (std::size_t i = 0; i < take; ++i)
            m.data[2 + i] = command[sent + i];
        m.length = f == 0 ? 8 : static_cast<std::uint8_t>(2 + take);
        sent += take;
    }
    return out;
}

inline constexpr std::uint8_t move_code = 0xB0;
inline constexpr std::uint8_t grip_code = 0xB7;

// In the order of the move operation's inputs: the jerk before the current.
struct MoveParameters {
    FloatBits Position_mm;
    FloatBits Velocity_mm_s;
    FloatBits Acceleration_mm_s2;
    FloatBits Jerk_mm_s3;
    FloatBits Max_Current_A;
};

struct GripParameters {
    FloatBits Current_A;
    FloatBits Max_Velocity_mm_s;
};

// The move command, 21 bytes in four fragments; it carries the current before the jerk.
[[nodiscard]] std::array<Message, 4> move_command(const MoveParameters& parameters) noexcept;

// The grip command, 9 bytes in two fragments.
[[nodiscard]] std::array<Message, 2> grip_command(const GripParameters& parameters) noexcept;

// Stored as 8-byte lists and sent with their shorter lengths.
inline constexpr Message opening_message_1{7, {0x06, 0x95, 0, 0, 0, 0, 0, 0}};
inline constexpr Message opening_message_2{2, {0x01, 0x8B, 0, 0, 0, 0, 0, 0}};
inline constexpr Message closing_message{2, {0x01, 0x90, 0, 0, 0, 0, 0, 0}};

} // namespace orvane::gripper

/*
 * Turns command frames into changes of a simulated motion and into timed answers. frame_seen
 * filters a frame and locks, take joins fragments into one command, execute applies it, and due
 * picks when the answer leaves. Motion is not stepped: head_for stores a start, a time and a
 * velocity, and position_at works out the position from them when asked. The private methods
 * expect mutex_ to be held already, since frame_seen and state lock it and it is not recursive.
 */
#include "gripper.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace ntcansim {
namespace {

constexpr std::int32_t send_offset = 0x500;
constexpr std::int32_t answer_offset = 0x700;
constexpr std::int32_t error_offset = 0x300;

constexpr std::uint8_t first_fragment = 0x84;
constexpr std::uint8_t middle_fragment = 0x85;
constexpr std::uint8_t last_fragment = 0x86;

constexpr std::uint8_t open_code = 0x95;
constexpr std::uint8_t hello_code = 0x8B;
constexpr std::uint8_t stop_code = 0x90;
constexpr std::uint8_t move_code = 0xB0;
constexpr std::uint8_t grip_code = 0xB7;

constexpr float closed_position = 0.0f; // mm
constexpr float open_position = 68.2f;  // mm

// Reads four bytes, lowest first, as a float's bits. The caller checks the length; nothing here
// does.
float float_at(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    const std::uint32_t bits = static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
                               static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
                               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    return std::bit_cast<float>(bits);
}

} // namespace

Gripper::Gripper(std::int32_t module) : module_(module)
{
    seen_.module = module;
}

std::optional<Node::Answer> Gripper::frame_seen(const Frame& frame, std::uint32_t baud, Clock::time_point now)
{
    // module_ is const, so frames for others are turned away without taking the lock.
    if (frame.id != module_ + send_offset) return std::nullopt;
    const std::lock_guard<std::mutex> hold(mutex_);
    // A frame at another rate never reaches it on a real bus.
    if (baud != any_baud && baud != baud_) return std::nullopt;
    const std::optional<Frame> reply = take(frame, now);
    if (!reply) return std::nullopt;
    return Answer{*reply, baud_, due(now)};
}

void Gripper::set_up(std::uint32_t baud, std::chrono::microseconds shortest, std::chrono::microseconds longest)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    baud_ = baud;
    // The distribution in due needs its lower bound not above its upper one. Negative times become
    // 0 and a `longest` below `shortest` is raised to it: 3000 and 1000 give a fixed 3000 us.
    shortest_ = std::max(shortest, std::chrono::microseconds(0));
    longest_ = std::max(longest, shortest_);
}

Clock::time_point Gripper::due(Clock::time_point now)
{
    std::uniform_int_distribution<std::int64_t> delay(shortest_.count(), longest_.count());
    // An answer is never due before the one ahead of it: if the last is due at 5 ms and a command
    // at 1 ms draws a 1 ms delay, its answer moves from 2 ms to 5 ms.
    last_due_ = std::max(last_due_, now + std::chrono::microseconds(delay(delays_)));
    return last_due_;
}

// In a fragment, byte 0 counts the command bytes not yet sent, its own included. A 21-byte command
// comes as counts 21, 15, 9 and 3, carrying 6, 6, 6 and 3 bytes. A single frame arriving between
// fragments leaves the assembly untouched.
std::optional<Frame> Gripper::take(const Frame& frame, Clock::time_point now)
{
    const std::size_t length = std::min<std::size_t>(frame.len, frame.data.size());
    // Too short to hold a code, so the report carries 0 in its place.
    if (length < 2) return fault(0, GripperFault::malformed);
    const std::uint8_t count = frame.data[0];
    const std::uint8_t kind = frame.data[1];
    const auto carried = [&](std::size_t from) {
        return std::vector<std::uint8_t>(frame.data.begin() + static_cast<std::ptrdiff_t>(from),
                                         frame.data.begin() + static_cast<std::ptrdiff_t>(length));
    };

    if (kind == first_fragment) {
        if (expected_ != 0) ++seen_.sequence_errors; // an unfinished command is dropped for the new one
        expected_ = 0;
        assembling_ = carried(2);
        if (count <= 6 || assembling_.size() != 6) {
            assembling_.clear();
            return fault(kind, GripperFault::malformed);
        }
        expected_ = count;
        return std::nullopt;
    }
    if (kind == middle_fragment || kind == last_fragment) {
        // expected_ is 0 exactly when assembling_ is empty, and otherwise the larger of the two,
        // so this cannot wrap below zero.
        const std::size_t not_yet_sent = expected_ - assembling_.size();
        const std::vector<std::uint8_t> bytes = carried(2);
        // A middle fragment must be full and leave something for the last one, hence count > 6;
        // the last must carry exactly what remains. Any mismatch drops the whole command, so the
        // sender has to begin again with a first fragment.
        const bool in_sequence = expected_ != 0 && count == not_yet_sent &&
                                 (kind == middle_fragment ? count > 6 && bytes.size() == 6 : bytes.size() == count);
        if (!in_sequence) {
            ++seen_.sequence_errors;
            expected_ = 0;
            assembling_.clear();
            return fault(kind, GripperFault::fragment_out_of_sequence);
        }
        assembling_.insert(assembling_.end(), bytes.begin(), bytes.end());
        if (kind == middle_fragment) return std::nullopt;
        expected_ = 0;
        const std::vector<std::uint8_t> command = std::move(assembling_);
        assembling_.clear();
        return execute(command, now);
    }
    // A single frame: the count of bytes after it, then the command code and its parameters.
    if (count == 0 || count + 1u > length) return fault(kind, GripperFault::malformed);
    std::vector<std::uint8_t> command = carried(1);
    // Drops padding after the counted bytes, because execute compares exact command lengths.
    command.resize(count);
    return execute(command, now);
}

// The command has at least one byte, which take ensures. A wrong length or unknown code returns
// before anything but the fault count changes, so `commands` and `last_command` cover accepted
// commands only.
std::optional<Frame> Gripper::execute(const std::vector<std::uint8_t>& command, Clock::time_point now)
{
    const std::uint8_t code = command[0];
    switch (code) {
    case open_code:
    case hello_code:
        break;
    case stop_code:
        // Makes the present position the target, so the moving bit clears at once.
        head_for(position_at(now), 0.0f, now);
        seen_.gripping = 0;
        break;
    case move_code:
        // The code and five 4-byte floats: 1 + 5 * 4 = 21. Only position and velocity shape the
        // motion; the other three are kept for the state.
        if (command.size() != 21) return fault(code, GripperFault::malformed);
        seen_.velocity = float_at(command, 5);
        seen_.acceleration = float_at(command, 9);
        seen_.current = float_at(command, 13);
        seen_.jerk = float_at(command, 17);
        seen_.gripping = 0;
        head_for(float_at(command, 1), seen_.velocity, now);
        break;
    case grip_code:
        if (command.size() != 9) return fault(code, GripperFault::malformed);
        seen_.grip_current = float_at(command, 1);
        seen_.grip_velocity = float_at(command, 5);
        seen_.gripping = 1;
        // The sign of the current picks the direction: below zero opens, zero or above closes.
        head_for(seen_.grip_current < 0.0f ? open_position : closed_position, seen_.grip_velocity, now);
        break;
    default:
        return fault(code, GripperFault::unknown_command);
    }
    ++seen_.commands;
    seen_.last_code = code;
    seen_.last_length = static_cast<std::int32_t>(std::min(command.size(), sizeof seen_.last_command));
    // Cleared first so that a short command does not show the tail of a longer one before it.
    std::memset(seen_.last_command, 0, sizeof seen_.last_command);
    std::copy_n(command.begin(), seen_.last_length, seen_.last_command);
    if (observer_) {
        // position and moving are filled in only in copies, as seen_ holds no current value for
        // them. The observer runs with mutex_ held, so calling state() or set_up() on this gripper
        // from it would lock the mutex twice.
        NtcanSimGripperState taken = seen_;
        taken.position = position_at(now);
        taken.moving = position_at(now) != seen_.target ? 1 : 0;
        observer_(taken);
    }
    return answer(answer_offset, code, state_byte(now));
}

Frame Gripper::answer(std::int32_t offset, std::uint8_t code, std::uint8_t value) const
{
    return Frame{module_ + offset, 3, 0, 0, {0x02, code, value, 0, 0, 0, 0, 0}};
}

Frame Gripper::fault(std::uint8_t code, GripperFault reason)
{
    ++seen_.faults;
    return answer(error_offset, code, static_cast<std::uint8_t>(reason));
}

// From 10 toward 40 at 50 per second, 0.2 s gives 20 and 0.6 s or more gives 40. Arrival returns
// the target itself, not a sum, so the comparisons with the target that decide "moving" come out
// exactly equal. A velocity that is zero, negative or NaN, or an infinite target, leaves it at the
// start.
float Gripper::position_at(Clock::time_point now) const
{
    const float distance = seen_.target - start_position_;
    if (!(heading_velocity_ > 0.0f) || !std::isfinite(distance)) return start_position_;
    const float travelled = heading_velocity_ * std::chrono::duration<float>(now - started_).count();
    if (travelled >= std::fabs(distance)) return seen_.target;
    return start_position_ + std::copysign(travelled, distance);
}

void Gripper::head_for(float target, float velocity, Clock::time_point now)
{
    // Has to come first: position_at reads the old target, start, time and velocity that the next
    // lines overwrite. A new command in mid-travel thus continues from where the gripper is.
    start_position_ = position_at(now);
    started_ = now;
    heading_velocity_ = velocity;
    // NaN differs from every value, itself included, so as a target it would read as moving for
    // ever; staying put replaces it.
    seen_.target = std::isnan(target) ? start_position_ : target;
}

std::uint8_t Gripper::state_byte(Clock::time_point now) const
{
    std::uint8_t state = 0;
    if (position_at(now) != seen_.target) state |= gripper_moving;
    if (seen_.gripping != 0) state |= gripper_gripping;
    return state;
}

NtcanSimGripperState Gripper::state(Clock::time_point now) const
{
    const std::lock_guard<std::mutex> hold(mutex_);
    NtcanSimGripperState at = seen_;
    at.position = position_at(now);
    at.moving = (state_byte(now) & gripper_moving) != 0 ? 1 : 0;
    return at;
}

} // namespace ntcansim

// A simulated gripper on the stand-in's virtual bus. It takes the commands
// sent to its module's identifier (0x500 + module), single frames and
// fragmented ones (0x84 first, 0x85 middle, 0x86 last), answers every
// complete command on 0x700 + module and reports what it cannot follow on
// 0x300 + module. Its position moves toward the target at the commanded
// velocity on the steady clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "bus.h"
#include "ntcansim.h"

namespace ntcansim {

// Reasons in an error report: 02 <code> <reason>.
enum class GripperFault : std::uint8_t {
    fragment_out_of_sequence = 0x01, // a 0x85/0x86 without a 0x84 before it, or with the wrong count
    unknown_command = 0x02,
    malformed = 0x03, // a count that the frame cannot hold, or parameters of the wrong length
};

// Bits of the state byte in an acknowledgement: 02 <code> <state>.
inline constexpr std::uint8_t gripper_moving = 0x01;
inline constexpr std::uint8_t gripper_gripping = 0x02;

class Gripper : public Node {
public:
    explicit Gripper(std::int32_t module);
    void frame_written(Bus& bus, std::int32_t net, const Frame& frame) override;
    [[nodiscard]] NtcanSimGripperState state() const;
    [[nodiscard]] std::int32_t module() const { return module_; }

private:
    using Clock = std::chrono::steady_clock;
    // The answer to send for one frame, if any.
    std::optional<Frame> take(const Frame& frame, Clock::time_point now);
    std::optional<Frame> execute(const std::vector<std::uint8_t>& command, Clock::time_point now);
    Frame answer(std::int32_t offset, std::uint8_t code, std::uint8_t value) const;
    Frame fault(std::uint8_t code, GripperFault reason);
    float position_at(Clock::time_point now) const;
    void head_for(float target, float velocity, Clock::time_point now);
    std::uint8_t state_byte(Clock::time_point now) const;

    const std::int32_t module_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> assembling_; // command bytes of a fragmented command so far
    std::size_t expected_ = 0;             // its length; 0 while none is under way
    NtcanSimGripperState seen_{};
    float start_position_ = 0.0f;
    float heading_velocity_ = 0.0f;
    Clock::time_point started_{};
};

} // namespace ntcansim

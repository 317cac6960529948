// A simulated gripper on the stand-in's virtual bus. It takes the commands
// sent to its module's identifier (0x500 + module), single frames and
// fragmented ones (0x84 first, 0x85 middle, 0x86 last), answers every
// complete command on 0x700 + module and reports what it cannot follow on
// 0x300 + module, each after its own delay (1 to 5 ms unless set) and in
// the order of the commands. It takes only frames sent at its baud-rate code
// (2, 500 kbit/s, unless set). Its position moves toward the target at the
// commanded velocity on the bus's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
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
    static constexpr std::uint32_t default_baud = 2;
    static constexpr std::chrono::microseconds default_shortest{1000}, default_longest{5000};

    explicit Gripper(std::int32_t module);
    std::optional<Answer> frame_seen(const Frame& frame, std::uint32_t baud, Clock::time_point now) override;
    // Its baud-rate code, and the delay of its answers: drawn from
    // `shortest` to `longest` for each.
    void set_up(std::uint32_t baud, std::chrono::microseconds shortest, std::chrono::microseconds longest);
    // Where it is at `now`, on the clock of the bus it is attached to.
    [[nodiscard]] NtcanSimGripperState state(Clock::time_point now) const;
    [[nodiscard]] NtcanSimGripperState state() const { return state(Clock::now()); }
    [[nodiscard]] std::int32_t module() const { return module_; }
    // Called with the state after each complete command it takes (with the
    // bus locked: it must not call the bus). Set before attaching.
    using Observer = std::function<void(const NtcanSimGripperState&)>;
    void observe(Observer observer) { observer_ = std::move(observer); }

private:
    // The answer to send for one frame, if any.
    std::optional<Frame> take(const Frame& frame, Clock::time_point now);
    std::optional<Frame> execute(const std::vector<std::uint8_t>& command, Clock::time_point now);
    Frame answer(std::int32_t offset, std::uint8_t code, std::uint8_t value) const;
    Frame fault(std::uint8_t code, GripperFault reason);
    float position_at(Clock::time_point now) const;
    void head_for(float target, float velocity, Clock::time_point now);
    std::uint8_t state_byte(Clock::time_point now) const;

    Clock::time_point due(Clock::time_point now);

    const std::int32_t module_;
    mutable std::mutex mutex_;
    std::uint32_t baud_ = default_baud;
    std::chrono::microseconds shortest_ = default_shortest, longest_ = default_longest;
    std::minstd_rand delays_{12345}; // the same delays in every run
    Clock::time_point last_due_{};   // answers leave in the order of the commands
    Observer observer_;
    std::vector<std::uint8_t> assembling_; // command bytes of a fragmented command so far
    std::size_t expected_ = 0;             // its length; 0 while none is under way
    NtcanSimGripperState seen_{};
    float start_position_ = 0.0f;
    float heading_velocity_ = 0.0f;
    Clock::time_point started_{};
};

} // namespace ntcansim

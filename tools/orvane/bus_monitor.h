// orvane gripper monitor: a CAN net listened to without a frame sent. It
// opens a channel of its own through the library's CAN routines, not
// through initGripper, whose opening messages (and closeGripper's stop
// message) would reach every gripper on the net.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace orvane::cli {

enum class FrameFormat { library, candump };

struct MonitorPlan {
    std::int32_t net = 0;
    long seconds = 10; // 0: until Ctrl-C
    FrameFormat format = FrameFormat::library;
    std::string record; // a candump log of the frames received, "" for none
};

// One received frame, as a monitor prints it.
struct SeenFrame {
    std::int32_t identifier = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> data{};
    std::chrono::system_clock::time_point at;
};

// candump's log line, "(1766541234.567890) orvane0 70C#029500": UTC seconds of
// receipt, the net as interface orvane<net>, the data up to the frame's 8 bytes.
[[nodiscard]] std::string candump_line(const SeenFrame& frame, std::int32_t net);

// Listens as `plan` says and prints each frame on standard output; with the
// candump format standard output carries nothing else. Returns the exit code.
int monitor_bus(const MonitorPlan& plan);

} // namespace orvane::cli

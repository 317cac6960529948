// candump's log, as candump -l and orvane gripper monitor write it and
// orvane gripper replay reads it: one frame a line,
//
//   (1766541234.567890) orvane0 70C#029500      a data frame, 11-bit identifier
//   (1766541234.567890) can0 12345678#0102      29-bit identifier (8 digits)
//   (1766541234.567890) can0 123#R              a remote frame (123#R3: length 3)
//
// UTC seconds of receipt with six digits after the point, the interface, the
// frame. Pure: the callers read the files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sim::candump {

struct LogFrame {
    std::int64_t at_us = 0;     // since the epoch, as written
    std::string interface_name; // "interface" is a macro of the Windows headers
    std::uint32_t identifier = 0;
    bool extended = false; // a 29-bit identifier
    bool remote = false;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> data{}; // zeros past `length`
    friend bool operator==(const LogFrame&, const LogFrame&) = default;
};

// One line's frame, or nothing and in `why` what is wrong with it. CAN FD
// frames (`123##1...`) and data length codes above 8 (`_9`) are refused: a
// classic CAN net carries neither.
[[nodiscard]] std::optional<LogFrame> parse_line(std::string_view line, std::string& why);

// Every frame of a log that a classic net of 11-bit identifiers carries, in
// the file's order; blank lines and lines starting with '#' are skipped.
// Nothing on the first line that is not such a frame (extended and remote
// frames included), with `why` naming it: "line 3: ...".
[[nodiscard]] std::optional<std::vector<LogFrame>> parse_log(std::string_view text, std::string& why);

} // namespace orvane::sim::candump

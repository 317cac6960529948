// What a host saw of a UDP device, as text: the recording that orvane writes
// and the simulators replay. One entry a line, times in microseconds since
// the recording began. Pure: the callers read and write the files.
//
//   orvane-recording 1
//   device sensor
//   address 127.0.0.2
//   started 2026-01-02T03:04:05.123456Z
//   0.000000 reply 0.000061 00000001000003e9...   a request, its reply after 61 us
//   0.001000 silence                              a request nobody answered in time
//   0.002000 datagram 0000000000000000...         a datagram that came (the card)
//   3.000000 end                                  when the recording stopped
//
// No bytes are written "-". Lines starting with '#' and blank lines are
// skipped; header keys (words of letters first) this version does not know
// are too, so that a later one may add some.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sim::recording {

inline constexpr int version = 1;
inline constexpr std::string_view magic = "orvane-recording";

enum class Device { sensor, card };

enum class Kind {
    reply,    // a request, answered after `latency_us` with `bytes`
    silence,  // a request with no answer
    datagram, // a datagram received at `at_us`
};

struct Entry {
    Kind kind = Kind::datagram;
    std::int64_t at_us = 0;
    std::int64_t latency_us = 0;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Entry&, const Entry&) = default;
};

struct Recording {
    Device device = Device::sensor;
    std::string address; // "" when not given
    std::string started; // UTC text, "" when not given
    std::vector<Entry> entries;
    std::optional<std::int64_t> end_us;
};

[[nodiscard]] std::string_view device_name(Device device);

// The header's lines, each ending in '\n'.
[[nodiscard]] std::string header_text(Device device, std::string_view address, std::string_view started);
// One entry's line, ending in '\n'.
[[nodiscard]] std::string entry_line(const Entry& entry);
[[nodiscard]] std::string end_line(std::int64_t at_us);

// The recording, or nothing and in `why` the line and what is wrong with it.
[[nodiscard]] std::optional<Recording> parse(std::string_view text, std::string& why);

} // namespace orvane::sim::recording

// --record FILE: what a host saw of the sensor or the card, written as the
// simulators replay it (sim/replay/recording.h). Times count from the
// recorder's creation on the steady clock.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "orvane_loader.h"
#include "replay/recording.h"

namespace orvane::cli {

class Recorder {
public:
    using Clock = std::chrono::steady_clock;

    // Nothing is open when `path` cannot be written: see open().
    Recorder(const std::string& path, sim::recording::Device device, const std::string& address);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    [[nodiscard]] bool open() const { return file_ != nullptr; }
    [[nodiscard]] long entries() const { return entries_; }

    // A request sent at `sent`, answered at `answered` with `bytes`.
    void reply(Clock::time_point sent, Clock::time_point answered, std::span<const std::uint8_t> bytes);
    // A request sent at `sent` that nothing answered.
    void silence(Clock::time_point sent);
    // A datagram received at `at`.
    void datagram(Clock::time_point at, std::span<const std::uint8_t> bytes);
    // The end line, and the file closed; false when not all was written.
    bool finish();

private:
    [[nodiscard]] std::int64_t since_start(Clock::time_point at) const;
    void write(const std::string& line);

    std::FILE* file_ = nullptr;
    Clock::time_point start_;
    bool failed_ = false;
    long entries_ = 0;
};

// The sensor's reply as the library handed it over: the three header fields
// as they came, the six values in counts again (N and N·m times 10^6).
[[nodiscard]] std::vector<std::uint8_t> sensor_reply_bytes(OrvaneTextArrayHandle header,
                                                           const std::array<double, 3>& forces,
                                                           const std::array<double, 3>& torques);

// The card's datagram as the library handed it over: Main, then Servo,
// 32-bit little-endian each.
[[nodiscard]] std::vector<std::uint8_t> card_datagram_bytes(const std::array<std::int32_t, 7>& main,
                                                            const std::array<std::int32_t, 7>& servo);

} // namespace orvane::cli

// The simulated force/torque sensor apart from its sockets: what it answers
// to each request and to each control command, and when. The program around
// it (main.cpp) only moves datagrams and keeps time.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datagrams.h"

namespace orvane::sim {

using Counts = std::array<std::int32_t, 6>; // Fx, Fy, Fz, Tx, Ty, Tz

class Sensor {
public:
    static constexpr std::uint16_t request_header = 0x1234;
    static constexpr std::uint16_t code_stop = 0x0000;
    static constexpr std::uint16_t code_stream = 0x0002; // sample count 1: "Aquire once", 0: endless
    static constexpr std::uint16_t code_bias = 0x0042;
    static constexpr std::size_t reply_size = 36;
    static constexpr std::size_t longest_reply = 548;
    static constexpr std::uint32_t first_rdt_sequence = 1;
    static constexpr std::uint32_t first_internal_sequence = 1001;
    static constexpr std::chrono::microseconds stream_period{1000};
    static constexpr std::size_t recorded_requests = 500;

    // A datagram that reached the sensor's port.
    void on_datagram(Peer from, std::span<const std::uint8_t> bytes, Clock::time_point now);

    // One control command, split into words (at least one); returns the text
    // of its reply datagram.
    std::string on_control(const std::vector<std::string_view>& words, Clock::time_point now);

    // When the next datagram is due, if one is waiting.
    std::optional<Clock::time_point> next_due() const;

    // Takes the datagrams due at `now`, earliest first.
    std::vector<Outgoing> take_due(Clock::time_point now);

private:
    struct Scheduled {
        Outgoing datagram;
        bool is_reply = true;
        bool is_stream_sample = false;
    };
    // Settings that `reset` restores.
    struct Script {
        std::chrono::microseconds delay{0};
        std::uint32_t drops_left = 0;
        std::size_t length = reply_size;
        bool foreign = false;
        std::uint32_t status = 0;
        std::optional<Counts> counts; // none: generated
    };
    struct Stream {
        bool active = false;
        std::uint32_t samples_left = 0; // 0: until "Stop streaming"
        Peer to;
    };

    void start_samples(Peer to, std::uint32_t sample_count, Clock::time_point now);
    void schedule_reply(Peer to, Clock::time_point due, bool is_stream_sample);
    Bytes build_reply();
    Counts raw_counts() const;
    std::string stats() const;

    Script script_;
    Counts bias_{};
    std::uint32_t rdt_sequence_ = first_rdt_sequence;
    std::uint32_t internal_sequence_ = first_internal_sequence;
    std::uint64_t sample_ = 0; // replies built since reset: the generated signal's time
    Stream stream_;
    std::optional<Peer> last_sender_;
    // Equal due times keep their order of scheduling.
    std::multimap<Clock::time_point, Scheduled> queue_;
    std::deque<Recorded> requests_;
    std::uint64_t request_count_ = 0;
    std::uint64_t reply_count_ = 0;
    std::uint64_t drop_count_ = 0;
    std::uint64_t bias_count_ = 0;
};

} // namespace orvane::sim

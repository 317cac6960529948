// The gripper's message log: one text of received frames, shared by every
// connection and empty at load. The text as hosts see it is given at
// readGripper in orvane.h and explained in docs/architecture.md (Gripper).
//
// It is bounded: a line that would take the text past `capacity` bytes drops
// whole oldest lines from the end first, so that a host polling a busy bus
// for hours neither runs out of memory nor pays an ever-growing copy.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/local_time.h"
#include "platform/sync.h"

namespace orvane::gripper {

// The longest line: 12 for the time, 8 hex digits of identifier, 2 of
// length and 16 of data, with the three labels.
inline constexpr std::size_t longest_log_line = 12 + 7 + 8 + 11 + 2 + 9 + 16;
inline constexpr std::size_t data_bytes_in_a_line = 8; // a frame holds no more, whatever its length says

struct LogLine {
    std::array<char, longest_log_line> text{};
    std::size_t size = 0;
    [[nodiscard]] std::string_view view() const noexcept { return {text.data(), size}; }
};

// The line of one frame, without its CR LF, in the format of readGripper
// (orvane.h).
[[nodiscard]] LogLine log_line(platform::TimeOfDay time, std::int32_t identifier, std::uint8_t length,
                               std::span<const std::uint8_t, 8> data) noexcept;

class MessageLog {
public:
    static constexpr std::size_t capacity = 64 * 1024; // bytes of text, CR LF included

    // Puts `line` and CR LF in front; oldest lines go first when it would not fit.
    void prepend_line(std::string_view line) noexcept;

    // Empties the log.
    void clear() noexcept;

    // Calls `use` with the current text while no other thread changes it.
    template <class Use> void with_text(Use&& use) const
    {
        const std::lock_guard<platform::Mutex> hold(mutex_);
        use(std::string_view(buffer_.data() + begin_, end_ - begin_));
    }

    [[nodiscard]] std::string text() const;

    // True only on the first call: the first read since the log was made.
    [[nodiscard]] bool take_first_read_note() noexcept { return first_read_.exchange(false); }

private:
    // The text lives at [begin_, end_) and grows toward the front. Twice the
    // capacity, so that moving it back to make room happens once per
    // `capacity` bytes of new lines, not on every line.
    mutable platform::Mutex mutex_;
    std::array<char, 2 * capacity> buffer_{};
    std::size_t begin_ = 2 * capacity;
    std::size_t end_ = 2 * capacity;
    std::atomic<bool> first_read_{true};
};

// The library's log.
[[nodiscard]] MessageLog& message_log() noexcept;

} // namespace orvane::gripper

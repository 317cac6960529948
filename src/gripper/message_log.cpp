#include "gripper/message_log.h"

#include <algorithm>
#include <cstring>

#include "platform/unload_registry.h"

namespace orvane::gripper {
namespace {

constexpr std::string_view line_end = "\r\n";
constexpr char hex_digits[] = "0123456789ABCDEF";

// Appends to a LogLine it only refers to, so the line must outlive the writer. Characters past the
// line's capacity are dropped.
class LineWriter {
public:
    explicit LineWriter(LogLine& line) noexcept : line_(line) {}
    void text(std::string_view s) noexcept
    {
        for (const char c : s)
            put(c);
    }
    // Writes exactly `width` digits, padding with zeros and losing higher digits: 7 at width 3
    // gives "007", 1234 gives "234".
    void decimal(unsigned value, int width) noexcept
    {
        for (int i = width - 1; i >= 0; --i) {
            unsigned divisor = 1;
            for (int k = 0; k < i; ++k)
                divisor *= 10;
            put(static_cast<char>('0' + value / divisor % 10));
        }
    }
    // At least `width` hex digits, more when the value needs them.
    void hex(std::uint32_t value, int width) noexcept
    {
        // Counts the significant digits, at least one. The test for 8 must come first, as shifting
        // a 32-bit value by 32 is undefined.
        int digits = 1;
        while (digits < 8 && (value >> (4 * digits)) != 0)
            ++digits;
        for (int i = std::max(digits, width) - 1; i >= 0; --i)
            put(hex_digits[(value >> (4 * i)) & 0xF]);
    }

private:
    void put(char c) noexcept
    {
        if (line_.size < line_.text.size()) line_.text[line_.size++] = c;
    }
    LogLine& line_;
};

} // namespace

LogLine log_line(platform::TimeOfDay time, std::int32_t identifier, std::uint8_t length,
                 std::span<const std::uint8_t, 8> data) noexcept
{
    LogLine line;
    LineWriter w(line);
    w.decimal(time.hours, 2);
    w.text(":");
    w.decimal(time.minutes, 2);
    w.text(":");
    w.decimal(time.seconds, 2);
    w.text(".");
    w.decimal(time.milliseconds, 3);
    w.text("   ID: ");
    // A negative identifier shows its bit pattern, so -1 appears as FFFFFFFF.
    w.hex(static_cast<std::uint32_t>(identifier), 3);
    w.text("   Length: ");
    w.hex(length, 1);
    w.text("   Data: ");
    // The length is printed as received, but `data` holds only eight bytes: a length of 255 prints
    // "FF" and eight data bytes.
    const std::size_t shown = std::min<std::size_t>(length, data_bytes_in_a_line);
    for (std::size_t i = 0; i < shown; ++i)
        w.hex(data[i], 2);
    return line;
}

void MessageLog::prepend_line(std::string_view line) noexcept
{
    const std::size_t added = std::min(line.size() + line_end.size(), capacity);
    line = line.substr(0, added - line_end.size());
    const std::lock_guard<platform::Mutex> hold(mutex_);
    // Whole oldest lines leave from the end until the new one fits.
    while (end_ - begin_ + added > capacity) {
        const std::string_view kept(buffer_.data() + begin_, end_ - begin_ - line_end.size());
        const std::size_t last_start = kept.rfind('\n');
        end_ = last_start == std::string_view::npos ? begin_ : begin_ + last_start + 1;
    }
    if (begin_ < added) {
        // Back to the end of the buffer, which leaves at least `capacity` bytes in front.
        const std::size_t size = end_ - begin_;
        std::memmove(buffer_.data() + buffer_.size() - size, buffer_.data() + begin_, size);
        begin_ = buffer_.size() - size;
        end_ = buffer_.size();
    }
    begin_ -= added;
    std::memcpy(buffer_.data() + begin_, line.data(), line.size());
    std::memcpy(buffer_.data() + begin_ + line.size(), line_end.data(), line_end.size());
}

void MessageLog::clear() noexcept
{
    const std::lock_guard<platform::Mutex> hold(mutex_);
    begin_ = end_ = buffer_.size();
}

std::string MessageLog::text() const
{
    std::string copy;
    // The copy is made while with_text holds the mutex. That mutex is not recursive, so a callback
    // must not call back into the log's locking methods.
    with_text([&](std::string_view t) { copy.assign(t); });
    return copy;
}

MessageLog& message_log() noexcept
{
    // Built on the first call, and only once even when several threads arrive together.
    static platform::UntilUnload<MessageLog> log;
    return *log;
}

} // namespace orvane::gripper

// The gripper's message log against a list of lines: after any run of
// lines and clears its text is the newest lines first, each ended by CR LF,
// as many whole ones as fit the bound. And a log line for any frame reads
// as its fields.
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "gripper/message_log.h"

namespace {

using namespace orvane::gripper;

class ModelLog {
public:
    void prepend(std::string line)
    {
        if (line.size() > MessageLog::capacity - 2) line.resize(MessageLog::capacity - 2);
        size_ += line.size() + 2;
        lines_.push_front(std::move(line));
        while (size_ > MessageLog::capacity) {
            size_ -= lines_.back().size() + 2;
            lines_.pop_back();
        }
    }
    void clear()
    {
        lines_.clear();
        size_ = 0;
    }
    [[nodiscard]] std::string text() const
    {
        std::string t;
        for (const std::string& line : lines_)
            t += line + "\r\n";
        return t;
    }

private:
    std::deque<std::string> lines_;
    std::size_t size_ = 0;
};

// A line of the input's length, of its own bytes where there are enough,
// never a line feed (the log's lines hold none).
std::string line_from(orvane::fuzz::Input& input, std::size_t length)
{
    const auto bytes = input.bytes(length);
    std::string line(length, 'x');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        line[i] = bytes[i] == '\n' ? ' ' : static_cast<char>(bytes[i]);
    if (!line.empty()) line[0] = static_cast<char>('A' + length % 26); // lines of one length told apart
    return line;
}

std::size_t line_length(orvane::fuzz::Input& input)
{
    switch (input.take<std::uint8_t>() % 8) {
    case 0:
        return input.below(MessageLog::capacity + 10); // up to past the bound
    case 1:
        return MessageLog::capacity - 2 - input.below(3); // at the bound
    default:
        return input.below(longest_log_line + 1);
    }
}

void check_log_line(orvane::fuzz::Input& input)
{
    orvane::platform::TimeOfDay time;
    time.hours = static_cast<std::uint8_t>(input.below(24));
    time.minutes = static_cast<std::uint8_t>(input.below(60));
    time.seconds = static_cast<std::uint8_t>(input.below(60));
    time.milliseconds = static_cast<std::uint16_t>(input.below(1000));
    const auto identifier = input.take<std::int32_t>();
    const auto length = input.take<std::uint8_t>();
    std::array<std::uint8_t, 8> data{};
    for (auto& b : data)
        b = input.take<std::uint8_t>();
    char expected[128];
    int n = std::snprintf(expected, sizeof expected,
                          "%02u:%02u:%02u.%03u   ID: %03X   Length: %X   Data: ", unsigned{time.hours},
                          unsigned{time.minutes}, unsigned{time.seconds}, unsigned{time.milliseconds},
                          static_cast<unsigned>(identifier), unsigned{length});
    for (std::size_t i = 0; i < std::min<std::size_t>(length, 8); ++i)
        n += std::snprintf(expected + n, sizeof expected - static_cast<std::size_t>(n), "%02X", unsigned{data[i]});
    const LogLine line = log_line(time, identifier, length, data);
    FUZZ_CHECK(line.view() == std::string_view(expected, static_cast<std::size_t>(n)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvane::fuzz::Input input(data, size);
    const auto log = std::make_unique<MessageLog>();
    ModelLog model;
    while (!input.empty()) {
        switch (input.take<std::uint8_t>() % 16) {
        case 0:
            log->clear();
            model.clear();
            break;
        case 1:
            check_log_line(input);
            break;
        default: {
            const std::string line = line_from(input, line_length(input));
            log->prepend_line(line);
            model.prepend(line);
        }
        }
        const std::string text = log->text();
        FUZZ_CHECK(text.size() <= MessageLog::capacity);
        FUZZ_CHECK(text == model.text());
    }
    return 0;
}

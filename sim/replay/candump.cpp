/*
 * Turns log text into frames through a chain of ever smaller parsers: parse_log takes lines,
 * parse_line splits one into three words, parse_stamp reads the first and parse_frame the last,
 * handing what follows the '#' to parse_data. No state is shared between calls; a LogFrame is
 * filled on the way down, and one left half filled by a refusal is dropped in parse_line.
 * Character sets and lengths are checked before number is called, which is why its results are
 * dereferenced without a test.
 */
#include "candump.h"

#include "text_lines.h"
#include <charconv>

namespace orvane::sim::candump {

namespace {

constexpr std::int64_t us_per_second = 1'000'000;
constexpr std::uint32_t highest_standard = 0x7FF;
constexpr std::uint32_t highest_extended = 0x1FFFFFFF;
constexpr std::size_t standard_digits = 3, extended_digits = 8;

// Empty text fails on purpose: find_first_not_of finds nothing in it either, so without the first
// test an empty field would pass as digits.
bool all_of(std::string_view text, std::string_view set)
{
    return !text.empty() && text.find_first_not_of(set) == std::string_view::npos;
}

constexpr std::string_view decimal_digits = "0123456789";
constexpr std::string_view hex_digits = "0123456789abcdefABCDEF";

// The whole text must be consumed: "12x" stops at the x and gives nothing, as does a value too
// large for T. A minus sign would pass for a signed T, so parse_stamp checks for plain digits
// first.
template <class T> std::optional<T> number(std::string_view text, int base)
{
    T value{};
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || stop != text.data() + text.size()) return std::nullopt;
    return value;
}

// "(1766541234.567890)": six digits after the point, as candump writes them.
std::optional<std::int64_t> parse_stamp(std::string_view text)
{
    if (text.size() < 4 || text.front() != '(' || text.back() != ')') return std::nullopt;
    text = text.substr(1, text.size() - 2);
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos || text.size() - dot - 1 != 6) return std::nullopt;
    const std::string_view whole = text.substr(0, dot), micros = text.substr(dot + 1);
    // Twelve digits of seconds times 1,000,000 stay below 10^18, which fits in 64 bits, so neither
    // the conversions nor the sum below can overflow. "(1766541234.567890)" becomes
    // 1766541234567890.
    if (!all_of(whole, decimal_digits) || !all_of(micros, decimal_digits) || whole.size() > 12) return std::nullopt;
    return *number<std::int64_t>(whole, 10) * us_per_second + *number<std::int64_t>(micros, 10);
}

// "029500" or "02.95.00": at most 8 bytes.
bool parse_data(std::string_view text, LogFrame& frame, std::string& why)
{
    // Dots are dropped wherever they stand, so "02.95.00" and "029500" both give the three bytes
    // 02 95 00. No digits at all is a valid frame of length 0.
    std::string digits;
    for (const char c : text)
        if (c != '.') digits += c;
    if (!digits.empty() && !all_of(digits, hex_digits)) {
        why = "the data are not hex digits: " + std::string(text);
        return false;
    }
    if (digits.size() % 2 != 0) {
        why = "the data are not whole bytes (an odd number of hex digits): " + std::string(text);
        return false;
    }
    if (digits.size() / 2 > frame.data.size()) {
        why = "more than 8 data bytes: " + std::string(text);
        return false;
    }
    frame.length = static_cast<std::uint8_t>(digits.size() / 2);
    // Byte i comes from digits 2i and 2i+1: in "029500", i = 1 reads "95". Bytes past length keep
    // the zeros the frame was created with, which comparing two frames relies on.
    for (std::size_t i = 0; i < frame.length; ++i)
        frame.data[i] = *number<std::uint8_t>(std::string_view(digits).substr(2 * i, 2), 16);
    return true;
}

// "70C#029500", "12345678#", "123#R", "123#R3".
bool parse_frame(std::string_view text, LogFrame& frame, std::string& why)
{
    const std::size_t hash = text.find('#');
    if (hash == std::string_view::npos) {
        why = "no '#' between identifier and data: " + std::string(text);
        return false;
    }
    const std::string_view id = text.substr(0, hash), rest = text.substr(hash + 1);
    // The split is at the first '#', so the second one of a CAN FD frame is the first character of
    // rest. Tested early so that such a line gets this reason and not a complaint about its data.
    if (!rest.empty() && rest.front() == '#') {
        why = "a CAN FD frame (##): this net carries classic CAN frames only";
        return false;
    }
    if ((id.size() != standard_digits && id.size() != extended_digits) || !all_of(id, hex_digits)) {
        why = "the identifier is not 3 hex digits (11-bit) or 8 (29-bit): " + std::string(id);
        return false;
    }
    frame.identifier = *number<std::uint32_t>(id, 16);
    // The number of digits decides the format, not the value: "00000123" is an extended frame,
    // "123" a standard one. Three digits can still reach FFF, hence the range check that follows.
    frame.extended = id.size() == extended_digits;
    if (!frame.extended && frame.identifier > highest_standard) {
        why = "an 11-bit identifier above 7FF: " + std::string(id);
        return false;
    }
    if (frame.extended && frame.identifier > highest_extended) {
        why = "an error frame or a flag above the 29-bit identifier: " + std::string(id);
        return false;
    }
    // Comes before the remote branch, which would otherwise blame "R8_9" on its length digit.
    if (rest.find('_') != std::string_view::npos) {
        why = "a data length code above 8 (_): this net carries at most 8 bytes";
        return false;
    }
    if (!rest.empty() && (rest.front() == 'R' || rest.front() == 'r')) {
        frame.remote = true;
        const std::string_view code = rest.substr(1);
        // A bare R leaves length at 0. With a digit, length is the number of bytes asked for, and
        // data stays all zeros.
        if (code.empty()) return true;
        if (code.size() != 1 || code[0] < '0' || code[0] > '8') {
            why = "a remote frame's length is one digit from 0 to 8: " + std::string(rest);
            return false;
        }
        frame.length = static_cast<std::uint8_t>(code[0] - '0');
        return true;
    }
    return parse_data(rest, frame, why);
}

std::vector<std::string_view> words_of(std::string_view line)
{
    std::vector<std::string_view> words;
    std::size_t at = 0;
    // After the last word at is npos; searching from there finds nothing and ends the loop. The
    // words are views into line and live no longer than its text.
    while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
        const std::size_t end = line.find_first_of(" \t", at);
        words.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end;
    }
    return words;
}

} // namespace

std::optional<LogFrame> parse_line(std::string_view line, std::string& why)
{
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string_view> words = words_of(line);
    if (words.size() != 3) {
        why = "not '(SECONDS.MICROS) INTERFACE ID#DATA' but " + std::to_string(words.size()) + " words";
        return std::nullopt;
    }
    LogFrame frame;
    const std::optional<std::int64_t> at = parse_stamp(words[0]);
    if (!at) {
        why = "the time is not (SECONDS.MICROS) with six digits after the point: " + std::string(words[0]);
        return std::nullopt;
    }
    frame.at_us = *at;
    frame.interface_name = std::string(words[1]);
    if (!parse_frame(words[2], frame, why)) return std::nullopt;
    return frame;
}

std::optional<std::vector<LogFrame>> parse_log(std::string_view text, std::string& why)
{
    std::vector<LogFrame> frames;
    // Skipped lines count too, so the number in why is the line's place in the file.
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::string_view line = replay_text::take_line(text);
        // The search for a non-blank character comes first because front() must not be called on
        // an empty line.
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#') continue;
        std::string problem;
        std::optional<LogFrame> frame = parse_line(line, problem);
        if (frame && frame->extended)
            problem = "a 29-bit identifier: this net carries 11-bit ones only";
        else if (frame && frame->remote)
            problem = "a remote frame (#R): the replay sends data frames only";
        // Each refusal in parse_line fills problem, so an empty problem also means that frame
        // holds a value to move from. Text with no frames gives an empty vector, not a failure.
        if (!problem.empty()) {
            why = "line " + std::to_string(number) + ": " + problem;
            return std::nullopt;
        }
        frames.push_back(std::move(*frame));
    }
    return frames;
}

} // namespace orvane::sim::candump

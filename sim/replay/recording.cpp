/*
 * Writes a recording piece by piece and reads it back whole. header_text, entry_line and end_line
 * each return finished text for the caller to put out in that order; parse walks the same lines
 * with a small state: magic line, then header, then entries, then the end. Both directions share
 * the time format and the "-" for no bytes, so a change to one side needs its match on the other.
 * The first bad line ends parsing, and nothing read so far is returned.
 */
#include "recording.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <span>

#include "hex_text.h"
#include "sim_text.h"
#include "text_lines.h"

namespace orvane::sim::recording {

namespace {

constexpr std::int64_t us_per_second = 1'000'000;

// Six padded digits keep the microseconds exact: 61 gives "0.000061", 1500000 gives "1.500000".
// Meant for times from zero up, as parse_time reads no sign.
std::string time_text(std::int64_t us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / us_per_second),
                  static_cast<long long>(us % us_per_second));
    return text;
}

// "S", "S.F" with up to six digits of F; no sign.
std::optional<std::int64_t> parse_time(std::string_view text)
{
    const std::size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    // Refuses ".5" and "1." as well as a seventh digit, which would be finer than a microsecond.
    if (whole.empty() || fraction.size() > 6 || (dot != std::string_view::npos && fraction.empty()) ||
        whole.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const auto seconds = parse_number<std::int64_t>(whole);
    // The limit keeps the multiplication by 1,000,000 far inside 64 bits.
    if (!seconds || *seconds < 0 || *seconds > 1'000'000'000) return std::nullopt;
    std::int64_t micros = 0;
    // Missing digits count as zeros on the right, so "0.5" is 500000 us and not 5.
    for (std::size_t i = 0; i < 6; ++i) {
        const char c = i < fraction.size() ? fraction[i] : '0';
        if (c < '0' || c > '9') return std::nullopt;
        micros = micros * 10 + (c - '0');
    }
    return *seconds * us_per_second + micros;
}

std::optional<Device> parse_device(std::string_view word)
{
    if (word == "sensor") return Device::sensor;
    if (word == "card") return Device::card;
    return std::nullopt;
}

// An entry's words after its time; "" in `why` when they make one.
std::optional<Entry> parse_entry(std::int64_t at, const std::vector<std::string_view>& words, std::string& why)
{
    Entry entry;
    entry.at_us = at;
    // Needs at least two words, which parse checks before calling; the count in the refusal below
    // subtracts 2 on the same ground.
    const std::string_view kind = words[1];
    if (kind == "silence" && words.size() == 2) {
        entry.kind = Kind::silence;
        return entry;
    }
    std::string_view hex;
    if (kind == "reply" && words.size() == 4) {
        entry.kind = Kind::reply;
        const auto latency = parse_time(words[2]);
        if (!latency) {
            why = "a reply's latency is not a time in seconds: " + std::string(words[2]);
            return std::nullopt;
        }
        entry.latency_us = *latency;
        hex = words[3];
    } else if (kind == "datagram" && words.size() == 3) {
        entry.kind = Kind::datagram;
        hex = words[2];
    } else {
        why = "not an entry: " + std::string(kind) + " with " + std::to_string(words.size() - 2) + " words after it";
        return std::nullopt;
    }
    // A lone "-" stands for no bytes, so bytes stays empty while kind and latency are already set.
    if (hex == "-") return entry;
    auto bytes = parse_hex(hex);
    if (!bytes) {
        why = "the bytes are not pairs of hex digits";
        return std::nullopt;
    }
    entry.bytes = std::move(*bytes);
    return entry;
}

// A card's recording holds datagrams and nothing else, a sensor's holds replies and silences: the
// two comparisons must agree, both true or both false.
bool kind_fits(Device device, Kind kind)
{
    return (device == Device::card) == (kind == Kind::datagram);
}

// No bytes as "-", so that every entry keeps its number of words.
std::string bytes_text(std::span<const std::uint8_t> bytes)
{
    return bytes.empty() ? "-" : to_hex(bytes);
}

} // namespace

std::string_view device_name(Device device)
{
    return device == Device::sensor ? "sensor" : "card";
}

// Empty values get no line, and parse then leaves those fields empty. A value has to be a single
// word, since parse passes over an address or started line with more.
std::string header_text(Device device, std::string_view address, std::string_view started)
{
    std::string text = std::string(magic) + ' ' + std::to_string(version) + '\n';
    text += "device " + std::string(device_name(device)) + '\n';
    if (!address.empty()) text += "address " + std::string(address) + '\n';
    if (!started.empty()) text += "started " + std::string(started) + '\n';
    return text;
}

std::string entry_line(const Entry& entry)
{
    std::string line = time_text(entry.at_us);
    switch (entry.kind) {
    case Kind::reply:
        line += " reply " + time_text(entry.latency_us) + ' ' + bytes_text(entry.bytes);
        break;
    case Kind::silence:
        line += " silence";
        break;
    case Kind::datagram:
        line += " datagram " + bytes_text(entry.bytes);
        break;
    }
    return line + '\n';
}

std::string end_line(std::int64_t at_us)
{
    return time_text(at_us) + " end\n";
}

std::optional<Recording> parse(std::string_view text, std::string& why)
{
    Recording recording;
    bool have_magic = false, have_device = false;
    std::size_t number = 0;
    // Captures number by reference, so the message names the line being read at the time of the
    // call.
    const auto fail = [&](const std::string& what) {
        why = "line " + std::to_string(number) + ": " + what;
        return std::nullopt;
    };
    while (!text.empty()) {
        ++number;
        const std::string_view line = replay_text::take_line(text);
        const std::vector<std::string_view> words = split_words(line);
        if (words.empty() || words[0].starts_with('#')) continue;
        if (!have_magic) {
            if (words[0] != magic || words.size() != 2)
                return fail("not a recording: it starts with no \"orvane-recording <version>\"");
            const auto given = parse_number<int>(words[1]);
            if (!given || *given < 1) return fail("not a version: " + std::string(words[1]));
            // An older version would be read on, a newer one is refused, since its entries may
            // mean something this code does not know.
            if (*given > version)
                return fail("version " + std::to_string(*given) + ": this program reads version " +
                            std::to_string(version));
            have_magic = true;
            continue;
        }
        // Blank lines and comments were skipped above, so they may still follow the end.
        if (recording.end_us) return fail("nothing may follow the end");
        const std::optional<std::int64_t> at = parse_time(words[0]);
        if (!at) {
            const char first = words[0][0];
            // A first word that is no time is taken for a header key if it starts with a letter
            // and no entry has come yet. "1.5x" therefore fails instead of passing as an unknown
            // key, and the device cannot change once entries were checked against it. The cast is
            // needed because isalpha is undefined for negative char values.
            if (!recording.entries.empty() || !(std::isalpha(static_cast<unsigned char>(first)) != 0))
                return fail("not an entry: " + std::string(words[0]));
            if (words[0] == "device") {
                const auto device = words.size() == 2 ? parse_device(words[1]) : std::nullopt;
                if (!device) return fail("device takes sensor or card");
                recording.device = *device;
                have_device = true;
            } else if (words[0] == "address" && words.size() == 2) {
                recording.address = std::string(words[1]);
            } else if (words[0] == "started" && words.size() == 2) {
                recording.started = std::string(words[1]);
            }
            continue;
        }
        if (!have_device) return fail("an entry before the device is named");
        // Equal times are allowed. The test stands before the one for "end", so the end cannot lie
        // before the last entry either.
        if (!recording.entries.empty() && *at < recording.entries.back().at_us) return fail("the times go back");
        if (words.size() == 2 && words[1] == "end") {
            recording.end_us = *at;
            continue;
        }
        if (words.size() < 2) return fail("an entry's time without what came");
        std::optional<Entry> entry = parse_entry(*at, words, why);
        // Passing why to fail, which assigns to why, works because the new text is built in full
        // before the assignment.
        if (!entry) return fail(why);
        if (!kind_fits(recording.device, entry->kind))
            return fail(std::string(words[1]) + " is no entry of a " + std::string(device_name(recording.device)));
        recording.entries.push_back(std::move(*entry));
    }
    // Reached with no line to blame, so these two messages carry no number. A missing end line is
    // accepted: end_us then stays without a value.
    if (!have_magic) {
        why = "empty: no \"orvane-recording <version>\" line";
        return std::nullopt;
    }
    if (!have_device) {
        why = "no device line";
        return std::nullopt;
    }
    return recording;
}

} // namespace orvane::sim::recording

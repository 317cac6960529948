// Texts of the simulators' command lines and control protocols: numbers,
// addresses, peers and words. Shared by every simulator.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::sim {

// An IPv4 address (first octet in the most significant byte) and a port.
struct Peer {
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    friend bool operator==(const Peer&, const Peer&) = default;
};

// Succeeds only when from_chars consumes the whole text, so "12a", " 12" and "+12" give nothing,
// and neither does an empty text. A value outside T's range is refused as well: "256" read as
// std::uint8_t fails instead of wrapping to 0.
template <class T> std::optional<T> parse_number(std::string_view text, int base = 10)
{
    T value{};
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
    return value;
}

inline std::string format_address(std::uint32_t address)
{
    return std::to_string(address >> 24) + '.' + std::to_string(address >> 16 & 0xFF) + '.' +
           std::to_string(address >> 8 & 0xFF) + '.' + std::to_string(address & 0xFF);
}

// "127.0.0.1:49152"
inline std::string format_peer(Peer peer)
{
    return format_address(peer.address) + ':' + std::to_string(peer.port);
}

inline std::optional<std::uint32_t> parse_address(std::string_view text)
{
    std::uint32_t address = 0;
    for (int octet = 0; octet < 4; ++octet) {
        // The fourth octet takes whatever is left, so for "1.2.3.4.5" it is "4.5", which
        // parse_number refuses.
        const std::size_t dot = octet < 3 ? text.find('.') : text.size();
        if (dot == std::string_view::npos) return std::nullopt;
        const auto value = parse_number<std::uint8_t>(text.substr(0, dot));
        if (!value) return std::nullopt;
        address = address << 8 | *value;
        // After the fourth octet `dot` equals the size, and removing one character more than there
        // are would be undefined.
        text.remove_prefix(std::min(dot + 1, text.size()));
    }
    return address;
}

inline std::optional<Peer> parse_peer(std::string_view text)
{
    // An earlier colon ends up in the address part and fails there.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto address = parse_address(text.substr(0, colon));
    const auto port = parse_number<std::uint16_t>(text.substr(colon + 1));
    if (!address || !port) return std::nullopt;
    return Peer{*address, *port};
}

// The words are views into `text`, so its characters must outlive the result. Empty or all-blank
// text gives an empty list.
inline std::vector<std::string_view> split_words(std::string_view text)
{
    std::vector<std::string_view> words;
    constexpr std::string_view blanks = " \t\r\n";
    for (std::size_t at = text.find_first_not_of(blanks); at != std::string_view::npos;
         at = text.find_first_not_of(blanks, at)) {
        // A word that runs to the end finds no blank after it; min turns that npos into the size.
        const std::size_t end = std::min(text.find_first_of(blanks, at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

inline std::string usage(std::string_view form)
{
    return "error usage: " + std::string(form);
}

} // namespace orvane::sim

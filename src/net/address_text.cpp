#include "net/address_text.h"

namespace orvane::net {
namespace {

bool is_digit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) noexcept
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An octet with a leading zero has one reading only when its octal and
// decimal values agree, 0 to 7 ("001", "07"); "010" is 8 to some readers
// and 10 to others, and "08" is no octal at all.
bool ambiguous_octet(std::string_view digits) noexcept
{
    if (digits.size() < 2 || digits.front() != '0') return false;
    return digits.find_first_not_of('0') < digits.size() - 1 || digits.back() > '7';
}

// A part as C reads a number: decimal, octal with a leading 0, or hex
// after 0x (digits or none, as the systems' readers allow).
bool is_c_number(std::string_view part) noexcept
{
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        for (const char c : part.substr(2))
            if (!is_hex_digit(c)) return false;
        return true;
    }
    if (part.empty()) return false;
    for (const char c : part)
        if (!is_digit(c)) return false;
    return true;
}

// "0x7f.0.0.2", "127.1" or "2130706434": parts that the systems' address
// readers take for numbers, each in its own way, though no host has such a
// name. A trailing dot leaves a name a name.
bool reads_as_number(std::string_view text) noexcept
{
    if (!text.empty() && text.back() == '.') text.remove_suffix(1);
    for (;;) {
        const std::size_t dot = text.find('.');
        if (!is_c_number(text.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        text.remove_prefix(dot + 1);
    }
}

// A blank or control character inside the text: no host name holds one, and
// some readers take what comes before a blank for the whole address.
bool has_blank_or_control(std::string_view text) noexcept
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= ' ' || byte == 0x7F) return true;
    }
    return false;
}

} // namespace

bool parse_dotted(std::string_view text, Address& address) noexcept
{
    Address value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part != 0) {
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned number = 0;
        while (digits < text.size() && digits < 4 && is_digit(text[digits]))
            number = number * 10 + static_cast<unsigned>(text[digits++] - '0');
        if (digits == 0 || digits > 3 || number > 255 || ambiguous_octet(text.substr(0, digits))) return false;
        text.remove_prefix(digits);
        value = (value << 8) | number;
    }
    if (!text.empty()) return false;
    address = value;
    return true;
}

bool ends_with_label(std::string_view name, std::string_view label) noexcept
{
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.size() < label.size()) return false;
    const std::string_view tail = name.substr(name.size() - label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = tail[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != label[i]) return false;
    }
    return name.size() == label.size() || name[name.size() - label.size() - 1] == '.';
}

bool may_name_host(std::string_view text) noexcept
{
    // Longer than a host name can be, or not a C text.
    if (text.empty() || text.size() > longest_host_name + 1 || text.find('\0') != std::string_view::npos) return false;
    // Numbers that make no dotted quad are no host name either; the systems'
    // own readings of them ("1.2.3", "0x7f.0.0.2") differ.
    if (text.find_first_not_of("0123456789.") == std::string_view::npos || reads_as_number(text)) return false;
    if (has_blank_or_control(text)) return false;
    // Names under "invalid" never exist; asking would only wait on the name
    // servers, which may be out of reach.
    return !ends_with_label(text, "invalid");
}

std::string_view trimmed(std::string_view text) noexcept
{
    constexpr std::string_view blank = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

} // namespace orvane::net

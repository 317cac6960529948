#include "net/address_text.h"

namespace orvane::net {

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
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
            number = number * 10 + static_cast<unsigned>(text[digits++] - '0');
        // No leading zeros: some systems read them as octal.
        if (digits == 0 || digits > 3 || number > 255 || (digits > 1 && text.front() == '0')) return false;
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
    // Digits and dots that make no dotted quad are no host name either; the
    // systems' own readings of them ("1.2.3") differ.
    if (text.find_first_not_of("0123456789.") == std::string_view::npos) return false;
    // Longer than a host name can be, or not a C text.
    if (text.empty() || text.size() > longest_host_name + 1 || text.find('\0') != std::string_view::npos) return false;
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

// Address texts: any text reads as the strict dotted quad it spells or as
// none; every address written as text reads back as itself; the labels and
// the rule for what may name a host agree with a plain reading of them; and
// a text that may not name a host resolves without asking anyone.
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "net/address_text.h"
#include "net/message_text.h"
#include "net/udp.h"

namespace {

using namespace orvane::net;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Four parts of one to three digits, each up to 255; a leading zero only
// where octal reads the same as decimal (a value of 0 to 7).
bool model_dotted(std::string_view text, Address& address)
{
    Address value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part != 0) {
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        while (digits < text.size() && is_digit(text[digits]))
            ++digits;
        if (digits == 0 || digits > 3) return false;
        unsigned number = 0;
        for (std::size_t i = 0; i < digits; ++i)
            number = number * 10 + static_cast<unsigned>(text[i] - '0');
        if (number > 255 || (digits > 1 && text.front() == '0' && number > 7)) return false;
        text.remove_prefix(digits);
        value = (value << 8) | number;
    }
    if (!text.empty()) return false;
    address = value;
    return true;
}

// Every dot-separated part (one trailing dot aside) a decimal number or 0x
// with hex digits.
bool model_reads_as_number(std::string text)
{
    if (!text.empty() && text.back() == '.') text.pop_back();
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const bool hex = part.rfind("0x", 0) == 0 || part.rfind("0X", 0) == 0;
        const std::string digits = hex ? part.substr(2) : part;
        if (!hex && digits.empty()) return false;
        if (digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool model_label(std::string_view name, std::string_view label)
{
    std::string n = lower(name);
    if (!n.empty() && n.back() == '.') n.pop_back();
    if (n == label) return true;
    std::string dotted(1, '.');
    dotted += label;
    return n.size() >= dotted.size() && n.compare(n.size() - dotted.size(), dotted.size(), dotted) == 0;
}

bool model_may_name_host(std::string_view text)
{
    bool digits_and_dots = true;
    bool blank = false;
    for (const char c : text) {
        digits_and_dots = digits_and_dots && (is_digit(c) || c == '.');
        blank = blank || static_cast<unsigned char>(c) <= ' ' || c == '\x7F';
    }
    return !digits_and_dots && !blank && !model_reads_as_number(std::string(text)) &&
           text.size() <= longest_host_name + 1 && !model_label(text, "invalid");
}

// Texts near the interesting shapes: quads, digits and dots, names, labels,
// numbers in C's notation.
std::string text_from(orvane::fuzz::Input& input)
{
    static constexpr std::string_view alphabets[] = {"0123456789.", "0123456789.0123456789..255",
                                                     "abcdefghijklmnopqrstuvwxyzINVALID.-_0123456789",
                                                     "0x.0X.0123456789abcdefABCDEF. "};
    const std::size_t pick = input.below(5);
    const auto bytes = input.bytes(input.below(300));
    std::string text;
    if (pick == 4) return {bytes.begin(), bytes.end()};
    for (const std::uint8_t b : bytes)
        text += alphabets[pick][b % alphabets[pick].size()];
    if (pick == 2 && input.below(2) == 0) text += input.below(2) == 0 ? ".invalid" : ".Invalid.";
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvane::fuzz::Input input(data, size);
    const auto address = input.take<Address>();
    MessageText written;
    written.add_address(address);
    Address back = 0;
    FUZZ_CHECK(parse_dotted(written.view(), back) && back == address);

    const std::string text = text_from(input);
    Address parsed = 0x01020304, expected = 0x01020304;
    const bool dotted = parse_dotted(text, parsed);
    FUZZ_CHECK(dotted == model_dotted(text, expected) && parsed == expected);
    FUZZ_CHECK(ends_with_label(text, "invalid") == model_label(text, "invalid"));
    const bool name = may_name_host(text);
    FUZZ_CHECK(name == model_may_name_host(text));
    // Only texts that would not reach the name servers are resolved here.
    if (!name) FUZZ_CHECK(resolve(text) == (dotted ? parsed : 0));
    return 0;
}

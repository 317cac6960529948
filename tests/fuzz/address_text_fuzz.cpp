// Address texts: any text of digits and dots reads as the strict dotted quad
// it spells or as 0; every address written as text reads back as itself;
// names under "invalid", texts with a zero byte and overlong ones give 0.
// Only texts that never reach the name servers are tried.
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "platform/udp.h"
#include "platform/udp_system.h"

namespace {

using orvane::platform::udp::Address;
using orvane::platform::udp::MessageText;
using orvane::platform::udp::resolve;

// Four parts of one to three digits, none with a leading zero, each up to 255.
Address model_dotted(std::string_view text)
{
    Address value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part != 0) {
            if (text.empty() || text.front() != '.') return 0;
            text.remove_prefix(1);
        }
        const std::size_t digits = std::min(text.find('.'), text.size());
        if (digits == 0 || digits > 3 || (digits > 1 && text.front() == '0')) return 0;
        unsigned number = 0;
        for (std::size_t i = 0; i < digits; ++i)
            number = number * 10 + static_cast<unsigned>(text[i] - '0');
        if (number > 255) return 0;
        text.remove_prefix(digits);
        value = (value << 8) | number;
    }
    return text.empty() ? value : 0;
}

std::string digits_and_dots(std::span<const std::uint8_t> bytes)
{
    static constexpr char alphabet[] = "0123456789.0123456789..255";
    std::string text;
    for (const std::uint8_t b : bytes)
        text += alphabet[b % (sizeof alphabet - 1)];
    return text;
}

std::string name_under_invalid(orvane::fuzz::Input& input)
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCXYZ0123456789-._";
    std::string name;
    for (const std::uint8_t b : input.bytes(input.below(300)))
        name += alphabet[b % (sizeof alphabet - 1)];
    static constexpr const char* suffixes[] = {".invalid", ".INVALID", ".Invalid.", "invalid"};
    const std::size_t pick = input.below(4);
    if (pick == 3) return suffixes[3]; // the label alone
    return name + suffixes[pick];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orvane::fuzz::Input input(data, size);
    switch (input.take<std::uint8_t>() % 4) {
    case 0: {
        const std::string text = digits_and_dots(input.rest());
        FUZZ_CHECK(resolve(text) == model_dotted(text));
        break;
    }
    case 1: {
        const auto address = input.take<Address>();
        MessageText text;
        text.add_address(address);
        FUZZ_CHECK(resolve(text.view()) == address);
        break;
    }
    case 2:
        FUZZ_CHECK(resolve(name_under_invalid(input)) == 0);
        break;
    default: {
        // With a zero byte inside, or longer than any host name.
        const auto bytes = input.rest();
        std::string text(bytes.begin(), bytes.end());
        if (text.size() <= 254) text.insert(text.size() / 2, 1, '\0');
        FUZZ_CHECK(resolve(text) == 0);
        break;
    }
    }
    return 0;
}

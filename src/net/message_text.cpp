#include "net/message_text.h"

#include <algorithm>

namespace orvane::net {

MessageText& MessageText::add(std::string_view text) noexcept
{
    const std::size_t room = sizeof(text_) - size_;
    const std::size_t count = std::min(room, text.size());
    std::copy_n(text.data(), count, text_ + size_);
    size_ += count;
    return *this;
}

MessageText& MessageText::add_number(std::uint64_t number) noexcept
{
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    std::reverse(digits, digits + count);
    return add({digits, count});
}

MessageText& MessageText::add_address(Address address) noexcept
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        add_number((address >> shift) & 0xFFu);
        if (shift != 0) add(".");
    }
    return *this;
}

MessageText& MessageText::add_peer(Peer peer) noexcept
{
    return add_address(peer.address).add(":").add_number(peer.port);
}

} // namespace orvane::net

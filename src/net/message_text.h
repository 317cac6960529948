// A failure's text built in place on the stack, so that a failure needs no
// allocation; text past its capacity is cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/udp_types.h"

namespace orvane::net {

using platform::udp::Address;
using platform::udp::Peer;

class MessageText {
public:
    MessageText& add(std::string_view text) noexcept;
    MessageText& add_number(std::uint64_t number) noexcept;
    MessageText& add_address(Address address) noexcept;
    MessageText& add_peer(Peer peer) noexcept;
    [[nodiscard]] std::string_view view() const noexcept { return {text_, size_}; }

private:
    char text_[320];
    std::size_t size_ = 0;
};

} // namespace orvane::net

// Reading the device address a host gives: a dotted quad, or a host name
// worth asking the name servers about. Pure: resolve (net/udp.h) asks them.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/udp_types.h"

namespace orvane::net {

using platform::udp::Address;

inline constexpr std::size_t longest_host_name = 253;

// `text` without the blanks and line ends around it.
[[nodiscard]] std::string_view trimmed(std::string_view text) noexcept;

// A strict dotted quad: four decimal numbers up to 255, nothing else. A
// leading zero is read as decimal where octal reads the same (0 to 7: "001"),
// and refused where it does not ("010", "08").
[[nodiscard]] bool parse_dotted(std::string_view text, Address& address) noexcept;

// Whether `name` ends with the label `label` (lower case), a trailing dot
// aside, letters compared without case.
[[nodiscard]] bool ends_with_label(std::string_view name, std::string_view label) noexcept;

// Whether `text`, no dotted quad, may name a host: not digits and dots only,
// not numbers in C's notation with dots ("0x7f.0.0.2", "0x7f000002"), with
// no blank or control character inside, a C text no longer than a host name
// can be, and not under "invalid".
[[nodiscard]] bool may_name_host(std::string_view text) noexcept;

} // namespace orvane::net

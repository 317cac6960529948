// Reading the host's packed records the way a host does, through the public
// header only. Fields are read by value: a reference to one would be misaligned.
#pragma once

#include <cstdint>
#include <string>

#include "orvane.h"

namespace orvane::host_testing {

inline std::int32_t code_of(const OrvaneErrorRecord& e)
{
    return e.code;
}

inline bool failed(const OrvaneErrorRecord& e)
{
    return e.status != 0;
}

inline std::string text_of(OrvaneTextHandle h)
{
    return {reinterpret_cast<const char*>(orvane_text_bytes(h)), static_cast<std::size_t>(orvane_text_length(h))};
}

} // namespace orvane::host_testing

// The lines of a recording's text, one at a time: files written on Windows
// end their lines with CR LF, and both kinds read the same.
#pragma once

#include <string_view>

namespace orvane::sim::replay_text {

// The first line of `text` without its line end; `text` keeps what follows.
inline std::string_view take_line(std::string_view& text)
{
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

} // namespace orvane::sim::replay_text

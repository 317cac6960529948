#include "host.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#ifdef _WIN32
#include <io.h>
#include <timeapi.h>
#else
#include <unistd.h>
#endif

namespace orvane::cli {

std::string Arguments::value(std::string_view name, std::string_view fallback) const
{
    for (std::size_t i = 0; i + 1 < words_.size(); ++i)
        if (words_[i] == name) return std::string(words_[i + 1]);
    return std::string(fallback);
}

std::optional<long> Arguments::number(std::string_view name, long fallback) const
{
    if (!flag(name)) return fallback;
    const std::string text = value(name, "");
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0') return std::nullopt;
    return n;
}

bool Arguments::flag(std::string_view name) const
{
    return std::find(words_.begin(), words_.end(), name) != words_.end();
}

std::string_view Arguments::verb() const
{
    for (std::size_t i = 0; i < words_.size(); ++i) {
        if (!words_[i].starts_with("--")) return words_[i];
        if (i + 1 < words_.size() && !words_[i + 1].starts_with("--")) ++i; // an option's value
    }
    return {};
}

std::string Arguments::problem(std::initializer_list<std::string_view> with_value,
                               std::initializer_list<std::string_view> flags) const
{
    for (std::size_t i = 0; i < words_.size(); ++i) {
        const std::string_view w = words_[i];
        if (!w.starts_with("--")) continue;
        if (std::find(with_value.begin(), with_value.end(), w) != with_value.end()) {
            // Negative numbers are values; other options are not.
            if (i + 1 == words_.size() || words_[i + 1].starts_with("--")) return std::string(w) + " needs a value";
            ++i;
            continue;
        }
        if (std::find(flags.begin(), flags.end(), w) == flags.end()) return "unknown option " + std::string(w);
    }
    return {};
}

int usage_error(const char* usage, const std::string& why)
{
    std::fprintf(stderr, "orvane: %s\n\n%s", why.c_str(), usage);
    return exit_usage;
}

std::string text_of(OrvaneTextHandle text)
{
    return {reinterpret_cast<const char*>(orvane_text_bytes(text)), static_cast<std::size_t>(orvane_text_length(text))};
}

std::string describe(const OrvaneErrorRecord& error)
{
    std::string source = text_of(error.source);
    std::replace(source.begin(), source.end(), '\n', ' ');
    return "code " + std::to_string(code_of(error)) + ": " + source;
}

double Latencies::percentile_ms(double p, std::size_t first) const
{
    if (first >= all_.size()) return 0.0;
    std::vector<std::chrono::nanoseconds> part(all_.begin() + static_cast<std::ptrdiff_t>(first), all_.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(part.size())));
    const std::size_t index = std::clamp<std::size_t>(rank, 1, part.size()) - 1;
    std::nth_element(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(index), part.end());
    return std::chrono::duration<double, std::milli>(part[index]).count();
}

LiveLine::LiveLine()
#ifdef _WIN32
    : terminal_(_isatty(_fileno(stdout)) != 0)
#else
    : terminal_(isatty(fileno(stdout)) != 0)
#endif
{
}

void LiveLine::show(const std::string& text, bool force)
{
    const auto now = std::chrono::steady_clock::now();
    const auto every = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    if (!force && shown_ && now - last_ < every) return;
    last_ = now;
    shown_ = true;
    if (terminal_)
        std::printf("\r%-100s", text.c_str());
    else
        std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void LiveLine::finish()
{
    if (terminal_ && shown_) std::printf("\n");
    shown_ = false;
}

#ifdef _WIN32
FineTimer::FineTimer()
{
    timeBeginPeriod(1);
}
FineTimer::~FineTimer()
{
    timeEndPeriod(1);
}
#else
FineTimer::FineTimer() = default;
FineTimer::~FineTimer() = default;
#endif

} // namespace orvane::cli

// How late a replay sent what it sent: sent time minus recorded time, one
// value per datagram, summed up as the replay's own timing error.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace orvane::sim::recording {

class TimingErrors {
public:
    void add(std::chrono::nanoseconds error) { errors_.push_back(error); }
    [[nodiscard]] std::size_t size() const { return errors_.size(); }

    // Percentile p (0..100) in milliseconds: the value at rank ceil(p/100 * n).
    [[nodiscard]] double percentile_ms(double p) const
    {
        if (errors_.empty()) return 0.0;
        std::vector<std::chrono::nanoseconds> sorted = errors_;
        std::sort(sorted.begin(), sorted.end());
        const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(sorted.size()) + 0.999999);
        const std::size_t at = std::clamp<std::size_t>(rank, 1, sorted.size()) - 1;
        return std::chrono::duration<double, std::milli>(sorted[at]).count();
    }

    // "timing error (sent minus recorded) of 3000 datagrams: p50 0.012 ms  p99 0.051 ms  max 0.204 ms";
    // `what` names the things sent (frames on a CAN net).
    [[nodiscard]] std::string text(const char* what = "datagrams") const
    {
        char line[200];
        std::snprintf(line, sizeof line,
                      "timing error (sent minus recorded) of %zu %s: p50 %.3f ms  p99 %.3f ms  max %.3f ms",
                      errors_.size(), what, percentile_ms(50), percentile_ms(99), percentile_ms(100));
        return line;
    }

private:
    std::vector<std::chrono::nanoseconds> errors_;
};

} // namespace orvane::sim::recording

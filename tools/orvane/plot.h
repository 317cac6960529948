// A self-contained SVG picture of a sensor read run: the six channels over
// time on two panels and a histogram of the reads' latency.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace orvane::cli {

struct PlotSample {
    double at_s;       // from the first read's start, steady clock
    double latency_ms; // of the read call
    bool answered;
    std::array<double, 3> forces, torques;
};

// Writes the picture to `file`; false with `why` when it cannot.
bool write_sensor_plot(const std::string& file, const std::vector<PlotSample>& samples, double limit_ms,
                       const std::string& title, std::string& why);

} // namespace orvane::cli

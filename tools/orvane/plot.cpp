/*
 * Draws a run of sensor reads as one SVG picture with three panels: forces over time, torques over
 * time, and a histogram of latencies. write_sensor_plot builds the whole text in memory, lets each
 * panel append its part, and writes the file at the end. Each panel first finds the range of its
 * data and hands its scales to axes, where ticks widens them to round numbers. Curves, bars and
 * marks must therefore be placed after axes, or they would not fit the grid. The samples have to
 * be in time order, since the duration and the thinning of long runs rest on it.
 */
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iomanip>
#include <limits>
#include <sstream>

namespace orvane::cli {
namespace {

// In pixels. The panels are 960 - 80 - 110 = 770 wide; the right margin holds the channel names
// and the left one the tick numbers.
constexpr double width = 960, margin_left = 80, margin_right = 110, panel_height = 200, gap = 70, top = 50;
const std::array<const char*, 3> colours{"#d62728", "#2ca02c", "#1f77b4"};

// x and y are the top left corner; as in SVG, y grows downwards.
struct Box {
    double x, y, w, h;
};

// Maps [lo, hi] to pixels in a straight line, so hi must differ from lo; ticks sees to that. A
// negative length turns the direction: with 0 to 10, from 250 and length -200, the value 5 lands
// at 150.
struct Scale {
    double lo, hi;
    [[nodiscard]] double at(double v, double from, double length) const { return from + (v - lo) / (hi - lo) * length; }
};

// About five round steps across [lo, hi], widened to hold both ends.
std::vector<double> ticks(Scale& s)
{
    // A range of no width, such as a constant channel, would make the step zero. 5 to 5 becomes
    // 4.5 to 5.5, and 0 to 0 becomes -0.001 to 0.001.
    if (!(s.hi > s.lo)) {
        const double pad = std::max(std::fabs(s.lo) * 0.1, 1e-3);
        s.lo -= pad;
        s.hi += pad;
    }
    // Takes the smallest of 1, 2, 5 and 10 times a power of ten that is not below a fifth of the
    // range. For 0 to 7.3 that fifth is 1.46, the step 2, and the range becomes 0 to 8.
    const double raw = (s.hi - s.lo) / 5;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (const double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) {
            step = m * power;
            break;
        }
    s.lo = std::floor(s.lo / step) * step;
    s.hi = std::ceil(s.hi / step) * step;
    std::vector<double> at;
    // Adding steps gathers rounding errors: the half step keeps the last tick from being lost, and
    // a value that is nearly zero is set to 0 so that its label does not read like 1e-17.
    for (double v = s.lo; v <= s.hi + step / 2; v += step)
        at.push_back(std::fabs(v) < step / 1e6 ? 0.0 : v);
    return at;
}

// Labels go through here because the stream is set to one decimal for pixels, which would turn
// 0.05 into 0.1.
std::string number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

std::string seconds_text(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// For text between tags only: quote marks stay as they are, so the result does not suit an
// attribute value.
std::string escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Both scales come back widened by ticks, which is why they are not const; the caller goes on with
// the changed ones. The labels are written unescaped, so they must hold no markup characters.
void axes(std::ostream& svg, const Box& b, Scale& x, Scale& y, const std::string& x_label, const std::string& y_label)
{
    svg << "<rect x='" << b.x << "' y='" << b.y << "' width='" << b.w << "' height='" << b.h
        << "' fill='white' stroke='#444'/>\n";
    for (const double v : ticks(x)) {
        const double px = x.at(v, b.x, b.w);
        svg << "<line x1='" << px << "' y1='" << b.y << "' x2='" << px << "' y2='" << b.y + b.h
            << "' stroke='#ddd'/><text x='" << px << "' y='" << b.y + b.h + 16 << "' text-anchor='middle'>" << number(v)
            << "</text>\n";
    }
    for (const double v : ticks(y)) {
        // Starts at the bottom edge and goes up, so that larger values stand higher.
        const double py = y.at(v, b.y + b.h, -b.h);
        svg << "<line x1='" << b.x << "' y1='" << py << "' x2='" << b.x + b.w << "' y2='" << py
            << "' stroke='#ddd'/><text x='" << b.x - 6 << "' y='" << py + 4 << "' text-anchor='end'>" << number(v)
            << "</text>\n";
    }
    svg << "<text x='" << b.x + b.w / 2 << "' y='" << b.y + b.h + 34 << "' text-anchor='middle'>" << x_label
        << "</text>\n";
    svg << "<text transform='translate(" << b.x - 56 << "," << b.y + b.h / 2 << ") rotate(-90)' text-anchor='middle'>"
        << y_label << "</text>\n";
}

// A run of many reads is drawn with at most this many points per pixel
// column: the first, lowest and highest of the column, and its last, so
// that the picture keeps its size and every excursion.
constexpr double points_per_column = 4;

// The indexes of the answered samples to draw, in time order.
std::vector<std::size_t> drawn_samples(const std::vector<PlotSample>& samples, const Box& b, const Scale& x,
                                       bool torques, std::size_t k)
{
    std::vector<std::size_t> answered;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].answered) answered.push_back(i);
    // In a panel 770 wide, up to 3080 answered reads are drawn as they are.
    if (static_cast<double>(answered.size()) <= points_per_column * b.w) return answered;
    const auto value = [&](std::size_t i) { return torques ? samples[i].torques[k] : samples[i].forces[k]; };
    const auto column = [&](std::size_t i) { return std::floor(x.at(samples[i].at_s, b.x, b.w)); };
    std::vector<std::size_t> kept;
    // Each round takes the neighbours that fall in one pixel column, which works because the
    // samples are in time order. The first one always matches itself, so the loop moves on by at
    // least one.
    for (std::size_t from = 0; from < answered.size();) {
        std::size_t to = from, lowest = answered[from], highest = answered[from];
        while (to < answered.size() && column(answered[to]) == column(answered[from])) {
            if (value(answered[to]) < value(lowest)) lowest = answered[to];
            if (value(answered[to]) > value(highest)) highest = answered[to];
            ++to;
        }
        // Sorting the indexes puts the points back in time order, and one that plays two parts is
        // kept once. For reads 10 to 19 with the lowest at 17 and the highest at 12, the result is
        // 10, 12, 17, 19.
        std::vector<std::size_t> in_column{answered[from], lowest, highest, answered[to - 1]};
        std::sort(in_column.begin(), in_column.end());
        in_column.erase(std::unique(in_column.begin(), in_column.end()), in_column.end());
        kept.insert(kept.end(), in_column.begin(), in_column.end());
        from = to;
    }
    return kept;
}

void channel_panel(std::ostream& svg, const Box& b, const std::vector<PlotSample>& samples, bool torques,
                   double duration)
{
    // A single read at time 0 would give an axis of no length, so it is at least a millisecond
    // long.
    Scale x{0, std::max(duration, 1e-3)};
    constexpr double infinity = std::numeric_limits<double>::infinity();
    // Starts inside out, so that the first value sets both ends. The three channels share this
    // scale and can be compared by height.
    Scale y{infinity, -infinity};
    for (const PlotSample& s : samples)
        if (s.answered)
            for (const double v : torques ? s.torques : s.forces) {
                y.lo = std::min(y.lo, v);
                y.hi = std::max(y.hi, v);
            }
    // Without an answered read the ends are still infinite, and ticks could not work with them.
    if (!std::isfinite(y.lo)) y = {-1, 1};
    axes(svg, b, x, y, "time [s]", torques ? "torque [N·m]" : "force [N]");
    const std::array<const char*, 3> names =
        torques ? std::array<const char*, 3>{"Tx", "Ty", "Tz"} : std::array<const char*, 3>{"Fx", "Fy", "Fz"};
    for (std::size_t k = 0; k < 3; ++k) {
        svg << "<polyline class='channel' data-channel='" << names[k] << "' fill='none' stroke='" << colours[k]
            << "' stroke-width='1' points='";
        // The line joins answered reads directly, so it runs straight across those without a
        // reply; the marks below show where these were.
        for (const std::size_t i : drawn_samples(samples, b, x, torques, k)) {
            const double v = torques ? samples[i].torques[k] : samples[i].forces[k];
            svg << x.at(samples[i].at_s, b.x, b.w) << ',' << y.at(v, b.y + b.h, -b.h) << ' ';
        }
        svg << "'/>\n";
        svg << "<text x='" << b.x + b.w + 12 << "' y='" << b.y + 20 + 18 * static_cast<double>(k) << "' fill='"
            << colours[k] << "'>" << names[k] << "</text>\n";
    }
    // Reads without a reply carry no values: a mark on the time axis for
    // each, or for each pixel column that holds any when they are many.
    std::size_t unanswered = 0;
    for (const PlotSample& s : samples)
        unanswered += s.answered ? 0 : 1;
    const bool by_column = static_cast<double>(unanswered) > points_per_column * b.w;
    svg << "<g class='unanswered' data-reads='" << unanswered << "' stroke='#000'>";
    // No column has this number, since the panel starts at the left margin, so the first mark is
    // always drawn.
    double last_column = -1;
    for (const PlotSample& s : samples)
        if (!s.answered) {
            const double px = x.at(s.at_s, b.x, b.w);
            // Only the marks are thinned; data-reads keeps the full count.
            if (by_column && std::floor(px) == last_column) continue;
            last_column = std::floor(px);
            svg << "<line x1='" << px << "' y1='" << b.y + b.h - 8 << "' x2='" << px << "' y2='" << b.y + b.h << "'/>";
        }
    svg << "</g>\n";
    svg << "<text class='band' x='" << b.x + b.w + 12 << "' y='" << b.y + b.h - 1 << "'>| no reply</text>\n";
}

void latency_panel(std::ostream& svg, const Box& b, const std::vector<PlotSample>& samples, double limit_ms)
{
    // The axis reaches at least a quarter past the limit, so that the line and the band beyond it
    // have room: a limit of 100 ms gives 125, unless a read took longer.
    double longest = limit_ms * 1.25;
    for (const PlotSample& s : samples)
        longest = std::max(longest, s.latency_ms);
    constexpr std::size_t bin_count = 60;
    std::vector<long> bins(bin_count);
    const double bin_ms = longest / static_cast<double>(bin_count);
    // The longest latency divides to 60, one past the last bin, and is put into bin 59. Negative
    // latencies count in the first.
    for (const PlotSample& s : samples)
        ++bins[std::min(bin_count - 1, static_cast<std::size_t>(std::max(s.latency_ms, 0.0) / bin_ms))];
    // axes rounds this up, 125 to 150 for example, while the bins still divide 125. Bar edges are
    // therefore computed in milliseconds and mapped through x, and the bars end before the panel
    // does.
    Scale x{0, longest};
    // With no samples the bins are all zero; the 1 keeps the axis from 0 to 1.
    Scale y{0, static_cast<double>(std::max(*std::max_element(bins.begin(), bins.end()), 1L))};
    axes(svg, b, x, y, "latency of readFTSensor [ms]", "reads");
    const double base = y.at(0, b.y + b.h, -b.h);
    for (std::size_t i = 0; i < bin_count; ++i) {
        if (bins[i] == 0) continue;
        const double x0 = x.at(static_cast<double>(i) * bin_ms, b.x, b.w);
        const double x1 = x.at(static_cast<double>(i + 1) * bin_ms, b.x, b.w);
        const double py = y.at(static_cast<double>(bins[i]), b.y + b.h, -b.h);
        // Bars are a pixel narrower than their bin to leave a gap. The lower bounds of 1 keep a
        // bin with one read visible beside a bin with thousands.
        svg << "<rect class='bin' data-reads='" << bins[i] << "' x='" << x0 << "' y='" << py << "' width='"
            << std::max(x1 - x0 - 1, 1.0) << "' height='" << std::max(base - py, 1.0) << "' fill='#7f7f7f'/>\n";
    }
    const double limit_x = x.at(limit_ms, b.x, b.w);
    // Past the limit a read has timed out: its reply, when one comes, is late.
    svg << "<rect class='band' x='" << limit_x << "' y='" << b.y << "' width='" << b.x + b.w - limit_x << "' height='"
        << b.h << "' fill='#d62728' fill-opacity='0.08'/>\n";
    svg << "<text x='" << limit_x + 6 << "' y='" << b.y + 32 << "' fill='#d62728'>time-outs: no reply within the limit"
        << "</text>\n";
    svg << "<line class='limit' x1='" << limit_x << "' y1='" << b.y << "' x2='" << limit_x << "' y2='" << b.y + b.h
        << "' stroke='#d62728' stroke-width='2' stroke-dasharray='6,4'/>\n";
    svg << "<text x='" << limit_x + 6 << "' y='" << b.y + 16 << "' fill='#d62728'>limit " << number(limit_ms)
        << " ms</text>\n";
}

} // namespace

bool write_sensor_plot(const std::string& file, const std::vector<PlotSample>& samples, double limit_ms,
                       const std::string& title, std::string& why)
{
    // The time of the last sample stands for the length of the run; an empty run gets 1 s so that
    // the axes can still be drawn.
    const double duration = samples.empty() ? 1.0 : samples.back().at_s;
    const double inner = width - margin_left - margin_right;
    // 50 + 3 * 200 + 2 * 70 + 50 = 840: the last 50 leave room for the tick numbers and label
    // under the lowest panel.
    const double height = top + 3 * panel_height + 2 * gap + 50;
    std::ostringstream svg;
    // The setting stays with the stream, so it holds for the coordinates that the panels write
    // too.
    svg << std::fixed << std::setprecision(1); // tenths of a pixel
    svg << "<?xml version='1.0' encoding='UTF-8'?>\n"
        << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height << "' viewBox='0 0 "
        << width << ' ' << height << "' font-family='sans-serif' font-size='12' data-samples='" << samples.size()
        << "'>\n"
        << "<rect width='100%' height='100%' fill='#fafafa'/>\n"
        << "<text x='" << margin_left << "' y='28' font-size='16'>" << escaped(title) << ": " << samples.size()
        << " reads in " << seconds_text(duration) << " s</text>\n";
    // The panels start at 50, 320 and 590, each 270 below the one before.
    channel_panel(svg, {margin_left, top, inner, panel_height}, samples, false, duration);
    channel_panel(svg, {margin_left, top + panel_height + gap, inner, panel_height}, samples, true, duration);
    latency_panel(svg, {margin_left, top + 2 * (panel_height + gap), inner, panel_height}, samples, limit_ms);
    svg << "</svg>\n";
    std::ofstream out(file, std::ios::binary);
    out << svg.str();
    // Closing writes out what is still buffered, so a full disk may show only here; the check has
    // to come after it. A file that could not be opened fails the same check.
    out.close();
    if (!out) {
        why = file + ": cannot be written";
        return false;
    }
    return true;
}

} // namespace orvane::cli

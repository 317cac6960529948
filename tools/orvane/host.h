// What every subcommand of the command-line host shares: the loaded library,
// error records shown to the user, latency statistics and the live line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane_loader.h"

namespace orvane::cli {

inline constexpr int exit_ok = 0;
inline constexpr int exit_not_ready = 1;
inline constexpr int exit_cannot_load = 2;
inline constexpr int exit_device_error = 3;
inline constexpr int exit_no_simulators = 4;
inline constexpr int exit_usage = 64;

// Command-line words after the subcommand, with the options' values.
class Arguments {
public:
    Arguments(int argc, char** argv, int first) : words_(argv + first, argv + argc) {}
    // The value after `--name`, or `fallback`.
    [[nodiscard]] std::string value(std::string_view name, std::string_view fallback) const;
    // `fallback` when the option is absent, nothing when its value is not a whole number.
    [[nodiscard]] std::optional<long> number(std::string_view name, long fallback) const;
    [[nodiscard]] bool flag(std::string_view name) const;
    // The first word that is neither an option nor an option's value, or "".
    [[nodiscard]] std::string_view verb() const;
    // Says what is wrong with the options (one that is not among those known, or
    // one that lacks its value), or "" when nothing is.
    [[nodiscard]] std::string problem(std::initializer_list<std::string_view> with_value,
                                      std::initializer_list<std::string_view> flags) const;

private:
    std::vector<std::string_view> words_;
};

// Prints "orvane: why" and the usage to standard error; returns exit_usage.
int usage_error(const char* usage, const std::string& why);

// Text of a handle the library handed out.
[[nodiscard]] std::string text_of(OrvaneTextHandle text);

// "code 56: _read-FT-sensor<ERR>\nUDP Read: ..." on one line.
[[nodiscard]] std::string describe(const OrvaneErrorRecord& error);

[[nodiscard]] inline bool failed(const OrvaneErrorRecord& error)
{
    return error.status != 0;
}
[[nodiscard]] inline std::int32_t code_of(const OrvaneErrorRecord& error)
{
    return error.code;
}

// Latencies of calls, with percentiles over the whole run and the last window.
class Latencies {
public:
    void add(std::chrono::nanoseconds latency) { all_.push_back(latency); }
    [[nodiscard]] std::size_t size() const { return all_.size(); }
    // Percentile p (0..100) in milliseconds of the calls from `first` on.
    [[nodiscard]] double percentile_ms(double p, std::size_t first = 0) const;

private:
    std::vector<std::chrono::nanoseconds> all_;
};

// A status line that rewrites itself on a terminal and prints once a second
// into a log.
class LiveLine {
public:
    LiveLine();
    // Shows `text` when its time has come (or always, with `force`).
    void show(const std::string& text, bool force = false);
    void finish();

private:
    bool terminal_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// Raises the system timer resolution for pacing loops (Windows), undone on exit.
class FineTimer {
public:
    FineTimer();
    ~FineTimer();
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;
};

int sensor_command(OrvaneLibrary& lib, const Arguments& args);
extern const char* const sensor_usage;

int card_command(OrvaneLibrary& lib, const Arguments& args);
extern const char* const card_usage;
int gripper_command(OrvaneLibrary& lib, const Arguments& args);
extern const char* const gripper_usage;

// The demo checks its options and starts the simulators before any library is loaded.
int demo_command(const char* library, const Arguments& args, char** argv);
extern const char* const demo_usage;

} // namespace orvane::cli

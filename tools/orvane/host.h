// What every subcommand of the command-line host shares: the loaded library,
// error records shown to the user, latency statistics and the live line.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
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
inline constexpr int exit_warnings = 5; // done, but a health count is not zero
inline constexpr int exit_usage = 64;
inline constexpr int exit_interrupted = 130; // Ctrl-C or SIGTERM, as a shell reports SIGINT

// Ctrl-C and SIGTERM (Ctrl-Break on Windows) set a flag that long loops
// check, so that they stop, close their devices and print what they saw. A
// second one ends the program at once.
void catch_interrupts();
[[nodiscard]] bool interrupted();
// Sleeps until `when`, or until an interrupt comes.
void sleep_until(std::chrono::steady_clock::time_point when);

// The options a command knows: those that take a value, those that do not,
// and how many plain words (a verb and its operands) it takes.
struct OptionSet {
    std::vector<std::string_view> with_value;
    std::vector<std::string_view> flags;
    std::size_t words = 1;
};

// Command-line words after the subcommand, with the options' values;
// `--name=value` is taken as `--name value`.
class Arguments {
public:
    Arguments(int argc, char** argv, int first);
    // The value after `--name`, or `fallback`.
    [[nodiscard]] std::string value(std::string_view name, std::string_view fallback) const;
    // `fallback` when the option is absent, nothing when its value is not a whole number.
    [[nodiscard]] std::optional<long> number(std::string_view name, long fallback) const;
    [[nodiscard]] bool flag(std::string_view name) const;
    // The words that are neither options nor options' values.
    [[nodiscard]] std::vector<std::string_view> words(const OptionSet& options) const;
    // The first of them, or "".
    [[nodiscard]] std::string_view verb(const OptionSet& options) const;
    // Says what is wrong (an unknown option, one that lacks its value, a flag
    // given a value, a single-dash option, a stray word), or "" when nothing is.
    [[nodiscard]] std::string problem(const OptionSet& options) const;

private:
    std::vector<std::string> words_;
    std::vector<bool> attached_; // the word came after '=' in the one before it
};

// Prints "orvane: why" and "see orvane COMMAND --help" to standard error;
// returns exit_usage. `command` is what to type before --help ("gripper
// move"; "" for orvane's own).
int usage_error(std::string_view command, const std::string& why);

// A verb of a command and its own help.
struct VerbHelp {
    std::string_view verb;
    const char* text;
};
// The help of the command's verb in `args`, or `overview` when it names none of them.
[[nodiscard]] const char* help_for(const Arguments& args, const OptionSet& options, const std::vector<VerbHelp>& verbs,
                                   const char* overview);

// Says why the library (`library`, or the default when null) could not be
// loaded, and where the default was looked for; returns exit_cannot_load.
int cannot_load(const char* library, const char* why, const std::string& origin);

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

// An IPv4 address a person typed, resolved as the library will see it.
struct TypedAddress {
    std::string typed;
    std::string dotted; // the address the host hands to the library
    bool own = false;   // one of this host's own addresses
};

// Resolves `typed` (dotted IPv4 with four parts and no leading zeros, or a
// host name; blanks and line ends around it ignored); "" in `why`
// when it did, otherwise what is wrong with it.
[[nodiscard]] std::optional<TypedAddress> resolve_typed(const std::string& option, const std::string& typed,
                                                        std::string& why);

// Prints the command that shows which program holds a UDP port.
void print_port_holder_hint(unsigned port);

// Senders of the datagrams that reach UDP `port` of this host within `listen`:
// "address: count" each, or one line saying why it could not listen.
[[nodiscard]] std::vector<std::string> senders_on_port(unsigned port, std::chrono::milliseconds listen);

// "029500": each byte as two hex digits, nothing between them.
[[nodiscard]] std::string hex_text(const std::uint8_t* bytes, std::size_t count);

// "0 -5 1200": the card's values with a blank between them.
[[nodiscard]] std::string values_text(std::span<const std::int32_t> values);

// "2026-12-24T03:56:31.123456Z"
[[nodiscard]] std::string utc_text(std::chrono::system_clock::time_point when);

class Recorder;
// Closes a --record file and says where it went, or that not all of it was
// written (then false).
bool finish_recording(Recorder& recorder, const std::string& path);

// Raises the system timer resolution for pacing loops (Windows), undone on exit.
class FineTimer {
public:
    FineTimer();
    ~FineTimer();
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;
};

// Each command, and its help for the words given (a verb's own, or the command's).
int sensor_command(OrvaneLibrary& lib, const Arguments& args);
[[nodiscard]] const char* sensor_help(const Arguments& args);

int card_command(OrvaneLibrary& lib, const Arguments& args);
[[nodiscard]] const char* card_help(const Arguments& args);

// `argv` to run the program anew, where the CAN interface library's folder
// can only be given to the system's loader at start.
int gripper_command(OrvaneLibrary& lib, const Arguments& args, char** argv);
[[nodiscard]] const char* gripper_help(const Arguments& args);

// The demo checks its options and starts the simulators before any library is loaded.
int demo_command(const char* library, const Arguments& args, char** argv);
extern const char* const demo_usage;

} // namespace orvane::cli

/*
 * Splits the command line into words and looks options up in them, turns figures, errors and times
 * into text, and paces and interrupts long loops. Arguments cuts `--name=value` in two when it is
 * built, and its lookups then walk the word list anew at each call; they pass over malformed input
 * in silence, so problem() is what reports it. An interrupt is one flag: the signal handler sets
 * it, interrupted() reads it, and sleep_until() polls it to cut a wait short. usage_error() and
 * cannot_load() print and hand back the exit code for the caller to return.
 */
#include "host.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "platform/console.h"
#include "platform/processes.h"

namespace orvane::cli {

Arguments::Arguments(int argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        const std::size_t equals = word.find('=');
        // `equals > 2` wants a name between the dashes and the '=', so `--=x` stays one word. Only
        // the first '=' splits: `--a=b=c` becomes `--a` and `b=c`.
        if (word.starts_with("--") && equals != std::string::npos && equals > 2) {
            words_.push_back(word.substr(0, equals));
            attached_.push_back(false);
            words_.push_back(word.substr(equals + 1));
            attached_.push_back(true);
        } else {
            words_.push_back(word);
            attached_.push_back(false);
        }
    }
}

// The first match wins when an option is repeated. An attached word is never taken for a name: in
// `--ip=--rate`, `--rate` is only a value. The loop stops one word short of the end, so an option
// in last place yields the fallback.
std::string Arguments::value(std::string_view name, std::string_view fallback) const
{
    for (std::size_t i = 0; i + 1 < words_.size(); ++i)
        if (words_[i] == name && !attached_[i]) return words_[i + 1];
    return std::string(fallback);
}

std::optional<long> Arguments::number(std::string_view name, long fallback) const
{
    if (!flag(name)) return fallback;
    // The option is present here, so an empty text means its value is missing or empty, and ends
    // as nullopt, not as the fallback. `12x` leaves `end` at the x and fails too. strtol turns a
    // number too large for a long into the nearest limit, so callers check the range.
    const std::string text = value(name, "");
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || end == nullptr || *end != '\0') return std::nullopt;
    return n;
}

bool Arguments::flag(std::string_view name) const
{
    for (std::size_t i = 0; i < words_.size(); ++i)
        if (words_[i] == name && !attached_[i]) return true;
    return false;
}

namespace {

bool among(const std::vector<std::string_view>& names, std::string_view word)
{
    return std::find(names.begin(), names.end(), word) != names.end();
}

} // namespace

// The views point into words_, so they must not outlive this object.
std::vector<std::string_view> Arguments::words(const OptionSet& options) const
{
    std::vector<std::string_view> plain;
    for (std::size_t i = 0; i < words_.size(); ++i) {
        if (among(options.with_value, words_[i]) && !attached_[i]) {
            ++i; // its value, whatever it looks like
            continue;
        }
        if (!words_[i].starts_with("-") || attached_[i]) plain.push_back(words_[i]);
    }
    return plain;
}

std::string_view Arguments::verb(const OptionSet& options) const
{
    const std::vector<std::string_view> plain = words(options);
    return plain.empty() ? std::string_view{} : plain.front();
}

// Stops at the first fault. `--rate -5` and `--rate=--seconds` pass here, the second because its
// value is attached; `--rate --seconds` does not, since the value was most likely forgotten.
std::string Arguments::problem(const OptionSet& options) const
{
    std::size_t plain = 0;
    for (std::size_t i = 0; i < words_.size(); ++i) {
        const std::string& w = words_[i];
        const bool has_attached = i + 1 < words_.size() && attached_[i + 1];
        if (among(options.with_value, w)) {
            // A value may start with one dash (a negative number), not with two.
            if (i + 1 == words_.size() || (!has_attached && words_[i + 1].starts_with("--")))
                return w + " needs a value";
            ++i;
            continue;
        }
        if (among(options.flags, w)) {
            if (has_attached) return w + " takes no value";
            continue;
        }
        if (w.starts_with("--")) return "unknown option " + w;
        if (w.starts_with("-") && w.size() > 1) return "unknown option " + w + " (options start with --)";
        // With options.words at 1, `test` passes and the second word of `test now` is reported.
        if (++plain > options.words) return "unexpected word " + w;
    }
    return {};
}

int usage_error(std::string_view command, const std::string& why)
{
    // `command` is a view that need not end in a zero byte, hence the length passed with %.*s.
    std::fprintf(stderr, "orvane: %s\nsee orvane %.*s%s--help\n", why.c_str(), static_cast<int>(command.size()),
                 command.data(), command.empty() ? "" : " ");
    return exit_usage;
}

const char* help_for(const Arguments& args, const OptionSet& options, const std::vector<VerbHelp>& verbs,
                     const char* overview)
{
    const std::string_view verb = args.verb(options);
    for (const VerbHelp& v : verbs)
        if (v.verb == verb) return v.text;
    return overview;
}

int cannot_load(const char* library, const char* why, const std::string& origin)
{
    std::fprintf(stderr, "orvane: %s%s\n", why, origin.c_str());
    const std::string other = library_of_another_system(library);
    if (!other.empty()) std::fprintf(stderr, "orvane: %s: %s\n", library, other.c_str());
    if (library == nullptr)
        std::fprintf(stderr,
                     "orvane: looked for %s beside this program (%s), then by the system's search (%s); name "
                     "the library with --library PATH or ORVANE_LIBRARY\n",
                     ORVANE_LIBRARY_NAME, in_folder(program_folder(), ORVANE_LIBRARY_NAME).c_str(),
                     library_search_variable);
    return exit_cannot_load;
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
    // A copy, because nth_element reorders what it works on, and `first` counts calls in the order
    // all_ holds them.
    std::vector<std::chrono::nanoseconds> part(all_.begin() + static_cast<std::ptrdiff_t>(first), all_.end());
    // Nearest rank, counted from 1: p 50 of 5 calls gives 2.5, rounded up to rank 3, index 2. The
    // clamp lifts the rank 0 of p 0 to the smallest value.
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(part.size())));
    const std::size_t index = std::clamp<std::size_t>(rank, 1, part.size()) - 1;
    std::nth_element(part.begin(), part.begin() + static_cast<std::ptrdiff_t>(index), part.end());
    return std::chrono::duration<double, std::milli>(part[index]).count();
}

LiveLine::LiveLine() : terminal_(output_is_terminal()) {}

void LiveLine::show(const std::string& text, bool force)
{
    const auto now = std::chrono::steady_clock::now();
    const auto every = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
    // Until something has been shown there is no time to measure from, so the first call goes
    // through, as does the first one after finish().
    if (!force && shown_ && now - last_ < every) return;
    last_ = now;
    shown_ = true;
    // Padding to 140 columns wipes what a longer earlier text left on the line. Without a newline
    // the output may sit in the buffer, hence the flush below.
    if (terminal_)
        std::printf("\r%-140s", text.c_str());
    else
        std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}

void LiveLine::finish()
{
    // Only the terminal's line is still open; each log line already ended itself.
    if (terminal_ && shown_) std::printf("\n");
    shown_ = false;
}

namespace {

// A signal handler may write little else than a volatile sig_atomic_t, so the handler sets this
// and the loops do the rest.
volatile std::sig_atomic_t interrupt_seen = 0;

extern "C" void on_interrupt(int signal_number)
{
    interrupt_seen = 1;
    std::signal(signal_number, SIG_DFL); // a second one ends the program
}

} // namespace

void catch_interrupts()
{
    catch_stop_signals(on_interrupt);
}

bool interrupted()
{
    return interrupt_seen != 0;
}

void sleep_until(std::chrono::steady_clock::time_point when)
{
    // Sleeping in slices bounds how long an interrupt goes unnoticed. The last slice is cut to
    // `when`, so slicing does not move the wake-up. A caller cannot tell from the return which of
    // the two ended the wait and must ask interrupted().
    constexpr auto slice = std::chrono::milliseconds(20);
    while (!interrupted()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= when) return;
        std::this_thread::sleep_until(std::min(when, now + slice));
    }
}

std::string hex_text(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    // Two digits and the closing zero that snprintf writes.
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(bytes[i]));
        text += pair;
    }
    return text;
}

std::string values_text(std::span<const std::int32_t> values)
{
    std::string text;
    for (const std::int32_t x : values) {
        if (!text.empty()) text += ' ';
        text += std::to_string(x);
    }
    return text;
}

std::string utc_text(std::chrono::system_clock::time_point when)
{
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
    // Whole seconds go to the calendar and the remainder is printed as six digits: 1500000
    // microseconds are second 1 and .500000. This split holds for times from 1970 on.
    const std::time_t seconds = static_cast<std::time_t>(since.count() / 1000000);
    const std::tm parts = utc_calendar(seconds);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<long>(since.count() % 1000000));
    return text;
}

// Paired with the destructor, so an early return from a pacing loop still undoes the setting.
FineTimer::FineTimer()
{
    begin_fine_timer();
}

FineTimer::~FineTimer()
{
    end_fine_timer();
}

} // namespace orvane::cli

// What the commands need of the console and the clock: standard output's
// buffering and whether it is a terminal, the signals that interrupt, the
// UTC calendar and the timer resolution. Implemented in posix/ and win32/.
#pragma once

#include <ctime>

namespace orvane::cli {

// Standard output in whole lines (unbuffered where the C runtime has no
// line buffering, as on Windows).
void buffer_output_by_line();

[[nodiscard]] bool output_is_terminal();

// Installs `handler` for every signal that asks this program to stop:
// SIGINT, SIGTERM and, on Windows, SIGBREAK (Ctrl-Break).
void catch_stop_signals(void (*handler)(int));

// The UTC calendar time of `seconds`.
[[nodiscard]] std::tm utc_calendar(std::time_t seconds);

// Timer resolution of 1 ms for pacing loops, where the system's default is
// coarser (Windows), and the default again.
void begin_fine_timer();
void end_fine_timer();

} // namespace orvane::cli

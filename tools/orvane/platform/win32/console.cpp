/*
 * Wraps the Windows calls for console output, stop signals, UTC calendar time and timer
 * resolution, independent of one another except that each begin_fine_timer needs a matching
 * end_fine_timer.
 */
#include "platform/console.h"

#include <windows.h>

#include <io.h>
#include <timeapi.h>

#include <csignal>
#include <cstdio>

namespace orvane::cli {

// The Windows C runtime has no line buffering.
void buffer_output_by_line()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

bool output_is_terminal()
{
    return _isatty(_fileno(stdout)) != 0;
}

void catch_stop_signals(void (*handler)(int))
{
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    // Windows raises this one for Ctrl+Break.
    std::signal(SIGBREAK, handler);
}

std::tm utc_calendar(std::time_t seconds)
{
    std::tm parts{};
    gmtime_s(&parts, &seconds);
    return parts;
}

void begin_fine_timer()
{
    timeBeginPeriod(1);
}

void end_fine_timer()
{
    timeEndPeriod(1);
}

} // namespace orvane::cli

/*
 * Implements the console and clock calls with POSIX and the C library; the two timer calls do
 * nothing here, so callers can pair them on either system.
 */
#include "platform/console.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace orvane::cli {

void buffer_output_by_line()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool output_is_terminal()
{
    return isatty(fileno(stdout)) != 0;
}

void catch_stop_signals(void (*handler)(int))
{
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
}

std::tm utc_calendar(std::time_t seconds)
{
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return parts;
}

void begin_fine_timer() {}

void end_fine_timer() {}

} // namespace orvane::cli

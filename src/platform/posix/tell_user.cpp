/*
 * Writes the message to standard error, copied first because %s needs a terminating null.
 */
#include "platform/tell_user.h"

#include <cstdio>
#include <string>

namespace orvane::platform {

void tell_user(std::string_view message) noexcept
{
    const std::string text(message);
    std::fprintf(stderr, "Orvane: %s\n", text.c_str());
}

} // namespace orvane::platform

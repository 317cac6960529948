// Telling the person at the machine, when no error record can.
#pragma once

#include <string_view>

namespace orvane::platform {

// A message box on Windows, standard error elsewhere.
void tell_user(std::string_view message) noexcept;

} // namespace orvane::platform

#include "platform/preparation.h"

#include <array>
#include <string>

#include "platform/udp_socket.h"

namespace orvane::platform {

bool prepare(std::string& why) noexcept
{
    why.clear();
    // Windows Sockets may wait on the loader lock, so it starts here and not
    // in DllMain. It is never cleaned up: WSACleanup may not run from DllMain
    // either, and one more start of it costs the process nothing.
    const int error = udp::start();
    if (error == 0) return true;
    try {
        std::array<char, 256> buffer;
        why.append(udp::networking_name()).append(" did not start: ").append(udp::error_text(error, buffer));
        why.append(" (error ").append(std::to_string(static_cast<unsigned>(error))).append(")");
    } catch (...) {
    }
    return false;
}

} // namespace orvane::platform

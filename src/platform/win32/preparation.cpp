#include "platform/udp_socket.h"
#include "platform/unload_registry.h"

namespace orvane::platform {

bool prepare(std::string& why) noexcept
{
    why.clear();
    // Windows Sockets may wait on the loader lock, so it starts here and not
    // in DllMain. It is never cleaned up: WSACleanup may not run from DllMain
    // either, and one more start of it costs the process nothing.
    udp::MessageText text;
    if (udp::os::start(text)) return true;
    try {
        why.assign(text.view());
    } catch (...) {
    }
    return false;
}

} // namespace orvane::platform

// The readiness query every host asks before its first device call.
#include "interface/boundary.h"
#include "interface/readiness.h"
#include "orvane.h"
#include "platform/own_module.h"

namespace {
// The version comes from the build (packaging/CMakeLists.txt).
constexpr std::string_view ready_text = "Orvane " ORVANE_VERSION " ready";
} // namespace

extern "C" ORVANE_EXPORT std::int32_t ORVANE_CALL LVDLLStatus(char* text, std::int32_t text_size, void** module)
{
    orvane::Readiness& readiness = orvane::library_readiness();
    const bool ready = readiness.ready();
    orvane::out::text_buffer(ready ? ready_text : readiness.failure(), text, text_size);
    if (module != nullptr) *module = ready ? orvane::platform::own_module() : nullptr;
    return ready ? 0 : 1;
}

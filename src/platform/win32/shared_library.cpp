// Wine cannot show the "cannot find" box that Windows puts in the host's
// window for a missing library, nor Windows' own search order for a bare name.
#include "platform/shared_library.h"

#include <windows.h>

#include <bit>

#include "platform/system_error_text.h"

namespace orvane::platform {

void* load_library(const std::string& file, std::string& why)
{
    why.clear();
    // No "cannot find" box in the host's window for a library that is missing.
    DWORD previous_mode = 0;
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode) != 0;
    HMODULE library = LoadLibraryA(file.c_str());
    const DWORD failure = library == nullptr ? GetLastError() : 0;
    if (quiet) SetThreadErrorMode(previous_mode, nullptr);
    if (library == nullptr) {
        char buffer[512];
        const std::string_view text = system_error_text(static_cast<int>(failure), buffer);
        why = text.empty() ? "system error " + std::to_string(failure) : std::string(text);
    }
    return library;
}

void* find_function(void* library, const char* name) noexcept
{
    if (library == nullptr) return nullptr;
    return std::bit_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void* library) noexcept
{
    if (library == nullptr) return;
    FreeLibrary(static_cast<HMODULE>(library));
}

} // namespace orvane::platform

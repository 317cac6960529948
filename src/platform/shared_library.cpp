/*
 * Loads a library, finds its functions and unloads it, through the Windows loader or dlopen. The
 * handle from load_library feeds the other two functions, which do nothing with a null one. A
 * failed load leaves the system's reason in the caller's string.
 */
#include "platform/shared_library.h"

#include <bit>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace orvane::platform {
namespace {
#ifdef _WIN32
// Without a system message the number itself is reported: code 5 gives "system error 5".
std::string system_text(DWORD code)
{
    char* text = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    const DWORD length = FormatMessageA(flags, nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string result = length > 0 ? std::string(text, length) : "system error " + std::to_string(code);
    // FormatMessage allocated this buffer itself, so LocalFree must release it.
    if (text != nullptr) LocalFree(text);
    // System messages usually end in a line break, which would split the caller's line.
    while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
        result.pop_back();
    return result;
}
#endif
} // namespace

void* load_library(const std::string& file, std::string& why)
{
    why.clear();
#ifdef _WIN32
    // No "cannot find" box in the host's window for a library that is missing.
    DWORD previous_mode = 0;
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode) != 0;
    HMODULE library = LoadLibraryA(file.c_str());
    // Read before the error mode is restored, since another system call may overwrite the last
    // error.
    const DWORD failure = library == nullptr ? GetLastError() : 0;
    if (quiet) SetThreadErrorMode(previous_mode, nullptr);
    if (library == nullptr) why = system_text(failure);
    return library;
#else
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        why = text != nullptr ? text : "unknown reason";
    }
    return library;
#endif
}

void* find_function(void* library, const char* name) noexcept
{
    // For dlsym a null handle can mean the default search order, which would find functions of
    // unrelated libraries.
    if (library == nullptr) return nullptr;
#ifdef _WIN32
    return std::bit_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void unload_library(void* library) noexcept
{
    if (library == nullptr) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

} // namespace orvane::platform

#include "platform/shared_library.h"

#include <dlfcn.h>

namespace orvane::platform {

std::string shared_library_file(std::string_view name)
{
    return "lib" + std::string(name) + ".so";
}

void* load_library(const std::string& file, std::string& why)
{
    why.clear();
    // RTLD_NOW makes unresolved functions fail here, with a reason, instead of at a later call.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        why = text != nullptr ? text : "unknown reason";
    }
    return library;
}

void* find_function(void* library, const char* name) noexcept
{
    if (library == nullptr) return nullptr;
    return dlsym(library, name);
}

void unload_library(void* library) noexcept
{
    if (library == nullptr) return;
    dlclose(library);
}

} // namespace orvane::platform

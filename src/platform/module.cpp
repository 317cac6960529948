#include "platform/module.h"

#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace orvane::platform {
namespace {

struct Releases {
    std::mutex mutex;
    std::vector<void (*)()> list;
};

// Never destroyed: at process exit the unload hook may run after the
// library's static objects are gone.
Releases& releases() noexcept
{
    alignas(Releases) static unsigned char storage[sizeof(Releases)];
    static Releases* const instance = new (storage) Releases;
    return *instance;
}

} // namespace

void* own_module() noexcept
{
#ifdef _WIN32
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&own_module), &module)) return nullptr;
    return module;
#else
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_module), &info) == 0 || info.dli_fname == nullptr) return nullptr;
    // RTLD_NOLOAD finds the module already loaded; closing drops the reference it added.
    void* module = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module;
#endif
}

void tell_user(std::string_view message) noexcept
{
    const std::string text(message);
#ifdef _WIN32
    MessageBoxA(nullptr, text.c_str(), "Orvane", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
#else
    std::fprintf(stderr, "Orvane: %s\n", text.c_str());
#endif
}

bool prepare(std::string& why) noexcept
{
    why.clear();
    return true;
}

void at_unload(void (*release)()) noexcept
{
    Releases& r = releases();
    const std::lock_guard<std::mutex> hold(r.mutex);
    try {
        r.list.push_back(release);
    } catch (...) {
        // Out of memory at preparation: the release then happens at process exit.
    }
}

void run_unload_releases() noexcept
{
    std::vector<void (*)()> pending;
    {
        Releases& r = releases();
        const std::lock_guard<std::mutex> hold(r.mutex);
        pending.swap(r.list);
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
        (*it)();
}

} // namespace orvane::platform

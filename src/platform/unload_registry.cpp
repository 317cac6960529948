#include "platform/unload_registry.h"

#include <mutex>
#include <new>
#include <vector>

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

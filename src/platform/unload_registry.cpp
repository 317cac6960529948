#include "platform/unload_registry.h"

#include "platform/sync.h"

#include <atomic>
#include <new>
#include <vector>

namespace orvane::platform {
namespace {

struct Releases {
    Mutex mutex;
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

// Function-local objects are made on first use, from any thread.
constinit std::atomic<UnloadNode*> newest_object{nullptr};

} // namespace

void UnloadNode::link() noexcept
{
    next_ = newest_object.load(std::memory_order_relaxed);
    while (!newest_object.compare_exchange_weak(next_, this, std::memory_order_release, std::memory_order_relaxed)) {}
}

void at_unload(void (*release)()) noexcept
{
    Releases& r = releases();
    const std::lock_guard<Mutex> hold(r.mutex);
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
        const std::lock_guard<Mutex> hold(r.mutex);
        pending.swap(r.list);
    }
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
        (*it)();
    // Last: the releases above may still use these objects.
    UnloadNode* node = newest_object.exchange(nullptr, std::memory_order_acquire);
    while (node != nullptr) {
        UnloadNode* const next = node->next_;
        node->destroy_(*node);
        node = next;
    }
}

} // namespace orvane::platform

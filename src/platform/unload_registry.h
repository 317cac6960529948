// What the library releases before it is unloaded. The unload hook may not
// wait on the loader lock, so it only runs the releases registered here.
//
// At process exit nothing is released: host threads may still be inside
// calls (on Linux they run on; on Windows they are gone and may hold locks),
// the interface library may be finalised already, and the system takes back
// sockets and memory itself. Only an unload releases.
#pragma once

#include <new>
#include <utility>

namespace orvane::platform {

// Registers a release to run when the library is unloaded, last registered first.
void at_unload(void (*release)()) noexcept;

// Runs the registered releases, then destroys the UntilUnload objects; the
// unload hook calls it, and never while the process exits.
void run_unload_releases() noexcept;

class UnloadNode {
public:
    UnloadNode(const UnloadNode&) = delete;
    UnloadNode& operator=(const UnloadNode&) = delete;

protected:
    using Destroy = void (*)(UnloadNode& node) noexcept;
    explicit UnloadNode(Destroy destroy) noexcept : destroy_(destroy) {}
    // Joins the objects that unloading destroys; once, after construction.
    void link() noexcept;

private:
    friend void run_unload_releases() noexcept;
    Destroy destroy_;
    UnloadNode* next_ = nullptr;
};

// A T that lives from loading until the library is unloaded. Exit handlers
// never destroy it (it is trivially destructible itself, so none is
// registered): a host thread still inside a call while the process exits
// goes on using what the call touches. Unloading destroys it.
template <class T> class UntilUnload : UnloadNode {
public:
    template <class... Arguments> explicit UntilUnload(Arguments&&... arguments) : UnloadNode(&destroy)
    {
        ::new (static_cast<void*>(storage_)) T(std::forward<Arguments>(arguments)...);
        link();
    }

    [[nodiscard]] T& operator*() noexcept { return *std::launder(reinterpret_cast<T*>(storage_)); }
    [[nodiscard]] T* operator->() noexcept { return &**this; }

private:
    static void destroy(UnloadNode& node) noexcept { (*static_cast<UntilUnload&>(node)).~T(); }

    alignas(T) unsigned char storage_[sizeof(T)];
};

} // namespace orvane::platform

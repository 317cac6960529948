// The library's locks, its one condition and its once-only starts. On
// Windows they are the system's own (SRWLOCK, CONDITION_VARIABLE,
// InitOnceExecuteOnce), which hold no kernel object and need no thread
// library in the DLL: a toolchain's thread library leaves a TLS slot and
// handles behind at every unload. Elsewhere they are the standard library's.
// Each system's file (posix/sync.cpp, win32/sync.cpp) keeps its own kind in
// the storage below.
#pragma once

#include <mutex>
#include <type_traits>

namespace orvane::platform {

// Not recursive. Use it with std::lock_guard and std::unique_lock.
class Mutex {
public:
    Mutex() noexcept;
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() noexcept;
    void unlock() noexcept;

private:
    friend class Condition;
    alignas(void*) unsigned char storage_[5 * sizeof(void*)];
};

class Condition {
public:
    Condition() noexcept;
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

    // Waits, the lock given up meanwhile, until `done` holds.
    template <class Done> void wait(std::unique_lock<Mutex>& held, Done done) noexcept
    {
        while (!done())
            wait_once(*held.mutex());
    }
    void notify_all() noexcept;

private:
    // One wait; it may also end without a notification.
    void wait_once(Mutex& held) noexcept;
    alignas(void*) unsigned char storage_[6 * sizeof(void*)];
};

class Once {
public:
    Once() noexcept;
    Once(const Once&) = delete;
    Once& operator=(const Once&) = delete;

private:
    friend void run_once(Once& once, void (*start)(void* context) noexcept, void* context) noexcept;
    alignas(void*) unsigned char storage_[sizeof(void*)];
};

// Runs `start(context)` the first time `once` is used; a thread that comes
// meanwhile waits until it has run.
void run_once(Once& once, void (*start)(void* context) noexcept, void* context) noexcept;

// The same with a callable, which must not throw.
template <class Start> void call_once(Once& once, Start&& start) noexcept
{
    using Callable = std::remove_reference_t<Start>;
    static_assert(std::is_nothrow_invocable_v<Callable&>, "a once-only start must not throw");
    run_once(
        once, [](void* context) noexcept { (*static_cast<Callable*>(context))(); },
        const_cast<void*>(static_cast<const void*>(&start)));
}

} // namespace orvane::platform

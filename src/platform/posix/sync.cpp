#include "platform/sync.h"

#include <condition_variable>
#include <mutex>
#include <new>

namespace orvane::platform {
namespace {

template <class Kind, class Storage> Kind& as(Storage& storage) noexcept
{
    static_assert(sizeof(Kind) <= sizeof(Storage) && alignof(Kind) <= alignof(void*));
    return *std::launder(reinterpret_cast<Kind*>(&storage));
}

} // namespace

Mutex::Mutex() noexcept
{
    ::new (static_cast<void*>(storage_)) std::mutex;
}

Mutex::~Mutex()
{
    as<std::mutex>(storage_).~mutex();
}

// A default mutex reports no error to lock (only error-checking ones do).
void Mutex::lock() noexcept
{
    as<std::mutex>(storage_).lock();
}

void Mutex::unlock() noexcept
{
    as<std::mutex>(storage_).unlock();
}

Condition::Condition() noexcept
{
    ::new (static_cast<void*>(storage_)) std::condition_variable;
}

Condition::~Condition()
{
    as<std::condition_variable>(storage_).~condition_variable();
}

void Condition::wait_once(Mutex& held) noexcept
{
    std::unique_lock<std::mutex> lock(as<std::mutex>(held.storage_), std::adopt_lock);
    as<std::condition_variable>(storage_).wait(lock);
    lock.release();
}

void Condition::notify_all() noexcept
{
    as<std::condition_variable>(storage_).notify_all();
}

Once::Once() noexcept
{
    ::new (static_cast<void*>(storage_)) std::once_flag;
}

void run_once(Once& once, void (*start)(void* context) noexcept, void* context) noexcept
{
    // pthread_once reports no error for a valid flag, and `start` does not throw.
    std::call_once(as<std::once_flag>(once.storage_), start, context);
}

} // namespace orvane::platform

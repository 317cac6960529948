// SRWLOCK, CONDITION_VARIABLE and INIT_ONCE (Windows Vista and later) are
// plain memory that the system never allocates for: nothing to close at
// unload, which the load-cycle test shows under Wine. How they behave under
// contention on a real machine (fairness, spinning) only Windows shows.
#include "platform/sync.h"

#include <windows.h>

namespace orvane::platform {
namespace {

template <class Kind, class Storage> Kind* as(Storage& storage) noexcept
{
    static_assert(sizeof(Kind) <= sizeof(Storage) && alignof(Kind) <= alignof(void*));
    return reinterpret_cast<Kind*>(&storage);
}

struct Start {
    void (*start)(void* context) noexcept;
    void* context;
};

BOOL CALLBACK run_start(PINIT_ONCE /*once*/, PVOID parameter, PVOID* /*context*/)
{
    const auto* call = static_cast<const Start*>(parameter);
    call->start(call->context);
    return TRUE;
}

} // namespace

Mutex::Mutex() noexcept
{
    InitializeSRWLock(as<SRWLOCK>(storage_));
}

Mutex::~Mutex() = default;

void Mutex::lock() noexcept
{
    AcquireSRWLockExclusive(as<SRWLOCK>(storage_));
}

void Mutex::unlock() noexcept
{
    ReleaseSRWLockExclusive(as<SRWLOCK>(storage_));
}

Condition::Condition() noexcept
{
    InitializeConditionVariable(as<CONDITION_VARIABLE>(storage_));
}

Condition::~Condition() = default;

void Condition::wait_once(Mutex& held) noexcept
{
    SleepConditionVariableSRW(as<CONDITION_VARIABLE>(storage_), as<SRWLOCK>(held.storage_), INFINITE, 0);
}

void Condition::notify_all() noexcept
{
    WakeAllConditionVariable(as<CONDITION_VARIABLE>(storage_));
}

Once::Once() noexcept
{
    InitOnceInitialize(as<INIT_ONCE>(storage_));
}

void run_once(Once& once, void (*start)(void* context) noexcept, void* context) noexcept
{
    Start call{start, context};
    InitOnceExecuteOnce(as<INIT_ONCE>(once.storage_), &run_start, &call, nullptr);
}

} // namespace orvane::platform

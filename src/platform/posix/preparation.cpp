#include <cxxabi.h>

#include <atomic>

#include "platform/posix/process_exit.h"
#include "platform/preparation.h"

// This library's handle for the C++ runtime's own registration of exit
// handlers, which drops them at dlclose. (Plain atexit is tied to it too, but
// some tools interpose atexit and lose the tie: a handler left behind in an
// unloaded library crashes the exit.)
extern "C" void* __dso_handle;

namespace orvane::platform {
namespace {

std::atomic<bool> exiting{false};

void note_exit(void* /*argument*/) noexcept
{
    exiting.store(true, std::memory_order_release);
}

} // namespace

bool process_exiting() noexcept
{
    return exiting.load(std::memory_order_acquire);
}

bool prepare(std::string& why) noexcept
{
    why.clear();
    // An exit handler of this library's own runs before the unload hook at
    // exit, and after it at dlclose (with the library's other exit handlers),
    // so the hook can tell the two apart. Armed here, after the host started:
    // one armed by a library linked at start would run after the loader's
    // own exit handler, and so after the hook.
    if (abi::__cxa_atexit(&note_exit, nullptr, &__dso_handle) != 0) {
        why = "no exit handler could be registered";
        return false;
    }
    return true;
}

} // namespace orvane::platform

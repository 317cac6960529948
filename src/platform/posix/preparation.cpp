#include <atomic>
#include <cstdlib>

#include "platform/posix/process_exit.h"
#include "platform/unload_registry.h"

namespace orvane::platform {
namespace {

std::atomic<bool> exiting{false};

void note_exit() noexcept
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
    if (std::atexit(&note_exit) != 0) {
        why = "no exit handler could be registered";
        return false;
    }
    return true;
}

} // namespace orvane::platform

// The unload notification of the shared library. Nothing here may wait on
// the loader lock: what can fail is prepared lazily, on first use. It runs
// for dlclose and again at the end of the process: only the first releases.
#include "platform/posix/process_exit.h"
#include "platform/unload_registry.h"

__attribute__((destructor)) static void orvane_unload()
{
    if (!orvane::platform::process_exiting()) orvane::platform::run_unload_releases();
}

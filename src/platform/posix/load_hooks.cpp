// The unload notification of the shared library. Nothing here may wait on
// the loader lock: what can fail is prepared lazily, on first use.
#include "platform/unload_registry.h"

__attribute__((destructor)) static void orvane_unload()
{
    orvane::platform::run_unload_releases();
}

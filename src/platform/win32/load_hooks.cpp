// Load and unload notifications of the DLL. Nothing here may wait on the
// loader lock: what can fail is prepared lazily, on first use. Wine's loader
// lock is not Windows' one, so a wait on it that deadlocks on Windows may
// pass under Wine.
#include "platform/unload_registry.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    // Reserved is non-null at process exit, null at FreeLibrary: only an unload releases.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) orvane::platform::run_unload_releases();
    return TRUE;
}

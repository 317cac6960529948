// Load and unload notifications of the shared library. Nothing here may wait
// on the loader lock: what can fail is prepared lazily, on first use.
#include "platform/module.h"

#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    // At process exit (reserved non-null) other threads are gone and may hold
    // locks; only an unload by FreeLibrary releases.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) orvane::platform::run_unload_releases();
    return TRUE;
}
#else
__attribute__((destructor)) static void orvane_unload()
{
    orvane::platform::run_unload_releases();
}
#endif

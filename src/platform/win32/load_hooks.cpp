// Load, unload and thread notifications of the DLL. Nothing here may wait on
// the loader lock: what can fail is prepared lazily, on first use. Wine's
// loader lock is not Windows' one, so a wait on it that deadlocks on Windows
// may pass under Wine. The thread notifications stay on: the runtime's
// per-thread records (cxx_runtime.cpp) are released when a thread ends.
#include "platform/unload_registry.h"
#include "platform/win32/cxx_runtime.h"

#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_THREAD_DETACH) orvane::platform::release_thread_runtime();
    // Reserved is non-null at process exit, null at FreeLibrary: only an unload releases.
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        orvane::platform::run_unload_releases();
        orvane::platform::release_runtime_at_unload();
    }
    return TRUE;
}

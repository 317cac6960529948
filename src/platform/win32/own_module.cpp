// Wine's loader answers this as Windows' does; nothing here needs a Windows
// machine to check beyond what the library load test shows.
#include "platform/own_module.h"

#include <windows.h>

namespace orvane::platform {

void* own_module() noexcept
{
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&own_module), &module)) return nullptr;
    return module;
}

} // namespace orvane::platform

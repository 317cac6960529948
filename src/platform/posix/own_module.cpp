#include "platform/own_module.h"

#include <dlfcn.h>

namespace orvane::platform {

void* own_module() noexcept
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&own_module), &info) == 0 || info.dli_fname == nullptr) return nullptr;
    // RTLD_NOLOAD finds the module already loaded; closing drops the reference it added.
    void* module = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (module != nullptr) dlclose(module);
    return module;
}

} // namespace orvane::platform

#include "interface/readiness.h"

#include "platform/preparation.h"
#include "platform/tell_user.h"
#include "platform/unload_registry.h"

namespace orvane {

bool Readiness::ready() noexcept
{
    try {
        std::call_once(once_, [this] {
            ready_ = prepare_(why_);
            if (!ready_) {
                if (why_.empty()) why_ = "preparation failed";
                tell_("The library could not prepare itself and refuses every device call: " + why_);
            }
        });
    } catch (...) {
        return false;
    }
    return ready_;
}

Readiness& library_readiness() noexcept
{
    static platform::UntilUnload<Readiness> readiness(&platform::prepare, &platform::tell_user);
    return *readiness;
}

} // namespace orvane

/*
 * Runs the preparation once under call_once, keeps its result for later ready calls, and has the
 * first caller that finds a failure report it after call_once has returned.
 */
#include "interface/readiness.h"

#include "platform/preparation.h"
#include "platform/tell_user.h"
#include "platform/unload_registry.h"

namespace orvane {

bool Readiness::ready() noexcept
{
    platform::call_once(once_, [this]() noexcept {
        ready_ = prepare_(why_);
        if (!ready_ && why_.empty()) {
            try {
                why_ = "preparation failed";
            } catch (...) {
            }
        }
    });
    // exchange returns the old value: the first caller gets false and tells, later ones get true
    // and skip.
    if (!ready_ && !told_.exchange(true, std::memory_order_acq_rel)) tell_failure();
    return ready_;
}

void Readiness::tell_failure() noexcept
{
    try {
        tell_("The library could not prepare itself and refuses every device call: " + why_);
    } catch (...) {
    }
}

Readiness& library_readiness() noexcept
{
    static platform::UntilUnload<Readiness> readiness(&platform::prepare, &platform::tell_user);
    return *readiness;
}

} // namespace orvane

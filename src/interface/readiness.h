// Whether the library has finished its preparation. Preparation runs lazily,
// once, on the first call that needs it, never from the load hook.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/sync.h"

namespace orvane {

class Readiness {
public:
    using Prepare = bool (*)(std::string& why) noexcept;
    using Tell = void (*)(std::string_view message) noexcept;

    // `prepare` runs once; when it fails, `tell` is told why, once, by the
    // first caller to find it failed and after the preparation: the others
    // get their answer at once and never wait for the user.
    Readiness(Prepare prepare, Tell tell) noexcept : prepare_(prepare), tell_(tell) {}

    [[nodiscard]] bool ready() noexcept;
    // Why preparation failed; empty while ready or not yet prepared.
    [[nodiscard]] std::string_view failure() const noexcept { return why_; }

private:
    void tell_failure() noexcept;

    Prepare prepare_;
    Tell tell_;
    platform::Once once_;
    bool ready_ = false;
    std::string why_;
    std::atomic<bool> told_{false};
};

// The library's own readiness, with the platform's preparation.
[[nodiscard]] Readiness& library_readiness() noexcept;

} // namespace orvane

// Whether the library has finished its preparation. Preparation runs lazily,
// once, on the first call that needs it, never from the load hook.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

namespace orvane {

class Readiness {
public:
    using Prepare = bool (*)(std::string& why) noexcept;
    using Tell = void (*)(std::string_view message) noexcept;

    // `prepare` runs once; when it fails, `tell` is told why, once.
    Readiness(Prepare prepare, Tell tell) noexcept : prepare_(prepare), tell_(tell) {}

    [[nodiscard]] bool ready() noexcept;
    // Why preparation failed; empty while ready or not yet prepared.
    [[nodiscard]] std::string_view failure() const noexcept { return why_; }

private:
    Prepare prepare_;
    Tell tell_;
    std::once_flag once_;
    bool ready_ = false;
    std::string why_;
};

// The library's own readiness, with the platform's preparation.
[[nodiscard]] Readiness& library_readiness() noexcept;

} // namespace orvane

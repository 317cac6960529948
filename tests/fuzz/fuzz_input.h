// The pieces a fuzz target takes from its input, and the check that ends
// the run with the property that failed. Past the end of the input every
// piece reads as zeros, so every input is a whole script.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>

namespace orvane::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) noexcept : bytes_(data, size) {}

    [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
    [[nodiscard]] std::size_t left() const noexcept { return bytes_.size(); }

    template <class T> [[nodiscard]] T take() noexcept
    {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        const std::size_t n = std::min(sizeof value, bytes_.size());
        std::memcpy(&value, bytes_.data(), n);
        bytes_ = bytes_.subspan(n);
        return value;
    }

    // A number in [0, bound).
    [[nodiscard]] std::size_t below(std::size_t bound) noexcept
    {
        return bound == 0 ? 0 : take<std::uint32_t>() % bound;
    }

    [[nodiscard]] std::span<const std::uint8_t> bytes(std::size_t n) noexcept
    {
        const auto taken = bytes_.first(std::min(n, bytes_.size()));
        bytes_ = bytes_.subspan(taken.size());
        return taken;
    }

    [[nodiscard]] std::string text(std::size_t most) noexcept
    {
        const auto taken = bytes(below(most + 1));
        return {taken.begin(), taken.end()};
    }

    [[nodiscard]] std::span<const std::uint8_t> rest() noexcept { return bytes(bytes_.size()); }

private:
    std::span<const std::uint8_t> bytes_;
};

// A failed property: says which, and aborts, which libFuzzer and the replay
// both report as a crash of the input at hand.
[[noreturn]] inline void failed(const char* property, const char* file, int line) noexcept
{
    std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, property);
    std::abort();
}

} // namespace orvane::fuzz

#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) ::orvane::fuzz::failed(#condition, __FILE__, __LINE__);                                      \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// The heap the boundary's fuzz target links in place of the process heap:
// it knows every live block and fails the allocations the input chooses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::fuzz {

// From now on allocation i (counted from here) fails when bit i % 64 is set.
void plan_heap_failures(std::uint64_t failures) noexcept;

// Allocations that failed since the plan was made.
[[nodiscard]] std::size_t heap_failures() noexcept;

[[nodiscard]] std::size_t live_blocks() noexcept;

} // namespace orvane::fuzz

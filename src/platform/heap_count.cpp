/*
 * Keeps one atomic tally of allocation requests; relaxed order suffices because the number guards
 * no other data.
 */
#include "platform/heap.h"

#include <atomic>

namespace orvane::platform {
namespace {
std::atomic<std::uint64_t> allocations{0};
} // namespace

void count_heap_allocation() noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t heap_allocation_count() noexcept
{
    return allocations.load(std::memory_order_relaxed);
}

} // namespace orvane::platform

/*
 * Hands out, resizes, measures and frees blocks on the process heap on Windows and the C heap
 * elsewhere. Allocations and resizes pass through one shared counter, which heap_allocation_count
 * reads back.
 */
#include "platform/heap.h"

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <malloc.h>

#include <cstdlib>
#endif

namespace orvane::platform {
namespace {
std::atomic<std::uint64_t> allocations{0};

void count_allocation() noexcept
{
    // Counted before the attempt, so failed requests are included. Relaxed order is enough because
    // the number guards no other data.
    allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

void* heap_allocate(std::size_t size) noexcept
{
    count_allocation();
#ifdef _WIN32
    return HeapAlloc(GetProcessHeap(), 0, size);
#else
    return std::malloc(size);
#endif
}

void* heap_resize(void* block, std::size_t size) noexcept
{
    count_allocation();
#ifdef _WIN32
    // Needs an existing block: unlike realloc, HeapReAlloc does not treat null as a new
    // allocation.
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
#else
    return std::realloc(block, size);
#endif
}

std::size_t heap_block_size(const void* block) noexcept
{
#ifdef _WIN32
    const SIZE_T size = HeapSize(GetProcessHeap(), 0, block);
    // HeapSize reports failure as the largest SIZE_T, which becomes 0 here.
    return size == static_cast<SIZE_T>(-1) ? 0 : size;
#else
    return malloc_usable_size(const_cast<void*>(block));
#endif
}

void heap_release(void* block) noexcept
{
#ifdef _WIN32
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
#else
    std::free(block);
#endif
}

std::uint64_t heap_allocation_count() noexcept
{
    return allocations.load(std::memory_order_relaxed);
}

} // namespace orvane::platform

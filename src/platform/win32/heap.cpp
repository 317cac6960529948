// The process heap, so that a host frees blocks with HeapFree. Under Wine
// this is Wine's own heap: how the Windows heap sizes and moves blocks shows
// only on Windows.
#include "platform/heap.h"

#include <windows.h>

namespace orvane::platform {

void* heap_allocate(std::size_t size) noexcept
{
    count_heap_allocation();
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void* heap_resize(void* block, std::size_t size) noexcept
{
    count_heap_allocation();
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

std::size_t heap_block_size(const void* block) noexcept
{
    const SIZE_T size = HeapSize(GetProcessHeap(), 0, block);
    return size == static_cast<SIZE_T>(-1) ? 0 : size;
}

void heap_release(void* block) noexcept
{
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

} // namespace orvane::platform

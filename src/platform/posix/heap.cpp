/*
 * Serves blocks from the C heap, counting each allocation or resize before it is tried, so failed
 * requests count too.
 */
#include "platform/heap.h"

#include <malloc.h>

#include <cstdlib>

namespace orvane::platform {

void* heap_allocate(std::size_t size) noexcept
{
    count_heap_allocation();
    return std::malloc(size);
}

void* heap_resize(void* block, std::size_t size) noexcept
{
    count_heap_allocation();
    return std::realloc(block, size);
}

std::size_t heap_block_size(const void* block) noexcept
{
    // Gives 0 for a null block.
    return malloc_usable_size(const_cast<void*>(block));
}

void heap_release(void* block) noexcept
{
    std::free(block);
}

} // namespace orvane::platform

// Blocks handed to the host come from the process heap, so that a host can
// release them with the matching free (HeapFree on Windows, free elsewhere).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::platform {

// A new block, or nullptr when memory is short.
[[nodiscard]] void* heap_allocate(std::size_t size) noexcept;

// The block grown or shrunk to `size` (it may move); nullptr when memory is
// short, and the block is then left as it was.
[[nodiscard]] void* heap_resize(void* block, std::size_t size) noexcept;

// Usable size of a block: at least what was asked for.
[[nodiscard]] std::size_t heap_block_size(const void* block) noexcept;

void heap_release(void* block) noexcept;

// Allocations and resizes made so far; steady-state checks compare two readings.
[[nodiscard]] std::uint64_t heap_allocation_count() noexcept;

// Each system's heap_allocate and heap_resize count themselves here.
void count_heap_allocation() noexcept;

} // namespace orvane::platform

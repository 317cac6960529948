/*
 * Hands out blocks from malloc and realloc and records each live one, with the size asked for, in
 * a shared map. An allocation or resize also takes one step through the failure plan, and a
 * planned failure returns null and leaves the map alone. The state has no lock, so calls must not
 * overlap between threads.
 */
#include "test_heap.h"

#include <cstdlib>
#include <unordered_map>

#include "fuzz_input.h"
#include "platform/heap.h"

namespace orvane::fuzz {
namespace {

std::unordered_map<void*, std::size_t>& live()
{
    static std::unordered_map<void*, std::size_t> blocks;
    return blocks;
}
std::uint64_t plan = 0;
std::size_t attempts = 0;
std::size_t failures = 0;
std::uint64_t allocations = 0;

bool fails_now() noexcept
{
    ++allocations;
    // The plan repeats after 64 attempts: with plan 5, attempts 0 and 2 fail, and so do 64 and 66.
    const bool fail = (plan >> (attempts++ % 64)) & 1u;
    failures += fail ? 1 : 0;
    return fail;
}

} // namespace

void plan_heap_failures(std::uint64_t failures_planned) noexcept
{
    plan = failures_planned;
    attempts = 0;
    failures = 0;
}

std::size_t heap_failures() noexcept
{
    return failures;
}

std::size_t live_blocks() noexcept
{
    return live().size();
}

} // namespace orvane::fuzz

namespace orvane::platform {

void* heap_allocate(std::size_t size) noexcept
{
    if (fuzz::fails_now()) return nullptr;
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block != nullptr) fuzz::live()[block] = size;
    return block;
}

void* heap_resize(void* block, std::size_t size) noexcept
{
    FUZZ_CHECK(fuzz::live().count(block) == 1);
    if (fuzz::fails_now()) return nullptr;
    void* grown = std::realloc(block, size == 0 ? 1 : size);
    // A failed realloc leaves the old block valid, so its entry stays.
    if (grown == nullptr) return nullptr;
    fuzz::live().erase(block);
    fuzz::live()[grown] = size;
    return grown;
}

std::size_t heap_block_size(const void* block) noexcept
{
    const auto found = fuzz::live().find(const_cast<void*>(block));
    FUZZ_CHECK(found != fuzz::live().end());
    return found->second;
}

void heap_release(void* block) noexcept
{
    if (block == nullptr) return;
    FUZZ_CHECK(fuzz::live().erase(block) == 1); // released once, and only what was handed out
    std::free(block);
}

std::uint64_t heap_allocation_count() noexcept
{
    return fuzz::allocations;
}

} // namespace orvane::platform

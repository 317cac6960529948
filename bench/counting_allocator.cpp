// Counts every allocation of the process, the library's included: these
// definitions take the place of the C library's for every module loaded
// (the program exports them), and pass each call on to glibc's own.
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "support.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {
// Plain relaxed atomics: the counter must work before any constructor has run.
std::atomic<std::uint64_t> allocations{0};
void count_one() noexcept
{
    allocations.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

std::uint64_t orvane::bench::allocation_count() noexcept
{
    return allocations.load(std::memory_order_relaxed);
}

extern "C" {

void* malloc(std::size_t size) noexcept
{
    count_one();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    count_one();
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) noexcept
{
    count_one();
    return __libc_realloc(block, size);
}

void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    count_one();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    count_one();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept
{
    count_one();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *block = p;
    return 0;
}

void free(void* block) noexcept
{
    __libc_free(block);
}
}

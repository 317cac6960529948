// A host that keeps its records across calls causes no allocation once the
// first call has sized them: neither in the library's own storage nor in the
// handles it hands out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/heap.h"
#include "support/probe_export.h"

namespace {
std::atomic<std::uint64_t> operator_new_calls{0};
}

void* operator new(std::size_t size)
{
    ++operator_new_calls;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace orvane::testing {
namespace {

Readiness ready_library(&prepare_ok, &tell_test);

std::uint64_t allocations()
{
    return operator_new_calls.load() + platform::heap_allocation_count();
}

struct KeptRecords {
    std::array<double, 3> numbers{};
    std::int32_t numbers_count = 3;
    std::array<std::uint8_t, 8> bytes{};
    std::array<char, 64> message{};
    OrvaneTextArrayHandle fields = nullptr;
    OrvaneErrorRecord error{};
    ~KeptRecords()
    {
        orvane_release_text_array(&fields);
        orvane_release_error(&error);
    }
};

void failing_call(CallFrame<ProbeStorage>& frame, KeptRecords& host, const OrvaneErrorRecord* error_in)
{
    const std::int32_t values[3] = {1, 2, 3};
    host.numbers_count = 3;
    probe_export(frame, "fail", nullptr, values, 3, host.numbers.data(), &host.numbers_count, nullptr, nullptr,
                 host.bytes.data(), 8, host.message.data(), 64, &host.fields, error_in, &host.error);
}

TEST(SteadyState, FailingCallsWithAKeptRecordAllocateNothingAfterTheFirst)
{
    CallFrame<ProbeStorage> frame(ready_library);
    probe_seen.error.source.reserve(256);
    KeptRecords host;
    failing_call(frame, host, nullptr);
    ASSERT_EQ(code_of(host.error), 7);
    const std::uint64_t after_first = allocations();
    for (int i = 0; i < 10000; ++i)
        failing_call(frame, host, nullptr);
    EXPECT_EQ(allocations() - after_first, 0u);
    EXPECT_EQ(code_of(host.error), 7);
}

TEST(SteadyState, ChainedCallsOnOneRecordAllocateNothingAfterTheFirst)
{
    CallFrame<ProbeStorage> frame(ready_library);
    probe_seen.error.source.reserve(256);
    KeptRecords host;
    failing_call(frame, host, &host.error);
    const std::uint64_t after_first = allocations();
    for (int i = 0; i < 10000; ++i)
        failing_call(frame, host, &host.error);
    EXPECT_EQ(allocations() - after_first, 0u);
    EXPECT_EQ(code_of(host.error), 7);
}

} // namespace
} // namespace orvane::testing

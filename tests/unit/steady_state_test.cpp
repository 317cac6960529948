// A host that keeps its records across calls causes no allocation once the
// first call has sized them: neither in the library's own storage nor in the
// handles it hands out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "net/udp.h"
#include "platform/heap.h"
#include "support/probe_export.h"

namespace {
// Atomic because operator new can be entered from several threads at once. The constant initial
// value is in place before constructors of other static objects run, so allocations made there are
// counted properly.
std::atomic<std::uint64_t> operator_new_calls{0};
}

// Replaces the global operator new for the whole test program. The default array form forwards
// here, so arrays are counted as well.
void* operator new(std::size_t size)
{
    ++operator_new_calls;
    // malloc(0) may return null, which would read as out of memory, so a request for 0 bytes asks
    // for 1.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
// The compiler may pick this sized form for a delete. Both forms must use free, because the memory
// came from malloc.
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace orvane::testing {
namespace {

Readiness ready_library(&prepare_ok, &tell_test);

// Adds the C++ allocations to those the library's own heap counts. The absolute value means
// nothing; tests compare two readings.
std::uint64_t allocations()
{
    return operator_new_calls.load() + platform::heap_allocation_count();
}

// The outputs a host keeps from call to call. The handle starts null and the error record zeroed,
// and whatever the calls put there is released once, at the end.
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

// Passing &host.error as error_in makes one record both input and output, as in the chained test.
void failing_call(CallFrame<ProbeStorage>& frame, KeptRecords& host, const OrvaneErrorRecord* error_in)
{
    const std::int32_t values[3] = {1, 2, 3};
    // Set again before each call, since the call gets a pointer to the count and may change it.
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
    // Confirms that the first call took the failing path, since otherwise the counts below would
    // measure something else.
    ASSERT_EQ(code_of(host.error), 7);
    const std::uint64_t after_first = allocations();
    for (int i = 0; i < 10000; ++i)
        failing_call(frame, host, nullptr);
    EXPECT_EQ(allocations() - after_first, 0u);
    EXPECT_EQ(code_of(host.error), 7);
}

// From the second call on, the incoming record already holds error 7, so the loop measures calls
// that are handed an earlier error.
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

TEST(SteadyState, FailingUdpStepsWithAKeptRecordAllocateNothingAfterTheFirst)
{
    using namespace std::chrono_literals;
    namespace udp = net;
    ErrorRecord error;
    const udp::ConnectionId endpoint = udp::open(error, "_read-FT-sensor", 0x7F000001, 0, "F/T-sensor", 1000ms);
    ASSERT_FALSE(error.status) << error.source;
    // The endpoint was opened with port 0, so the system chose the port. The last step below asks
    // for that same port and must fail.
    const std::uint16_t port_in_use = udp::local_peer(endpoint).port;
    std::array<std::uint8_t, 548> reply{};
    const std::array<std::uint8_t, 8> request{};
    const udp::ConnectionId unknown = endpoint + 1000;
    int failures = 0;
    auto fail_each_step = [&] {
        // Status must be cleared or the next step would be skipped for the earlier error. Clearing
        // field by field keeps the string's buffer; assigning a fresh record could drop it and
        // cost an allocation per step.
        const auto fails = [&](auto&& step) {
            error.status = false; // kept, with the capacity of its source
            error.code = 0;
            error.source.clear();
            step();
            failures += error.status ? 1 : 0;
        };
        fails([&] { (void)udp::read(error, "_read-FT-sensor", unknown, 0x7F000001, reply, 1ms); });
        // Nobody sends to this endpoint, so a limit of 0 ms times out at once.
        fails([&] { (void)udp::read(error, "_read-FT-sensor", endpoint, 0x7F000001, reply, 0ms); });
        fails([&] { udp::write(error, "_read-FT-sensor", endpoint, {0, 49152}, request, 1ms); });
        fails([&] { udp::close(error, "_close-FT-sensor", unknown); });
        fails([&] { (void)udp::open(error, "_init-FT-sensor", 0x7F000001, port_in_use, "F/T-sensor", 1000ms); });
    };
    fail_each_step();
    const std::uint64_t after_first = allocations();
    for (int i = 0; i < 200; ++i)
        fail_each_step();
    EXPECT_EQ(allocations() - after_first, 0u);
    // One first round and 200 more, five steps each, make 1005 failures. A step that succeeded
    // would lower the sum and show that its error path was not measured.
    EXPECT_EQ(failures, 201 * 5);
    // The record still holds the last failed open, but close runs even with an error set.
    udp::close(error, "_close-FT-sensor", endpoint);
}

} // namespace
} // namespace orvane::testing

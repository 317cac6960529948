#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <thread>

#include "support/probe_export.h"

namespace orvane::testing {
namespace {

// Shared by the tests that expect calls to run. The failing case builds a Readiness of its own, so
// its failure cannot leak into these.
Readiness ready_library(&prepare_ok, &tell_test);

// The host side of one call: every parameter set to something ordinary, so a
// case changes only what it is about.
struct Host {
    // Has to be spelled out: declaring the copy constructor below suppresses the implicit default
    // one.
    Host() = default;
    // The pointer members aim at members of the same object. A copy would still point into the
    // original's buffers, and both destructors would release the same handles.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;
    // Releases through the value members, not through fields or error_out, because a case may have
    // set those pointers to null while a handle is still held.
    ~Host()
    {
        orvane_release_text_array(&fields_value);
        orvane_release_error(&error_in_value);
        orvane_release_error(&error_out_value);
    }

    const char* text = "given";
    ProbeRecord record_value{0x7F000002, 49152};
    const ProbeRecord* record = &record_value;
    std::array<std::int32_t, 3> value_data{4, 5, 6};
    const std::int32_t* values = value_data.data();
    std::int32_t values_count = 3;
    // The operation produces three numbers, none of them -1, so a remaining -1 marks an element
    // that was not written.
    std::array<double, 4> number_buffer{-1, -1, -1, -1};
    double* numbers = number_buffer.data();
    // Goes in as the capacity and comes back as a count: 4 in, 3 out in the ordinary case.
    std::int32_t numbers_count_value = 4;
    std::int32_t* numbers_count = &numbers_count_value;
    // Starts with values the operation does not produce, so a skipped copy shows up in the check.
    ProbeRecord record_out_value{1, 1};
    ProbeRecord* record_out = &record_out_value;
    std::uint8_t length_value = 0;
    std::uint8_t* length = &length_value;
    // Two bytes longer than the eight the operation yields, so a write past the end changes an
    // 0xAA.
    std::array<std::uint8_t, 10> byte_buffer = filled<std::uint8_t, 10>(0xAA);
    std::uint8_t* bytes = byte_buffer.data();
    std::int32_t bytes_capacity = 10;
    // The full text needs 26 places, 25 letters and the zero. The last six must therefore stay
    // '#'.
    std::array<char, 32> message_buffer = filled<char, 32>('#');
    char* message = message_buffer.data();
    std::int32_t message_capacity = 32;
    OrvaneTextArrayHandle fields_value = nullptr;
    OrvaneTextArrayHandle* fields = &fields_value;
    OrvaneErrorRecord error_in_value{};
    const OrvaneErrorRecord* error_in = &error_in_value;
    OrvaneErrorRecord error_out_value{};
    OrvaneErrorRecord* error_out = &error_out_value;

    // Can be run repeatedly on one Host: handles stored by the first call are then the held
    // handles that the second call receives.
    void call(CallFrame<ProbeStorage>& frame)
    {
        probe_export(frame, text, record, values, values_count, numbers, numbers_count, record_out, length, bytes,
                     bytes_capacity, message, message_capacity, fields, error_in, error_out);
    }

    // Takes the whole buffer by size rather than stopping at the first zero, so the bytes behind
    // the terminator are compared as well.
    std::string message_text() const { return {message_buffer.data(), message_buffer.size()}; }

    // Braces with a single value would set only the first element and zero the rest, hence the
    // explicit fill.
    template <class T, std::size_t N> static std::array<T, N> filled(T value)
    {
        std::array<T, N> a;
        a.fill(value);
        return a;
    }
};

ErrorRecord error(std::int32_t code, std::string source)
{
    return {true, code, std::move(source)};
}

TEST(CallFrame, CopiesEveryKindByItsRule)
{
    struct Case {
        const char* name;
        std::function<void(Host&)> arrange;
        // Runs after the call and sees the Host as const; what the operation received is read from
        // probe_seen instead.
        std::function<void(const Host&)> check;
    };
    const std::vector<Case> cases = {
        {"ordinary call", [](Host&) {},
         [](const Host& h) {
             EXPECT_EQ(probe_seen.text, "given");
             EXPECT_EQ(probe_seen.record.port, 49152);
             EXPECT_EQ(probe_seen.values, (std::vector<std::int32_t>{4, 5, 6}));
             EXPECT_EQ(h.number_buffer, (std::array<double, 4>{1.5, 2.5, 3.5, -1}));
             EXPECT_EQ(h.numbers_count_value, 3);
             // The braces make a temporary copy, so EXPECT_EQ binds its reference to that and not
             // to the record's field.
             EXPECT_EQ(std::uint32_t{h.record_out_value.address}, 0x7F000003u);
             EXPECT_EQ(std::uint16_t{h.record_out_value.port}, 5556);
             EXPECT_EQ(h.length_value, 8);
             EXPECT_EQ(orvane_text_array_length(h.fields_value), 3);
             // The explicit length is needed because the text begins with zero bytes; without it
             // the expected string would be empty.
             EXPECT_EQ(text_of(orvane_text_array_at(h.fields_value, 0)), std::string("\0\0\0\5", 4));
             EXPECT_EQ(text_of(orvane_text_array_at(h.fields_value, 2)), "\xDE\xAD\xBE\xEF");
             EXPECT_EQ(status_of(h.error_out_value), 0);
             EXPECT_EQ(source_of(h.error_out_value), nullptr) << "a no-error source allocates nothing";
         }},
        {"null error in is no error", [](Host& h) { h.error_in = nullptr; },
         [](const Host&) { EXPECT_EQ(probe_seen.error, ErrorRecord{}); }},
        {"host error in is copied and passed on",
         [](Host& h) {
             // The Host owns this handle from here on, and its destructor releases it.
             h.error_in_value = {1, 56, host_text("host source")};
         },
         [](const Host& h) {
             EXPECT_EQ(probe_seen.error, error(56, "host source"));
             EXPECT_EQ(code_of(h.error_out_value), 56);
             EXPECT_EQ(text_of(source_of(h.error_out_value)), "host source");
             // Both records are released separately, so a shared handle would be released twice.
             EXPECT_NE(source_of(h.error_out_value), source_of(h.error_in_value)) << "the host's handle is never kept";
         }},
        {"any non-zero status byte is an error",
         [](Host& h) {
             // 0x80 goes in and 1 comes out: the status is reduced to true or false on the way,
             // not copied as a byte. The null source arrives as empty text.
             h.error_in_value = {0x80, 3, nullptr};
         },
         [](const Host& h) {
             EXPECT_EQ(probe_seen.error, error(3, ""));
             EXPECT_EQ(status_of(h.error_out_value), 1);
         }},
        {"null text is empty, not a default", [](Host& h) { h.text = nullptr; },
         [](const Host&) { EXPECT_EQ(probe_seen.text, ""); }},
        {"null record is all zeros", [](Host& h) { h.record = nullptr; },
         [](const Host&) {
             EXPECT_EQ(probe_seen.record.address, 0u);
             EXPECT_EQ(probe_seen.record.port, 0);
         }},
        {"null array with count 7 is empty",
         [](Host& h) {
             h.values = nullptr;
             h.values_count = 7;
         },
         [](const Host&) { EXPECT_TRUE(probe_seen.values.empty()); }},
        {"negative array count is empty", [](Host& h) { h.values_count = -1; },
         [](const Host&) { EXPECT_TRUE(probe_seen.values.empty()); }},
        {"an overstated array count reads no more than the operation uses",
         [](Host& h) { h.values_count = std::numeric_limits<std::int32_t>::max(); },
         [](const Host&) {
             // Only three elements exist behind the pointer, so a copy sized by the claimed count
             // would run far beyond value_data.
             EXPECT_EQ(probe_seen.values, (std::vector<std::int32_t>{4, 5, 6}));
         }},
        {"null numeric buffer with a count stores the number produced", [](Host& h) { h.numbers = nullptr; },
         [](const Host& h) {
             // With nowhere to store the numbers, the count reports how many there were.
             EXPECT_EQ(h.numbers_count_value, 3);
             EXPECT_EQ(h.number_buffer, (std::array<double, 4>{-1, -1, -1, -1}));
         }},
        {"numeric capacity 2 of 3", [](Host& h) { h.numbers_count_value = 2; },
         [](const Host& h) {
             // Two of three fit, so the count reports the number stored, 2, and not the number
             // produced.
             EXPECT_EQ(h.number_buffer, (std::array<double, 4>{1.5, 2.5, -1, -1}));
             EXPECT_EQ(h.numbers_count_value, 2);
         }},
        {"null count copies nothing", [](Host& h) { h.numbers_count = nullptr; },
         [](const Host& h) {
             // Without the count there is no capacity to go by, so even a valid buffer is left
             // alone.
             EXPECT_EQ(h.number_buffer, (std::array<double, 4>{-1, -1, -1, -1}));
         }},
        {"negative numeric capacity copies nothing", [](Host& h) { h.numbers_count_value = -5; },
         [](const Host& h) {
             EXPECT_EQ(h.number_buffer, (std::array<double, 4>{-1, -1, -1, -1}));
             // The count is still written: -5 is treated as room for nothing and comes back as 0.
             EXPECT_EQ(h.numbers_count_value, 0);
         }},
        {"text capacity 10 with 25 characters", [](Host& h) { h.message_capacity = 10; },
         [](const Host& h) { EXPECT_EQ(h.message_text(), std::string("abcdefghi\0", 10) + std::string(22, '#')); }},
        {"text capacity 0 leaves the buffer alone", [](Host& h) { h.message_capacity = 0; },
         [](const Host& h) { EXPECT_EQ(h.message_text(), std::string(32, '#')); }},
        {"negative text capacity leaves the buffer alone", [](Host& h) { h.message_capacity = -3; },
         [](const Host& h) { EXPECT_EQ(h.message_text(), std::string(32, '#')); }},
        {"text capacity 1 writes only the zero", [](Host& h) { h.message_capacity = 1; },
         [](const Host& h) { EXPECT_EQ(h.message_text(), std::string(1, '\0') + std::string(31, '#')); }},
        {"text that fits is whole and terminated", [](Host&) {},
         [](const Host& h) {
             // Compares 27 characters: 25 letters, the zero, and one '#' to show that writing
             // stopped there.
             EXPECT_EQ(h.message_text().substr(0, 27), std::string("abcdefghijklmnopqrstuvwxy\0#", 27));
         }},
        {"byte capacity 4 of 8", [](Host& h) { h.bytes_capacity = 4; },
         [](const Host& h) {
             EXPECT_EQ(h.byte_buffer, (std::array<std::uint8_t, 10>{1, 2, 3, 4, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
         }},
        {"byte capacity above 8 copies 8", [](Host&) {},
         [](const Host& h) {
             EXPECT_EQ(h.byte_buffer, (std::array<std::uint8_t, 10>{1, 2, 3, 4, 5, 6, 7, 8, 0xAA, 0xAA}));
         }},
        {"null outputs are skipped and the call still runs",
         [](Host& h) {
             // The numeric pair is left in place here because its null cases have entries of their
             // own.
             h.error_out = nullptr;
             h.record_out = nullptr;
             h.length = nullptr;
             h.fields = nullptr;
             h.bytes = nullptr;
             h.message = nullptr;
         },
         [](const Host&) { EXPECT_EQ(probe_seen.runs, 1); }},
        {"outputs are copied when the operation fails", [](Host& h) { h.text = "fail"; },
         [](const Host& h) {
             EXPECT_EQ(status_of(h.error_out_value), 1);
             EXPECT_EQ(code_of(h.error_out_value), 7);
             EXPECT_EQ(text_of(source_of(h.error_out_value)), "probe<ERR>\nfailed on purpose");
             // The count went in as 4, so 3 proves that a failed operation still has its outputs
             // copied.
             EXPECT_EQ(h.numbers_count_value, 3);
         }},
        {"a held source is resized in place",
         [](Host& h) {
             h.text = "fail";
             // One character is shorter than the failure text, so the held handle has to grow.
             h.error_out_value = {1, 1, host_text("x")};
             h.error_in = nullptr;
         },
         [](const Host& h) { EXPECT_EQ(text_of(source_of(h.error_out_value)), "probe<ERR>\nfailed on purpose"); }},
        {"a held source becomes empty on success",
         [](Host& h) {
             h.error_out_value = {1, 1, host_text("old failure")};
         },
         [](const Host& h) {
             EXPECT_EQ(status_of(h.error_out_value), 0);
             EXPECT_EQ(code_of(h.error_out_value), 0);
             // A handle the host already holds is emptied, not dropped. In the ordinary case,
             // where none was held, the source stays null.
             ASSERT_NE(source_of(h.error_out_value), nullptr);
             EXPECT_EQ(orvane_text_length(source_of(h.error_out_value)), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new frame for each case keeps the storage left by one call from influencing the next
        // case.
        CallFrame<ProbeStorage> frame(ready_library);
        // Must come before the call, since the runs check expects exactly 1 for this case alone.
        probe_seen = {};
        Host host;
        c.arrange(host);
        host.call(frame);
        c.check(host);
    }
}

TEST(CallFrame, HandlesInTheHostsRecordsAreReused)
{
    CallFrame<ProbeStorage> frame(ready_library);
    Host host;
    // Failing gives the error record a source; on success it would be null and comparing the two
    // calls would prove nothing.
    host.text = "fail";
    host.error_in = nullptr;
    host.call(frame);
    const OrvaneTextHandle source = source_of(host.error_out_value);
    const OrvaneTextArrayHandle fields = host.fields_value;
    // Taken before the second call so that the elements, and not just the array around them, are
    // shown to keep their handles.
    const OrvaneTextHandle first_field = orvane_text_array_at(fields, 0);
    host.call(frame);
    EXPECT_EQ(source_of(host.error_out_value), source);
    EXPECT_EQ(host.fields_value, fields);
    EXPECT_EQ(orvane_text_array_at(fields, 0), first_field);
}

// A call refused by a library that could not prepare itself reads nothing
// and writes only `error out`: a failure that cannot pass for a success.
TEST(CallFrame, ANotReadyLibraryWritesOnlyItsRefusalIntoErrorOut)
{
    Readiness broken(&prepare_fails, &tell_test);
    CallFrame<ProbeStorage> frame(broken);
    told.clear();
    probe_seen = {};
    Host host;
    const OrvaneTextHandle preset = host_text("preset");
    host.error_out_value = {0, 0, preset};
    host.call(frame);
    host.call(frame);
    EXPECT_EQ(probe_seen.runs, 0);
    EXPECT_EQ(status_of(host.error_out_value), 1);
    EXPECT_EQ(code_of(host.error_out_value), ORVANE_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(source_of(host.error_out_value), preset) << "the host's handle is resized in place";
    EXPECT_EQ(text_of(source_of(host.error_out_value)),
              "probe_export<ERR>\nthe library could not prepare itself: no network");
    EXPECT_EQ(host.numbers_count_value, 4);
    EXPECT_EQ(host.number_buffer, (std::array<double, 4>{-1, -1, -1, -1}));
    EXPECT_EQ(host.message_text(), std::string(32, '#'));
    EXPECT_EQ(host.fields_value, nullptr);
    ASSERT_EQ(told.size(), 1u) << "the user is told once";
    EXPECT_NE(told[0].find("no network"), std::string::npos);
    EXPECT_EQ(broken.failure(), "no network");

    host.error_out = nullptr; // no record to refuse into: the call still returns
    host.call(frame);
    EXPECT_EQ(probe_seen.runs, 0);
}

TEST(CallFrame, OverlappingCallsOfOneExportTakeTurns)
{
    CallFrame<ProbeStorage> frame(ready_library);
    most_probes_inside = 0;
    // Each call has its own Host and the threads share only the frame, so nothing in the test
    // itself makes them take turns.
    auto caller = [&] {
        for (int i = 0; i < 5; ++i) {
            Host host;
            host.text = "slow";
            host.call(frame);
        }
    };
    std::thread a(caller), b(caller);
    a.join();
    b.join();
    // Read after both joins. Starting from 0, a peak of 1 shows that probes ran and that no two of
    // the ten calls were inside together.
    EXPECT_EQ(most_probes_inside.load(), 1);
}

} // namespace
} // namespace orvane::testing

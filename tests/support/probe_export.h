// A test operation run through the real call frame, with one parameter of
// every kind an export can have. It is not exported: tests call it directly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "interface/boundary.h"
#include "interface/call_frame.h"

namespace orvane::testing {

#pragma pack(push, 1)
struct ProbeRecord {
    std::uint32_t address;
    std::uint16_t port;
};
#pragma pack(pop)

struct ProbeStorage {
    std::string text;
    ProbeRecord record;
    std::vector<std::int32_t> values;
    ErrorRecord error;
    std::vector<double> numbers;
    ProbeRecord record_out;
    std::uint8_t length;
    Bytes bytes;
    std::string message;
    std::vector<Bytes> fields;
};

// What the operation was given, and how often it ran.
struct ProbeSeen {
    std::string text;
    ProbeRecord record{};
    std::vector<std::int32_t> values;
    ErrorRecord error;
    int runs = 0;
};

inline ProbeSeen probe_seen;
inline std::atomic<int> probes_inside{0};
inline std::atomic<int> most_probes_inside{0};

// The most values the probe reads, whatever the count says.
inline constexpr std::size_t probe_values_used = 3;

// Produces 3 numbers, 8 bytes, a 25-character text and three raw 4-byte
// fields; "fail" makes it fail, "slow" makes it take a while.
inline void probe_operation(ProbeStorage& s)
{
    const int inside = ++probes_inside;
    int most = most_probes_inside.load();
    while (inside > most && !most_probes_inside.compare_exchange_weak(most, inside)) {}
    probe_seen.text = s.text;
    probe_seen.record = s.record;
    probe_seen.values = s.values;
    probe_seen.error = s.error;
    ++probe_seen.runs;
    s.numbers = {1.5, 2.5, 3.5};
    s.record_out = {s.record.address + 1, 5556};
    s.length = 8;
    s.bytes = {1, 2, 3, 4, 5, 6, 7, 8};
    s.message = "abcdefghijklmnopqrstuvwxy";
    s.fields.resize(3); // assigned in place, so that kept storage allocates nothing
    s.fields[0].assign({0, 0, 0, 5});
    s.fields[1].assign({0, 0, 0, 6});
    s.fields[2].assign({0xDE, 0xAD, 0xBE, 0xEF});
    run_step(s.error, "probe", [&] { return s.text == "fail" ? step_failed(7, "failed on purpose") : step_ok(); });
    if (s.text == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --probes_inside;
}

inline void probe_export(CallFrame<ProbeStorage>& frame, const char* text, const ProbeRecord* record,
                         const std::int32_t* values, std::int32_t values_count, double* numbers,
                         std::int32_t* numbers_count, ProbeRecord* record_out, std::uint8_t* length,
                         std::uint8_t* bytes, std::int32_t bytes_capacity, char* message, std::int32_t message_capacity,
                         OrvaneTextArrayHandle* fields, const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    frame.call(
        "probe_export", error_out,
        [&](ProbeStorage& s) {
            in::text(text, s.text);
            in::record(record, s.record);
            in::array(values, values_count, probe_values_used, s.values);
            in::error(error_in, s.error);
        },
        probe_operation,
        [&](const ProbeStorage& s) {
            out::numeric_array<double>(s.numbers, numbers, numbers_count);
            out::record(s.record_out, record_out);
            out::number(s.length, length);
            out::byte_array(s.bytes, bytes, bytes_capacity);
            out::text_buffer(s.message, message, message_capacity);
            out::text_array(s.fields, fields);
            out::error(s.error, error_out);
        });
}

inline bool prepare_ok(std::string&) noexcept
{
    return true;
}
inline bool prepare_fails(std::string& why) noexcept
{
    why = "no network";
    return false;
}
inline std::vector<std::string> told;
inline void tell_test(std::string_view message) noexcept
{
    told.emplace_back(message);
}

// A host-side text handle made the way the library makes them.
inline OrvaneTextHandle host_text(std::string_view text)
{
    return store_text(nullptr, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Packed fields read by value: a reference to one would be misaligned.
inline int status_of(const OrvaneErrorRecord& e)
{
    return e.status;
}
inline std::int32_t code_of(const OrvaneErrorRecord& e)
{
    return e.code;
}
inline OrvaneTextHandle source_of(const OrvaneErrorRecord& e)
{
    return e.source;
}

inline std::string text_of(OrvaneTextHandle handle)
{
    return {reinterpret_cast<const char*>(orvane_text_bytes(handle)),
            static_cast<std::size_t>(orvane_text_length(handle))};
}

} // namespace orvane::testing

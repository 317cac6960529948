// The copy rules of every kind of parameter that crosses the library boundary,
// written once and used by every export. Host memory is read only during the
// call and never kept; records are packed, so they are copied bytewise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error_record.h"
#include "orvane.h"

namespace orvane {

using Bytes = std::vector<std::uint8_t>;

static_assert(sizeof(OrvaneErrorRecord) == 1 + 4 + sizeof(void*), "error record is packed");
static_assert(sizeof(void*) != 4 || sizeof(OrvaneErrorRecord) == 9, "9-byte error record on 32-bit");
static_assert(sizeof(OrvaneSensorConnectionData) == 10, "10-byte sensor record on every target");

namespace in {

// C text: the bytes before the first zero; a null pointer gives the empty text.
void text(const char* host, std::string& into);

// Error record: a null pointer gives the no-error record. The characters of
// the host's source are copied; its handle is only read.
void error(const OrvaneErrorRecord* host, ErrorRecord& into);

// Packed record: a null pointer gives the all-zero record.
template <class Record> void record(const Record* host, Record& into) noexcept
{
    static_assert(std::is_trivially_copyable_v<Record>);
    if (host == nullptr)
        into = Record{};
    else
        std::memcpy(&into, host, sizeof into);
}

// Array with a count by value: a null pointer, or a count below zero, gives
// an empty array. At most `most` elements are read, the most the operation
// uses: a count that overstates the host's array must not read past it.
template <class Element>
void array(const Element* host, std::int32_t count, std::size_t most, std::vector<Element>& into)
{
    static_assert(std::is_trivially_copyable_v<Element>);
    if (host == nullptr || count <= 0) {
        into.clear();
        return;
    }
    into.resize(std::min(static_cast<std::size_t>(count), most));
    std::memcpy(into.data(), host, into.size() * sizeof(Element));
}

} // namespace in

namespace out {

// Error record: status, code, and the source by the text-handle rule.
void error(const ErrorRecord& error, OrvaneErrorRecord* host) noexcept;

// Packed record.
template <class Record> void record(const Record& value, Record* host) noexcept
{
    static_assert(std::is_trivially_copyable_v<Record>);
    if (host != nullptr) std::memcpy(host, &value, sizeof value);
}

// Number through a pointer.
template <class Number> void number(Number value, Number* host) noexcept
{
    if (host != nullptr) std::memcpy(host, &value, sizeof value);
}

// Numeric array with an in/out count: a null buffer leaves the buffer alone
// and reports how many were produced; otherwise min(produced, capacity) are
// copied (none without a count) and that number is reported.
template <class Element>
void numeric_array(std::span<const Element> produced, Element* buffer, std::int32_t* count) noexcept
{
    auto n = static_cast<std::int32_t>(produced.size());
    if (buffer != nullptr) {
        std::int32_t capacity = 0;
        if (count != nullptr) std::memcpy(&capacity, count, sizeof capacity);
        n = std::clamp(n, 0, std::max(capacity, 0));
        if (count == nullptr) n = 0;
        if (n > 0) std::memcpy(buffer, produced.data(), static_cast<std::size_t>(n) * sizeof(Element));
    }
    number(n, count);
}

// Byte array with a capacity by value: min(produced, capacity) bytes, no count.
void byte_array(std::span<const std::uint8_t> produced, std::uint8_t* buffer, std::int32_t capacity) noexcept;

// Text into a character buffer: cut to capacity - 1 characters and
// zero-terminated; a capacity of 0 or less writes nothing.
void text_buffer(std::string_view text, char* buffer, std::int32_t capacity) noexcept;

// Array of texts as an array handle of text handles; every element is a
// handle, an empty text one of count 0, and no elements an array of count 0.
void text_array(std::span<const Bytes> texts, OrvaneTextArrayHandle* host) noexcept;

} // namespace out

// What an empty text becomes where the host's handle is null: nothing (an
// error record's source: a record without error allocates nothing), or a
// handle of count 0 (an element of an array of texts, which the host reads
// as a handle whatever it holds).
enum class EmptyText { no_handle, handle };

// The text-handle rule: the handle to store for `text`. A non-null handle is
// one the library handed out before and is resized in place; a null one gets a
// new handle, except for an empty text under EmptyText::no_handle. When
// memory is short the text is lost, never the host's handle.
[[nodiscard]] OrvaneTextHandle store_text(OrvaneTextHandle handle, std::span<const std::uint8_t> text,
                                          EmptyText empty = EmptyText::no_handle) noexcept;

} // namespace orvane

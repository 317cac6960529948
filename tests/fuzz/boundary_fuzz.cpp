// The boundary's copy rules under any host values: texts, arrays, counts
// and capacities, and the handles the library keeps resizing, with the heap
// failing where the input says. A copy never writes past the capacity it
// was given (host buffers are heap blocks of exactly that size), a copy in
// never reads past the host's array, what comes back is what went out, and
// every block the library allocates stays reachable from a kept handle.
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "interface/boundary.h"
#include "platform/heap.h"
#include "test_heap.h"

namespace {

using orvane::Bytes;
using orvane::fuzz::Input;
namespace in = orvane::in;
namespace out = orvane::out;

// Host buffers are filled with this before each call, so a byte that no longer holds it shows that
// the library wrote there.
constexpr std::uint8_t guard = 0xA5;

// A host buffer of exactly `size` elements, or of one guard byte where the
// library must write nothing.
template <class T> struct HostBuffer {
    // The block holds at least one element even when none is asked for, so data() never returns
    // null and a call with no room is tested apart from a call with no buffer.
    // HostBuffer<double>(0) keeps size 0 but owns eight guard bytes.
    explicit HostBuffer(std::size_t elements)
        : size(elements), block(new std::uint8_t[std::max<std::size_t>(elements, 1) * sizeof(T)])
    {
        std::memset(block.get(), guard, std::max<std::size_t>(size, 1) * sizeof(T));
    }
    T* data() { return reinterpret_cast<T*>(block.get()); }
    [[nodiscard]] bool untouched() const
    {
        for (std::size_t i = 0; i < std::max<std::size_t>(size, 1) * sizeof(T); ++i)
            if (block[i] != guard) return false;
        return true;
    }
    std::size_t size;
    std::unique_ptr<std::uint8_t[]> block;
};

// The edges of a count or capacity around `data` elements, or any value.
std::int32_t count_near(Input& input, std::size_t data)
{
    // For 5 elements the edges are INT_MIN, -1, 0, 1, 4, 5, 6 and INT_MAX. Pick 8 draws from 0 to
    // 12 and pick 9 takes any 32-bit value. An exhausted input reads as zeros and so gives
    // INT_MIN.
    const auto d = static_cast<std::int32_t>(data);
    const std::int32_t edges[] = {INT_MIN, -1, 0, 1, d - 1, d, d + 1, INT_MAX};
    const std::size_t pick = input.below(10);
    if (pick < 8) return edges[pick];
    return pick == 8 ? static_cast<std::int32_t>(input.below(2 * data + 3)) : input.take<std::int32_t>();
}

std::string text_of(OrvaneTextHandle handle)
{
    // Built from pointer and length, so zero bytes inside the text survive the comparison.
    return {reinterpret_cast<const char*>(orvane_text_bytes(handle)),
            static_cast<std::size_t>(orvane_text_length(handle))};
}

std::span<const std::uint8_t> bytes_of(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

void release_text(OrvaneTextHandle handle)
{
    if (handle == nullptr) return;
    // The inner block goes first, because its address is read through the handle.
    orvane::platform::heap_release(*handle);
    orvane::platform::heap_release(handle);
}

// Holds what the library allocated across the steps of one input, so later calls get handles that
// earlier ones filled and must resize them. The destructor frees through the handles alone; a
// block they no longer lead to stays live and is caught by the count at the end of the run.
struct Kept {
    OrvaneTextHandle text = nullptr;
    OrvaneTextArrayHandle array = nullptr;
    OrvaneErrorRecord error{};

    ~Kept()
    {
        release_text(text);
        // The elements are released before the array, since their handles are read out of it.
        const std::int32_t n = orvane_text_array_length(array);
        for (std::int32_t i = 0; i < n; ++i)
            release_text(orvane_text_array_at(array, i));
        if (array != nullptr) {
            orvane::platform::heap_release(*array);
            orvane::platform::heap_release(array);
        }
        OrvaneTextHandle source;
        // The source handle is copied out of the record bytewise. A record that no call has filled
        // is still zeroed, which gives a null handle that release_text skips.
        std::memcpy(&source, &error.source, sizeof source);
        release_text(source);
    }
};

void text_buffer(Input& input)
{
    const std::string text = input.text(100);
    // The edges sit around the text plus its zero. For a 5-character text, capacity 5 cuts it to 4
    // characters, 6 just fits and 7 leaves one byte over.
    const std::int32_t capacity = count_near(input, text.size() + 1);
    // Past the text and its zero the library has nothing to write.
    HostBuffer<char> buffer(capacity <= 0 ? 0
                                          : std::min<std::size_t>(static_cast<std::size_t>(capacity), text.size() + 1));
    // The library is told the full capacity, perhaps INT_MAX, while the block ends right after the
    // text's zero, so padding the rest of the buffer would write outside the block.
    out::text_buffer(text, buffer.data(), capacity);
    if (capacity <= 0) {
        FUZZ_CHECK(buffer.untouched());
        return;
    }
    // Capacity is at least 1 here, so the subtraction cannot wrap. At capacity 1, n is 0 and only
    // the terminating zero is expected.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity) - 1);
    FUZZ_CHECK(std::memcmp(buffer.data(), text.data(), n) == 0 && buffer.data()[n] == '\0');
    out::text_buffer(text, nullptr, capacity);
}

void numeric_array(Input& input)
{
    std::vector<double> produced(input.below(9));
    for (auto& v : produced)
        v = static_cast<double>(input.take<std::int16_t>());
    const std::int32_t capacity = count_near(input, produced.size());
    const std::size_t room =
        capacity <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(capacity), produced.size());
    // Sized to the smaller of capacity and values produced. With 5 values, capacity 3 gives room
    // for 3 and INT_MAX gives room for 5.
    HostBuffer<double> buffer(room);
    const bool with_buffer = input.below(4) != 0;
    const bool with_count = input.below(4) != 0;
    std::int32_t count = capacity;
    // The count carries the capacity in and the result out: the number copied when there is a
    // buffer, or the full number produced when there is none. Five values with capacity 3 give 3
    // with a buffer and 5 without.
    out::numeric_array<double>(produced, with_buffer ? buffer.data() : nullptr, with_count ? &count : nullptr);
    // Without a count the library has no capacity to go by, so it must copy nothing even though a
    // buffer is there.
    const std::size_t copied = with_buffer && with_count ? room : 0;
    if (with_count) FUZZ_CHECK(count == static_cast<std::int32_t>(with_buffer ? copied : produced.size()));
    if (copied == 0) FUZZ_CHECK(buffer.untouched());
    for (std::size_t i = 0; i < copied; ++i)
        FUZZ_CHECK(buffer.data()[i] == produced[i]);
}

void byte_array(Input& input)
{
    const auto produced = input.bytes(input.below(12));
    const std::int32_t capacity = count_near(input, produced.size());
    const std::size_t room =
        capacity <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(capacity), produced.size());
    HostBuffer<std::uint8_t> buffer(room);
    out::byte_array(produced, buffer.data(), capacity);
    // A null buffer must be tolerated at any capacity, negative ones included; there is no result
    // to compare.
    out::byte_array(produced, nullptr, capacity);
    if (room == 0) FUZZ_CHECK(buffer.untouched());
    FUZZ_CHECK(std::memcmp(buffer.data(), produced.data(), room) == 0);
}

void array_in(Input& input)
{
    // The length can exceed the most the operation uses, so both limits get exercised. With most 4
    // and count 11, held is 4; a count of zero or less gives 0.
    const std::size_t most = input.below(17);
    const std::size_t length = input.below(20);
    const std::int32_t count = count_near(input, length);
    // The host's array holds what the count says, up to what the operation uses.
    const std::size_t held = count <= 0 ? 0 : std::min<std::size_t>(static_cast<std::size_t>(count), most);
    HostBuffer<std::int32_t> host(held);
    for (std::size_t i = 0; i < held; ++i)
        host.data()[i] = input.take<std::int32_t>();
    // Starts with old elements, so a call that should yield nothing must clear them rather than
    // just return.
    std::vector<std::int32_t> into{1, 2, 3};
    const bool null_host = input.below(5) == 0;
    in::array<std::int32_t>(null_host ? nullptr : host.data(), count, most, into);
    FUZZ_CHECK(into.size() == (null_host ? 0 : held));
    for (std::size_t i = 0; i < into.size(); ++i)
        FUZZ_CHECK(into[i] == host.data()[i]);
}

void text_in(Input& input)
{
    const std::string text = input.text(60);
    HostBuffer<char> host(text.size() + 1);
    std::memcpy(host.data(), text.c_str(), text.size() + 1);
    std::string into = "old";
    in::text(host.data(), into);
    // The input may hold zero bytes, and a host text ends at its first one: "ab", a zero, then
    // "cd" must come in as "ab".
    FUZZ_CHECK(into == std::string(text.c_str()));
    in::text(nullptr, into);
    FUZZ_CHECK(into.empty());
}

void stored_text(Input& input, Kept& kept)
{
    const std::string text = input.text(80);
    // The plan is set just before the store and stays in force until the main loop resets it to 0
    // for the next step.
    orvane::fuzz::plan_heap_failures(input.take<std::uint8_t>());
    const OrvaneTextHandle before = kept.text;
    kept.text = orvane::store_text(kept.text, bytes_of(text));
    // The host's handle is never lost or replaced.
    if (before != nullptr) FUZZ_CHECK(kept.text == before);
    // After a failed allocation the text must read as empty, not as the old text or part of the
    // new one.
    if (orvane::fuzz::heap_failures() == 0)
        FUZZ_CHECK(text_of(kept.text) == text);
    else
        FUZZ_CHECK(orvane_text_length(kept.text) == 0);
}

void text_array(Input& input, Kept& kept)
{
    std::vector<Bytes> texts(input.below(6));
    for (auto& t : texts) {
        const auto b = input.bytes(input.below(20));
        t.assign(b.begin(), b.end());
    }
    orvane::fuzz::plan_heap_failures(input.take<std::uint16_t>());
    if (input.below(8) == 0) {
        out::text_array(texts, nullptr);
        return;
    }
    // The same array handle is passed on each call, so the array grows, shrinks or empties from
    // whatever the previous step left in it.
    out::text_array(texts, &kept.array);
    const std::int32_t n = orvane_text_array_length(kept.array);
    FUZZ_CHECK(n >= 0 && static_cast<std::size_t>(n) <= texts.size());
    // After a failure only the range of the length is checked. The blocks must still be reachable,
    // which the live count at the end of the run proves.
    if (orvane::fuzz::heap_failures() != 0) return;
    // Every output is a handle: an empty array and an empty element too.
    FUZZ_CHECK(kept.array != nullptr);
    FUZZ_CHECK(static_cast<std::size_t>(n) == texts.size());
    for (std::int32_t i = 0; i < n; ++i) {
        const auto& t = texts[static_cast<std::size_t>(i)];
        FUZZ_CHECK(orvane_text_array_at(kept.array, i) != nullptr);
        FUZZ_CHECK(text_of(orvane_text_array_at(kept.array, i)) == std::string(t.begin(), t.end()));
    }
}

void error_round_trip(Input& input, Kept& kept)
{
    orvane::ErrorRecord sent;
    sent.status = input.below(2) == 1;
    sent.code = input.take<std::int32_t>();
    sent.source = input.text(70);
    orvane::fuzz::plan_heap_failures(input.take<std::uint8_t>());
    out::error(sent, &kept.error);
    out::error(sent, nullptr);
    // Each field starts with a value of its own, so one that in::error leaves unset is likely to
    // show.
    orvane::ErrorRecord back{true, 99, "old"};
    in::error(&kept.error, back);
    // Status and code must survive even when the heap fails. Only the source may be lost, and then
    // it must come back empty, never cut short.
    FUZZ_CHECK(back.status == sent.status && back.code == sent.code);
    FUZZ_CHECK(back.source == sent.source || (orvane::fuzz::heap_failures() != 0 && back.source.empty()));
    in::error(nullptr, back);
    FUZZ_CHECK(back == orvane::ErrorRecord{});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input input(data, size);
    const std::size_t live_before = orvane::fuzz::live_blocks();
    {
        // This inner scope makes the destructor release the kept handles before the live blocks
        // are counted.
        Kept kept;
        while (!input.empty()) {
            orvane::fuzz::plan_heap_failures(0);
            switch (input.take<std::uint8_t>() % 8) {
            case 0:
                text_buffer(input);
                break;
            case 1:
                numeric_array(input);
                break;
            case 2:
                byte_array(input);
                break;
            case 3:
                array_in(input);
                break;
            case 4:
                text_in(input);
                break;
            case 5:
                stored_text(input, kept);
                break;
            case 6:
                text_array(input, kept);
                break;
            default:
                error_round_trip(input, kept);
                break;
            }
        }
        // Failures are switched off before the kept handles are released at the end of this scope.
        orvane::fuzz::plan_heap_failures(0);
    }
    // Everything the library allocated was reachable from a kept handle.
    FUZZ_CHECK(orvane::fuzz::live_blocks() == live_before);
    return 0;
}

/*
 * Moves parameters between host memory and the library's own types, in both directions. The in
 * functions copy host data into storage the library owns, and the out functions copy results back,
 * cutting them to the host's capacity or growing its handles. Texts and text arrays share one
 * layout, a 32-bit count followed by the content, reached through a handle that points to the
 * block pointer. A handle the host already holds is reused, so its value stays valid while the
 * block behind it may move.
 */
#include "interface/boundary.h"

#include "platform/heap.h"

namespace orvane {
namespace {

constexpr std::size_t count_size = sizeof(std::int32_t);

std::int32_t load_count(const void* block) noexcept
{
    std::int32_t count = 0;
    // Copied bytewise, so the block needs no particular alignment and no typed access.
    std::memcpy(&count, block, sizeof count);
    return count;
}

void store_count(void* block, std::int32_t count) noexcept
{
    std::memcpy(block, &count, sizeof count);
}

// A handle variable holding a block of at least `size` bytes, or nullptr.
// A null handle gets a new one; an existing block grows only when too small.
template <class Handle> Handle reserve_block(Handle handle, std::size_t size) noexcept
{
    using Block = std::remove_pointer_t<std::remove_pointer_t<Handle>>;
    // Remembered so that a failure further down frees only a handle made in this call, never the
    // host's.
    const bool fresh = handle == nullptr;
    if (fresh) {
        handle = static_cast<Handle>(platform::heap_allocate(sizeof(Block*)));
        if (handle == nullptr) return nullptr;
        *handle = nullptr;
    }
    Block* block = *handle;
    // A block that is large enough is kept as it is, so blocks grow but never shrink.
    if (block == nullptr || platform::heap_block_size(block) < size) {
        void* grown = block == nullptr ? platform::heap_allocate(size) : platform::heap_resize(block, size);
        if (grown == nullptr) {
            if (fresh) platform::heap_release(handle);
            return nullptr;
        }
        *handle = static_cast<Block*>(grown);
    }
    return handle;
}

OrvaneTextHandle load_element(const OrvaneTextArray* block, std::size_t i) noexcept
{
    OrvaneTextHandle element = nullptr;
    // Elements follow the 4-byte count without padding: with 8-byte pointers element 2 starts at 4
    // + 2 * 8 = 20, which is not aligned for a pointer, hence the memcpy.
    std::memcpy(&element, reinterpret_cast<const std::uint8_t*>(block) + count_size + i * sizeof element,
                sizeof element);
    return element;
}

void store_element(OrvaneTextArray* block, std::size_t i, OrvaneTextHandle element) noexcept
{
    std::memcpy(reinterpret_cast<std::uint8_t*>(block) + count_size + i * sizeof element, &element, sizeof element);
}

void release_text(OrvaneTextHandle handle) noexcept
{
    if (handle == nullptr) return;
    // The block goes first, because its address can only be read through the handle.
    platform::heap_release(*handle);
    platform::heap_release(handle);
}

} // namespace

OrvaneTextHandle store_text(OrvaneTextHandle handle, std::span<const std::uint8_t> text, EmptyText empty) noexcept
{
    if (text.empty()) {
        if (handle != nullptr && *handle != nullptr) {
            // The block keeps its size for a later text; only the count drops to 0.
            store_count(*handle, 0);
            return handle;
        }
        if (empty == EmptyText::no_handle) return handle;
    }
    // "abc" needs 4 + 3 = 7 bytes. An empty text that must have a handle also gets here and needs
    // just the 4 count bytes.
    OrvaneTextHandle reserved = reserve_block(handle, count_size + text.size());
    if (reserved == nullptr) {
        // The old characters no longer match the new text, so the host sees an empty text instead
        // of a stale one.
        if (handle != nullptr && *handle != nullptr) store_count(*handle, 0);
        return handle;
    }
    store_count(*reserved, static_cast<std::int32_t>(text.size()));
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!text.empty()) std::memcpy(reinterpret_cast<std::uint8_t*>(*reserved) + count_size, text.data(), text.size());
    return reserved;
}

namespace in {

void text(const char* host, std::string& into)
{
    if (host == nullptr)
        into.clear();
    else
        into.assign(host);
}

void error(const OrvaneErrorRecord* host, ErrorRecord& into)
{
    if (host == nullptr) {
        into.status = false;
        into.code = 0;
        into.source.clear();
        return;
    }
    OrvaneErrorRecord record;
    std::memcpy(&record, host, sizeof record);
    into.status = record.status != 0;
    into.code = record.code;
    const std::int32_t length = orvane_text_length(record.source);
    if (length > 0)
        into.source.assign(reinterpret_cast<const char*>(orvane_text_bytes(record.source)),
                           static_cast<std::size_t>(length));
    else
        into.source.clear();
}

} // namespace in

namespace out {

void error(const ErrorRecord& error, OrvaneErrorRecord* host) noexcept
{
    if (host == nullptr) return;
    OrvaneErrorRecord record;
    // The host's record is read before it is written, because its source handle is the one to
    // reuse. The host must therefore pass in a source that is null or a handle from an earlier
    // call.
    std::memcpy(&record, host, sizeof record);
    record.status = error.status ? 1 : 0;
    record.code = error.code;
    const auto* chars = reinterpret_cast<const std::uint8_t*>(error.source.data());
    record.source = store_text(record.source, {chars, error.source.size()});
    std::memcpy(host, &record, sizeof record);
}

void byte_array(std::span<const std::uint8_t> produced, std::uint8_t* buffer, std::int32_t capacity) noexcept
{
    if (buffer == nullptr) return;
    // A negative capacity counts as 0; without that the cast would turn it into a huge size. With
    // 8 bytes produced and a capacity of 5, 5 are copied.
    const std::size_t n = std::min(produced.size(), static_cast<std::size_t>(std::max(capacity, 0)));
    if (n > 0) std::memcpy(buffer, produced.data(), n);
}

void text_buffer(std::string_view text, char* buffer, std::int32_t capacity) noexcept
{
    if (buffer == nullptr || capacity <= 0) return;
    // One place is kept for the zero: "hello" with capacity 4 becomes "hel" and the terminator.
    const std::size_t n = std::min(text.size(), static_cast<std::size_t>(capacity) - 1);
    if (n > 0) std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void text_array(std::span<const Bytes> texts, OrvaneTextArrayHandle* host) noexcept
{
    if (host == nullptr) return;
    OrvaneTextArrayHandle handle = nullptr;
    std::memcpy(&handle, host, sizeof handle);
    // A null handle, a null block or a negative count all mean that there are no old elements to
    // reuse or release.
    const std::size_t old_count =
        (handle != nullptr && *handle != nullptr) ? static_cast<std::size_t>(std::max(load_count(*handle), 0)) : 0;

    // Elements that no longer fit are released, or the host could never free them.
    for (std::size_t i = texts.size(); i < old_count; ++i)
        release_text(load_element(*handle, i));

    // An empty array is a handle too: count 0.
    OrvaneTextArrayHandle reserved = reserve_block(handle, count_size + texts.size() * sizeof(OrvaneTextHandle));
    if (reserved == nullptr) {
        // Elements past the new size are already released and those past the old size were never
        // written, so the smaller number covers just the valid ones. Growing from 3 to 5 texts
        // keeps 3.
        if (handle != nullptr && *handle != nullptr)
            store_count(*handle, static_cast<std::int32_t>(std::min(old_count, texts.size())));
        return;
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Slots past the old count hold uninitialised bytes and must not be read as handles.
        const OrvaneTextHandle kept = i < old_count ? load_element(*reserved, i) : nullptr;
        store_element(*reserved, i, store_text(kept, texts[i], EmptyText::handle));
    }
    store_count(*reserved, static_cast<std::int32_t>(texts.size()));
    // The host's variable changes only once the array is complete.
    std::memcpy(host, &reserved, sizeof reserved);
}

} // namespace out
} // namespace orvane

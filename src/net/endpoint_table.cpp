#include "net/endpoint_table.h"

#include <array>
#include <atomic>
#include <limits>
#include <new>

#include "platform/sync.h"
#include "platform/unload_registry.h"

namespace orvane::net {

// Locking: one mutex guards the whole table (every slot's id, endpoint, local
// address and in-flight count, and the ID counter) and is held only for
// bookkeeping, never across a wait or a socket call. A call in flight holds
// no lock while it works: its count keeps the slot's endpoint alive, because
// close waits (on call_left) for the count to reach zero before it closes
// the socket and frees the slot. `closing` is also read without the lock by
// the calls in flight, hence atomic; it is written under the lock.
struct Slot {
    ConnectionId id = 0; // 0: free
    os::Endpoint* endpoint = nullptr;
    Peer local;
    std::uint32_t in_flight = 0;
    std::atomic<bool> closing{false};
};

struct Table {
    platform::Mutex mutex;
    platform::Condition call_left;
    std::array<Slot, slot_count> slots{};
    ConnectionId last_issued = 0; // IDs count up from 1 and are never issued twice
};

namespace {

// Never destroyed: a call may still run while the process exits.
Table& table() noexcept
{
    alignas(Table) static unsigned char storage[sizeof(Table)];
    static Table* const instance = new (storage) Table;
    return *instance;
}

// The open slot that `id` names, or nullptr; under the table's lock.
Slot* find(Table& t, ConnectionId id) noexcept
{
    if (id == 0) return nullptr;
    Slot& slot = t.slots[id % slot_count];
    if (slot.id != id || slot.closing.load(std::memory_order_relaxed)) return nullptr;
    return &slot;
}

void release_all_at_unload() noexcept;

} // namespace

InFlight::InFlight(ConnectionId id) noexcept : table_(table())
{
    const std::lock_guard<platform::Mutex> hold(table_.mutex);
    slot_ = find(table_, id);
    if (slot_ == nullptr) return;
    ++slot_->in_flight;
    endpoint_ = slot_->endpoint;
}

InFlight::~InFlight()
{
    if (slot_ == nullptr) return;
    const std::lock_guard<platform::Mutex> hold(table_.mutex);
    if (--slot_->in_flight == 0 && slot_->closing.load(std::memory_order_relaxed)) table_.call_left.notify_all();
}

bool InFlight::closing() const noexcept
{
    return slot_->closing.load(std::memory_order_acquire);
}

void register_unload_release() noexcept
{
    static platform::Once once;
    platform::call_once(once, []() noexcept { platform::at_unload(&release_all_at_unload); });
}

namespace {

// Closes what the host left open. A call still in flight is only woken: its
// endpoint stays in the table, closing, and is never reused.
void release_all_at_unload() noexcept
{
    Table& t = table();
    const std::lock_guard<platform::Mutex> hold(t.mutex);
    for (Slot& slot : t.slots) {
        if (slot.id == 0 || slot.closing.load(std::memory_order_relaxed)) continue;
        slot.closing.store(true, std::memory_order_release);
        os::cancel(*slot.endpoint);
        if (slot.in_flight != 0) continue;
        (void)os::destroy(slot.endpoint);
        slot.endpoint = nullptr;
        slot.id = 0;
        slot.local = {};
        slot.closing.store(false, std::memory_order_relaxed);
    }
}

} // namespace

Issued issue_id(os::Endpoint* endpoint, Peer bound, ConnectionId& id) noexcept
{
    Table& t = table();
    const std::lock_guard<platform::Mutex> hold(t.mutex);
    for (std::size_t tries = 0; tries < slot_count; ++tries) {
        if (t.last_issued == std::numeric_limits<ConnectionId>::max()) return Issued::ids_exhausted;
        const ConnectionId candidate = ++t.last_issued;
        Slot& slot = t.slots[candidate % slot_count];
        if (slot.id != 0) continue;
        slot.id = candidate;
        slot.endpoint = endpoint;
        slot.local = bound;
        id = candidate;
        return Issued::issued;
    }
    return Issued::table_full;
}

bool retire(ConnectionId id, int& destroy_error) noexcept
{
    Table& t = table();
    std::unique_lock<platform::Mutex> hold(t.mutex);
    Slot* const slot = find(t, id);
    if (slot == nullptr) return false;
    // From here on no call can enter; those in flight are woken and leave.
    slot->closing.store(true, std::memory_order_release);
    os::cancel(*slot->endpoint);
    t.call_left.wait(hold, [slot] { return slot->in_flight == 0; });
    os::Endpoint* const endpoint = slot->endpoint;
    hold.unlock();
    destroy_error = os::destroy(endpoint);
    hold.lock();
    slot->endpoint = nullptr;
    slot->id = 0;
    slot->local = {};
    slot->closing.store(false, std::memory_order_relaxed);
    return true;
}

Peer local_of(ConnectionId id) noexcept
{
    Table& t = table();
    const std::lock_guard<platform::Mutex> hold(t.mutex);
    const Slot* const slot = find(t, id);
    return slot == nullptr ? Peer{} : slot->local;
}

std::uint32_t in_flight_on(ConnectionId id) noexcept
{
    Table& t = table();
    const std::lock_guard<platform::Mutex> hold(t.mutex);
    const Slot* const slot = find(t, id);
    return slot == nullptr ? 0 : slot->in_flight;
}

} // namespace orvane::net

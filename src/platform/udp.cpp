#include "platform/udp.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>

#include "platform/module.h"
#include "platform/udp_system.h"

namespace orvane::platform::udp {

MessageText& MessageText::add(std::string_view text) noexcept
{
    const std::size_t room = sizeof(text_) - size_;
    const std::size_t count = std::min(room, text.size());
    std::copy_n(text.data(), count, text_ + size_);
    size_ += count;
    return *this;
}

MessageText& MessageText::add_number(std::uint64_t number) noexcept
{
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number != 0);
    std::reverse(digits, digits + count);
    return add({digits, count});
}

MessageText& MessageText::add_address(Address address) noexcept
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        add_number((address >> shift) & 0xFFu);
        if (shift != 0) add(".");
    }
    return *this;
}

MessageText& MessageText::add_peer(Peer peer) noexcept
{
    return add_address(peer.address).add(":").add_number(peer.port);
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Locking: one mutex guards the whole table (every slot's id, endpoint, local
// address and in-flight count, and the ID counter) and is held only for
// bookkeeping, never across a wait or a socket call. A call in flight holds
// no lock while it works: its count keeps the slot's endpoint alive, because
// close waits (on call_left) for the count to reach zero before it closes
// the socket and frees the slot. `closing` is also read without the lock by
// the calls in flight, hence atomic; it is written under the lock.
constexpr std::size_t slot_count = 64;

struct Slot {
    ConnectionId id = 0; // 0: free
    os::Endpoint* endpoint = nullptr;
    Peer local;
    std::uint32_t in_flight = 0;
    std::atomic<bool> closing{false};
};

struct Table {
    std::mutex mutex;
    std::condition_variable call_left;
    std::array<Slot, slot_count> slots{};
    ConnectionId last_issued = 0; // IDs count up from 1 and are never issued twice
};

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

// A call in flight on one endpoint: while it lives, the endpoint stays open.
class InFlight {
public:
    explicit InFlight(ConnectionId id) noexcept : table_(table())
    {
        const std::lock_guard<std::mutex> hold(table_.mutex);
        slot_ = find(table_, id);
        if (slot_ == nullptr) return;
        ++slot_->in_flight;
        endpoint_ = slot_->endpoint;
    }
    ~InFlight()
    {
        if (slot_ == nullptr) return;
        const std::lock_guard<std::mutex> hold(table_.mutex);
        if (--slot_->in_flight == 0 && slot_->closing.load(std::memory_order_relaxed)) table_.call_left.notify_all();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    [[nodiscard]] bool found() const noexcept { return slot_ != nullptr; }
    [[nodiscard]] os::Endpoint& endpoint() const noexcept { return *endpoint_; }
    [[nodiscard]] bool closing() const noexcept { return slot_->closing.load(std::memory_order_acquire); }

private:
    Table& table_;
    Slot* slot_ = nullptr;
    os::Endpoint* endpoint_ = nullptr;
};

Clock::time_point deadline_after(milliseconds limit) noexcept
{
    return Clock::now() + std::max(limit, milliseconds(0));
}

StepResult failed(std::int32_t code, const MessageText& message) noexcept
{
    return step_failed(code, message.view());
}

StepResult unknown_id(MessageText& message, std::string_view step, ConnectionId id) noexcept
{
    message.add(step).add(": connection ID ").add_number(id).add(" names no open endpoint");
    return failed(code::invalid_argument, message);
}

StepResult closed_while_waiting(MessageText& message, std::string_view step, ConnectionId id) noexcept
{
    message.add(step).add(": connection ID ").add_number(id).add(" was closed during the call");
    return failed(code::connection_closed, message);
}

StepResult system_failure(MessageText& message, os::Action action, int error) noexcept
{
    os::add_error_text(message, error);
    return failed(os::code_of(action, error), message);
}

StepResult time_limit(MessageText& message, milliseconds limit) noexcept
{
    message.add(" within ").add_number(static_cast<std::uint64_t>(std::max<milliseconds::rep>(limit.count(), 0)));
    message.add(" ms");
    return failed(code::timed_out, message);
}

// The step's failure into the record; a record that cannot take the text
// keeps the code with an empty source.
template <class Step> void network_step(ErrorRecord& error, std::string_view routine, Step&& step) noexcept
{
    try {
        run_step(error, routine, step);
    } catch (...) {
        error.source.clear();
    }
}

template <class Step> void release_step(ErrorRecord& error, std::string_view routine, Step&& step) noexcept
{
    const bool had_error = error.status;
    try {
        run_always(error, routine, step);
    } catch (...) {
        if (!had_error) error.source.clear();
    }
}

void release_all_at_unload() noexcept;

void register_unload_release() noexcept
{
    static std::once_flag once;
    std::call_once(once, [] { at_unload(&release_all_at_unload); });
}

// Closes what the host left open. A call still in flight is only woken: its
// endpoint stays in the table, closing, and is never reused.
void release_all_at_unload() noexcept
{
    Table& t = table();
    const std::lock_guard<std::mutex> hold(t.mutex);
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

// With `route_to_device`, `local.address` is the device's, and the endpoint
// binds to the local address that routes to it.
StepResult open_endpoint(Peer local, bool route_to_device, ConnectionId& id, MessageText& message) noexcept
{
    message.add("UDP Open: ");
    if (!os::start(message)) return failed(code::system_error, message);
    register_unload_release();

    if (route_to_device) local.address = os::route_source(local.address);
    os::Endpoint* endpoint = nullptr;
    Peer bound;
    if (const std::int32_t result = os::create(local, endpoint, bound, message); result != 0)
        return failed(result, message);

    bool ids_left = true;
    {
        Table& t = table();
        const std::lock_guard<std::mutex> hold(t.mutex);
        for (std::size_t tries = 0; tries < slot_count; ++tries) {
            ids_left = t.last_issued != std::numeric_limits<ConnectionId>::max();
            if (!ids_left) break;
            const ConnectionId candidate = ++t.last_issued;
            Slot& slot = t.slots[candidate % slot_count];
            if (slot.id != 0) continue;
            slot.id = candidate;
            slot.endpoint = endpoint;
            slot.local = bound;
            id = candidate;
            return step_ok();
        }
    }
    (void)os::destroy(endpoint);
    if (!ids_left) {
        message.add("every connection ID has been issued");
        return failed(code::system_error, message);
    }
    message.add("all ").add_number(slot_count).add(" endpoints are open");
    return failed(code::out_of_memory, message);
}

StepResult send_datagram(ConnectionId id, Peer to, std::span<const std::uint8_t> datagram, milliseconds limit,
                         MessageText& message) noexcept
{
    constexpr std::string_view step = "UDP Write";
    const Clock::time_point deadline = deadline_after(limit);
    const InFlight call(id);
    if (!call.found()) return unknown_id(message, step, id);
    // An IP text that does not resolve leaves address 0, and that must not
    // reach this host.
    if (to.address == 0) {
        message.add(step).add(": the device address is unset (0.0.0.0)");
        return failed(code::invalid_argument, message);
    }
    for (;;) {
        if (call.closing()) return closed_while_waiting(message, step, id);
        const os::Sent sent = os::try_send(call.endpoint(), to, datagram);
        if (sent.io == os::Io::done) return step_ok();
        if (sent.io != os::Io::would_block) {
            message.add(step).add(": sending to ").add_peer(to).add(" failed: ");
            return system_failure(message, os::Action::send, sent.error);
        }
        const Clock::duration remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) {
            message.add(step).add(": could not send to ").add_peer(to);
            return time_limit(message, limit);
        }
        const os::Waited waited = os::wait(call.endpoint(), os::Direction::writable, remaining);
        if (waited.wake == os::Wake::cancelled) return closed_while_waiting(message, step, id);
        if (waited.wake == os::Wake::failed) {
            message.add(step).add(": waiting to send failed: ");
            return system_failure(message, os::Action::wait, waited.error);
        }
    }
}

// A datagram longer than the buffer is an error: the operations size their
// buffers for the longest datagram they accept, so a longer one is not one
// of theirs, and its cut-off bytes must not pass for a whole reply.
StepResult receive_datagram(ConnectionId id, Address accept_from, std::span<std::uint8_t> buffer, milliseconds limit,
                            std::size_t& size, MessageText& message) noexcept
{
    constexpr std::string_view step = "UDP Read";
    const Clock::time_point deadline = deadline_after(limit);
    const InFlight call(id);
    if (!call.found()) return unknown_id(message, step, id);
    for (;;) {
        if (call.closing()) return closed_while_waiting(message, step, id);
        const os::Received got = os::try_receive(call.endpoint(), buffer);
        if (got.io == os::Io::done && got.sender.address == accept_from) {
            if (got.truncated) {
                message.add(step).add(": a datagram from ").add_peer(got.sender).add(" is longer than the ");
                message.add_number(buffer.size()).add(" bytes accepted");
                return failed(code::datagram_too_large, message);
            }
            size = got.size;
            return step_ok();
        }
        if (got.io == os::Io::failed) {
            message.add(step).add(": receiving failed: ");
            return system_failure(message, os::Action::receive, got.error);
        }
        // Dropped (another sender, or a reset) or nothing there: the same
        // deadline holds, so a flood of foreign datagrams cannot stretch the read.
        const Clock::duration remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero()) {
            message.add(step).add(": no datagram from ").add_address(accept_from);
            return time_limit(message, limit);
        }
        if (got.io != os::Io::would_block) continue;
        const os::Waited waited = os::wait(call.endpoint(), os::Direction::readable, remaining);
        if (waited.wake == os::Wake::cancelled) return closed_while_waiting(message, step, id);
        if (waited.wake == os::Wake::failed) {
            message.add(step).add(": waiting for a datagram failed: ");
            return system_failure(message, os::Action::wait, waited.error);
        }
    }
}

StepResult close_endpoint(ConnectionId id, MessageText& message) noexcept
{
    constexpr std::string_view step = "UDP Close";
    Table& t = table();
    std::unique_lock<std::mutex> hold(t.mutex);
    Slot* const slot = find(t, id);
    if (slot == nullptr) return unknown_id(message, step, id);
    // From here on no call can enter; those in flight are woken and leave.
    slot->closing.store(true, std::memory_order_release);
    os::cancel(*slot->endpoint);
    t.call_left.wait(hold, [slot] { return slot->in_flight == 0; });
    os::Endpoint* const endpoint = slot->endpoint;
    hold.unlock();
    const int error = os::destroy(endpoint);
    hold.lock();
    slot->endpoint = nullptr;
    slot->id = 0;
    slot->local = {};
    slot->closing.store(false, std::memory_order_relaxed);
    hold.unlock();
    if (error == 0) return step_ok();
    message.add(step).add(": closing the socket failed: ");
    return system_failure(message, os::Action::close, error);
}

// A strict dotted quad: four decimal numbers up to 255, nothing else.
bool parse_dotted(std::string_view text, Address& address) noexcept
{
    Address value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part != 0) {
            if (text.empty() || text.front() != '.') return false;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned number = 0;
        while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
            number = number * 10 + static_cast<unsigned>(text[digits++] - '0');
        // No leading zeros: some systems read them as octal.
        if (digits == 0 || digits > 3 || number > 255 || (digits > 1 && text.front() == '0')) return false;
        text.remove_prefix(digits);
        value = (value << 8) | number;
    }
    if (!text.empty()) return false;
    address = value;
    return true;
}

bool ends_with_label(std::string_view name, std::string_view label) noexcept
{
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.size() < label.size()) return false;
    const std::string_view tail = name.substr(name.size() - label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        const char c = tail[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != label[i]) return false;
    }
    return name.size() == label.size() || name[name.size() - label.size() - 1] == '.';
}

} // namespace

Address resolve(std::string_view text) noexcept
{
    Address address = 0;
    if (parse_dotted(text, address)) return address;
    // Digits and dots that make no dotted quad are no host name either; the
    // systems' own readings of them ("1.2.3") differ.
    if (text.find_first_not_of("0123456789.") == std::string_view::npos) return 0;
    // Longer than a host name can be, or not a C text.
    constexpr std::size_t longest_name = 253;
    if (text.empty() || text.size() > longest_name + 1 || text.find('\0') != std::string_view::npos) return 0;
    // Names under "invalid" never exist; asking would only wait on the name
    // servers, which may be out of reach.
    if (ends_with_label(text, "invalid")) return 0;
    MessageText why;
    if (!os::start(why)) return 0;
    char name[longest_name + 2];
    std::copy(text.begin(), text.end(), name);
    name[text.size()] = '\0';
    return os::look_up(name);
}

ConnectionId open(ErrorRecord& error, std::string_view routine, Address device, std::uint16_t local_port,
                  std::string_view /*service*/, milliseconds /*limit*/) noexcept
{
    // Nothing looks the service name up, and opening never blocks.
    ConnectionId id = 0;
    MessageText message;
    network_step(error, routine, [&] { return open_endpoint({device, local_port}, true, id, message); });
    return id;
}

ConnectionId open_at(ErrorRecord& error, std::string_view routine, Peer local) noexcept
{
    ConnectionId id = 0;
    MessageText message;
    network_step(error, routine, [&] { return open_endpoint(local, false, id, message); });
    return id;
}

void write(ErrorRecord& error, std::string_view routine, ConnectionId id, Peer to,
           std::span<const std::uint8_t> datagram, milliseconds limit) noexcept
{
    MessageText message;
    network_step(error, routine, [&] { return send_datagram(id, to, datagram, limit, message); });
}

std::size_t read(ErrorRecord& error, std::string_view routine, ConnectionId id, Address accept_from,
                 std::span<std::uint8_t> buffer, milliseconds limit) noexcept
{
    std::size_t size = 0;
    MessageText message;
    network_step(error, routine, [&] { return receive_datagram(id, accept_from, buffer, limit, size, message); });
    return size;
}

void close(ErrorRecord& error, std::string_view routine, ConnectionId id) noexcept
{
    MessageText message;
    release_step(error, routine, [&] { return close_endpoint(id, message); });
}

Peer local_peer(ConnectionId id) noexcept
{
    Table& t = table();
    const std::lock_guard<std::mutex> hold(t.mutex);
    const Slot* const slot = find(t, id);
    return slot == nullptr ? Peer{} : slot->local;
}

} // namespace orvane::platform::udp

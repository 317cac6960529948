#include "bus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "hub_link.h"

namespace ntcansim {
namespace {
// A net number travels to the hub as one byte, so 255 is the highest that survives the cast.
constexpr std::int32_t max_net = 255;
// Standard CAN identifiers have 11 bits, 0 to 2047. The count must equal the size of
// Channel::enabled, whose test and set throw beyond it.
constexpr std::int32_t identifier_count = 2048;
// A read or a write of a shared net looks again this often while it waits,
// so that a channel closed meanwhile ends it soon.
constexpr auto shared_wait_slice = std::chrono::milliseconds(2);
// Longest a write waits for the hub to carry its frames.
constexpr auto carry_limit = std::chrono::milliseconds(1000);

bool standard_identifier(std::int32_t identifier)
{
    return identifier >= 0 && identifier < identifier_count;
}

// The enumerators must stay in the order of function_names, because this index picks the name, the
// call counter and the failure key.
std::size_t index_of(Function function)
{
    return static_cast<std::size_t>(function);
}

// Anything but exactly "local", an unset variable included, selects the shared bus.
Bus::Mode mode_from_environment()
{
    const char* mode = std::getenv("NTCANSIM_BUS");
    return mode != nullptr && std::string_view(mode) == "local" ? Bus::Mode::local : Bus::Mode::shared;
}

// Packs a frame for the hub. The tag and number come back with it, which is how pump recognises
// the sender and how write learns that its frames were carried.
hub::Carried carried(std::int32_t net, std::uint32_t baud, const Frame& frame, std::uint32_t tag, std::uint32_t number)
{
    hub::Carried c;
    c.net = static_cast<std::uint8_t>(net);
    c.baud = baud;
    c.tag = tag;
    c.number = number;
    std::memcpy(c.record.data(), &frame, sizeof frame);
    return c;
}
} // namespace

Bus& Bus::instance()
{
    // Built on the first call, so the environment is read once; a later change of mode goes
    // through use.
    static Bus bus(mode_from_environment());
    return bus;
}

Bus::Bus(Mode mode) : mode_(mode) {}

Bus::~Bus() = default;

// Must run exactly once per interface call and before the arguments are checked, so that rejected
// calls are counted too. With fail("canRead", 3, r), the third canRead since the last reset
// returns r and the entry is then erased, so the fourth runs normally. An injected result of 0 has
// no effect, since callers take 0 as no failure.
std::uint32_t Bus::injected(Function function)
{
    const std::int32_t number = ++calls_[index_of(function)];
    const auto it = failures_.find({index_of(function), number});
    if (it == failures_.end()) return 0;
    const std::uint32_t result = it->second;
    failures_.erase(it);
    return result;
}

NtcanSimCall Bus::begin(Function function, std::initializer_list<std::int32_t> arguments) const
{
    // The zeroed record supplies the terminator that the copy of the name below leaves out; finish
    // reads the name as a C string.
    NtcanSimCall call{};
    const std::string_view name = function_names[index_of(function)];
    std::copy(name.begin(), name.end(), call.function);
    call.argument_count = static_cast<std::int32_t>(arguments.size());
    std::copy(arguments.begin(), arguments.end(), call.arguments);
    return call;
}

// The single way out of an interface call: it sets the result, journals the call and hands the
// result back, so callers return its value directly. The caller must hold the mutex.
std::uint32_t Bus::finish(NtcanSimCall& call, std::uint32_t result)
{
    call.result = result;
    journal_.push_back(call);
    // A polling reader would flood the file with empty reads. The journal in memory still keeps
    // them.
    if (journal_file_ != nullptr && !(std::string_view(call.function) == "canRead" && call.count_out == 0)) {
        // The first argument of canOpen is the net, not a handle, so its line shows the handle
        // given out, or 0 if the open failed.
        std::fprintf(journal_file_, "%s handle=%d result=0x%08X", call.function,
                     static_cast<int>(call.argument_count > 0 && std::string_view(call.function) != "canOpen"
                                          ? call.arguments[0]
                                          : call.handle),
                     static_cast<unsigned>(result));
        const bool frame =
            std::string_view(call.function) == "canWrite" || std::string_view(call.function) == "canRead";
        if (frame && call.count_out > 0) {
            Frame f{};
            std::memcpy(&f, call.message, sizeof f);
            std::fprintf(journal_file_, " id=%03X len=%u data=", static_cast<unsigned>(f.id),
                         static_cast<unsigned>(f.len));
            // The length byte comes from the caller and may exceed 8, while the record holds only
            // 8 data bytes.
            for (std::size_t i = 0; i < std::min<std::size_t>(f.len, 8); ++i)
                std::fprintf(journal_file_, "%02X", static_cast<unsigned>(f.data[i]));
        }
        std::fprintf(journal_file_, "\n");
        std::fflush(journal_file_);
    }
    return result;
}

void Bus::journal_to_file(const char* file)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    // The first file that opens stays in use and later names are ignored; after a failed open the
    // next call tries again.
    if (journal_file_ == nullptr) journal_file_ = std::fopen(file, "ab");
}

// The pointer holds only while the mutex is held and the channel stays open, so look it up again
// after step.
Bus::Channel* Bus::find(std::int32_t handle)
{
    const auto it = channels_.find(handle);
    return it == channels_.end() ? nullptr : &it->second;
}

// The first net is joined by the connection itself, later ones by a join message. A sequence
// number of 0 means that the hub's numbering of the net is not known yet; try_emplace leaves the
// number of a net already joined untouched.
bool Bus::member_of(std::int32_t net)
{
    if (mode_ == Mode::local) return false;
    if (link_ != nullptr) {
        if (!next_seq_.contains(net)) link_->join(static_cast<std::uint8_t>(net));
        next_seq_.try_emplace(net, 0);
        return true;
    }
    std::string why;
    link_ = HubLink::connect(hub_port(), static_cast<std::uint8_t>(net), why);
    if (link_ == nullptr) {
        std::cerr << "ntcansim: " << why << "; this program's CAN nets are its own\n";
        // Switching the mode makes the fallback last: later opens neither try the hub again nor
        // repeat the message, until use selects the shared mode anew.
        mode_ = Mode::local;
        return false;
    }
    next_seq_.try_emplace(net, 0);
    return true;
}

// Call this after the channel or node has been removed, since it searches what remains on the net.
// Staying a member would keep frames coming that nobody here takes.
void Bus::leave_if_unused(std::int32_t net)
{
    if (link_ == nullptr || !next_seq_.contains(net)) return;
    const bool channel =
        std::any_of(channels_.begin(), channels_.end(), [&](const auto& entry) { return entry.second.net == net; });
    const bool node = std::any_of(nodes_.begin(), nodes_.end(), [&](const Attached& a) { return a.net == net; });
    if (channel || node) return;
    link_->leave(static_cast<std::uint8_t>(net));
    next_seq_.erase(net);
}

std::uint32_t Bus::open(std::int32_t net, std::uint32_t flags, std::int32_t tx_queue_size, std::int32_t rx_queue_size,
                        std::int32_t tx_timeout, std::int32_t rx_timeout, std::int32_t* handle)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    NtcanSimCall call = begin(Function::canOpen, {net, static_cast<std::int32_t>(flags), tx_queue_size, rx_queue_size,
                                                  tx_timeout, rx_timeout});
    // An injected failure comes first, so it wins over any argument error and leaves no channel
    // behind.
    if (const std::uint32_t failure = injected(Function::canOpen)) return finish(call, failure);
    if (net < 0 || net > max_net) return finish(call, NTCANSIM_INVALID_NET);
    if (handle == nullptr || rx_queue_size < 1 || rx_timeout < 0) return finish(call, NTCANSIM_INVALID_PARAMETER);
    // The result can be ignored: if the hub cannot be reached, the bus is already local and the
    // channel works there.
    member_of(net);
    Channel channel;
    channel.net = net;
    channel.rx_capacity = static_cast<std::size_t>(rx_queue_size);
    channel.rx_timeout = std::chrono::milliseconds(rx_timeout);
    channel.tx_timeout = std::chrono::milliseconds(std::max(tx_timeout, 0));
    // Handles start at 1, which leaves 0 free to mean a sender that is no channel of this program.
    call.handle = next_handle_++;
    channels_.emplace(call.handle, std::move(channel));
    *handle = call.handle;
    return finish(call, 0);
}

std::uint32_t Bus::set_baudrate(std::int32_t handle, std::uint32_t code)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    NtcanSimCall call = begin(Function::canSetBaudrate, {handle, static_cast<std::int32_t>(code)});
    if (const std::uint32_t failure = injected(Function::canSetBaudrate)) return finish(call, failure);
    Channel* channel = find(handle);
    if (channel == nullptr) return finish(call, NTCANSIM_INVALID_HANDLE);
    // The code is not checked and does not keep channels apart: spread delivers whatever the rate
    // and only passes the code on to the nodes.
    channel->baud_rate_code = code;
    return finish(call, 0);
}

std::uint32_t Bus::change_identifier(Function function, std::int32_t handle, std::int32_t identifier, bool enable)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    NtcanSimCall call = begin(function, {handle, identifier});
    if (const std::uint32_t failure = injected(function)) return finish(call, failure);
    Channel* channel = find(handle);
    if (channel == nullptr) return finish(call, NTCANSIM_INVALID_HANDLE);
    if (!standard_identifier(identifier)) return finish(call, NTCANSIM_INVALID_PARAMETER);
    // Adding or removing an identifier twice is harmless. Frames already queued stay readable
    // after their identifier is deleted.
    channel->enabled.set(static_cast<std::size_t>(identifier), enable);
    return finish(call, 0);
}

std::uint32_t Bus::id_add(std::int32_t handle, std::int32_t identifier)
{
    return change_identifier(Function::canIdAdd, handle, identifier, true);
}

std::uint32_t Bus::id_delete(std::int32_t handle, std::int32_t identifier)
{
    return change_identifier(Function::canIdDelete, handle, identifier, false);
}

std::int32_t Bus::spread(std::int32_t net, std::uint32_t baud, const Frame& frame, std::uint32_t sender,
                         Clock::time_point now)
{
    std::int32_t reached = 0;
    // Identifiers outside 0 to 2047 reach no channel, but the nodes below still see them.
    if (standard_identifier(frame.id))
        for (auto& [handle, channel] : channels_) {
            if (static_cast<std::uint32_t>(handle) == sender || channel.net != net) continue;
            if (!channel.enabled.test(static_cast<std::size_t>(frame.id))) continue;
            // Counted before the capacity check, so a frame lost on a full queue still counts as
            // having reached the channel.
            ++reached;
            if (channel.received.size() >= channel.rx_capacity) {
                ++channel.lost;
                continue;
            }
            Frame queued = frame;
            // The sender's value must not leak through: read fills in the receiving channel's own
            // loss count.
            queued.msg_lost = 0;
            queued.reserved = 0;
            channel.received.push_back(queued);
        }
    bool answered = false;
    for (const Attached& a : nodes_) {
        if (a.net != net || a.tag == sender) continue;
        if (auto answer = a.node->frame_seen(frame, baud, now)) {
            // The answer is only stored here and goes out through release_due, under the node's
            // own tag so that the node does not see it itself.
            scheduled_.emplace(answer->due, Scheduled{net, a.tag, *answer});
            answered = true;
        }
    }
    if (reached > 0 || answered) arrived_.notify_all();
    return reached;
}

std::int32_t Bus::carry(std::int32_t net, std::uint32_t baud, const Frame& frame, std::uint32_t sender,
                        std::uint32_t number, Clock::time_point now)
{
    // A net that this program has not joined is served here even in shared mode, as when put names
    // a net with no channel or node.
    if (mode_ == Mode::local || link_ == nullptr || !next_seq_.contains(net))
        return spread(net, baud, frame, sender, now);
    // The frame must not be spread here as well: the hub sends it back to this program too, and
    // the channels would receive it twice.
    link_->send({'F', carried(net, baud, frame, sender, number)});
    return 0;
}

void Bus::release_due(Clock::time_point now)
{
    while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
        // Copied and erased before it is sent, because a local carry can make nodes schedule
        // further answers in the same map. Those already due go out in this same loop.
        const Scheduled s = scheduled_.begin()->second;
        scheduled_.erase(scheduled_.begin());
        carry(s.net, s.answer.baud, s.answer.frame, s.tag, 0, now);
    }
}

std::optional<Clock::time_point> Bus::next_due() const
{
    if (scheduled_.empty()) return std::nullopt;
    return scheduled_.begin()->first;
}

// Takes messages until none is left. 'B' carries a frame to deliver, while 'A' only moves the
// expected number forward. Only a delivered frame makes the result true.
bool Bus::pump(Clock::time_point now)
{
    if (link_ == nullptr) return false;
    link_->keep_alive(now);
    bool any = false;
    while (const auto m = link_->receive()) {
        const std::int32_t net = m->frame.net;
        const auto expected = next_seq_.find(net);
        if (expected == next_seq_.end()) continue; // a net this program has left
        // Frames the hub numbered but this program never got: counted as lost.
        const std::uint32_t seq = m->frame.seq;
        // If 5 is expected and 8 arrives, frames 5, 6 and 7 are missing and each channel on the
        // net adds 3 to its count, whatever identifiers it has enabled. With 0 expected there is
        // nothing to compare with, so nothing is counted.
        if (expected->second != 0 && seq > expected->second)
            for (auto& [handle, channel] : channels_)
                if (channel.net == net) channel.lost += seq - expected->second;
        if (m->kind == 'A') {
            if (expected->second == 0 || seq > expected->second) expected->second = seq;
            continue;
        }
        if (m->kind != 'B') continue;
        expected->second = seq + 1;
        Frame frame{};
        std::memcpy(&frame, m->frame.record.data(), sizeof frame);
        const bool ours = m->frame.port == link_->port();
        // Only channel writes carry a tag between 1 and node_tags - 1, so put and node answers do
        // not count. The maximum keeps the mark from moving backwards.
        if (ours && m->frame.tag != 0 && m->frame.tag < node_tags)
            writes_carried_ = std::max(writes_carried_, m->frame.number);
        // Handles and tags are unique only within one program. For a frame from elsewhere the
        // sender becomes 0, or a local channel with the same handle would be skipped.
        spread(net, m->frame.baud, frame, ours ? m->frame.tag : 0, now);
        any = true;
    }
    return any;
}

void Bus::step(Lock& hold, Clock::time_point until)
{
    const Clock::time_point now = time();
    release_due(now);
    if (pump(now)) return;
    Clock::time_point wake = until;
    if (const auto due = next_due()) wake = std::min(wake, *due);
    if (wake <= now) return;
    if (virtual_time_) {
        virtual_now_ = wake; // the wait passes no real time
    } else if (link_ != nullptr) {
        wake = std::min(wake, now + shared_wait_slice);
        // Other threads may use the bus meanwhile, and the socket: it stays
        // open until this wait is over.
        const std::shared_ptr<HubLink> link = link_;
        hold.unlock();
        link->wait(wake - now);
        hold.lock();
    } else {
        arrived_.wait_until(hold, wake);
    }
}

void Bus::serve_for(Clock::time_point until)
{
    Lock hold(mutex_);
    while (Clock::now() < until)
        step(hold, until);
}

std::int32_t Bus::put(std::int32_t net, const Frame& frame)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return carry(net, any_baud, frame, 0, 0, time());
}

std::uint32_t Bus::write(std::int32_t handle, Frame* frames, std::int32_t* count, void* overlapped)
{
    Lock hold(mutex_);
    NtcanSimCall call = begin(Function::canWrite, {handle});
    call.overlapped = overlapped != nullptr ? 1 : 0;
    if (count != nullptr) call.count_in = *count;
    if (frames != nullptr && count != nullptr && *count > 0) std::memcpy(call.message, frames, sizeof(Frame));
    if (const std::uint32_t failure = injected(Function::canWrite)) return finish(call, failure);
    Channel* channel = find(handle);
    if (channel == nullptr) return finish(call, NTCANSIM_INVALID_HANDLE);
    if (frames == nullptr || count == nullptr || *count < 1) return finish(call, NTCANSIM_INVALID_PARAMETER);
    const std::int32_t net = channel->net;
    const std::uint32_t baud = channel->baud_rate_code;
    const auto now = time();
    release_due(now);
    for (std::int32_t i = 0; i < *count; ++i)
        carry(net, baud, frames[i], static_cast<std::uint32_t>(handle), ++writes_sent_, now);
    if (link_ != nullptr && next_seq_.contains(net)) {
        // The write ends once the hub has put its frames on the bus, as a
        // real one ends once they are sent; a hub that has gone away fails it.
        const std::uint32_t last = writes_sent_;
        const auto limit = channel->tx_timeout.count() > 0 ? std::min<Clock::duration>(carry_limit, channel->tx_timeout)
                                                           : Clock::duration(carry_limit);
        const auto until = now + limit;
        while (writes_carried_ < last && Clock::now() < until)
            step(hold, until);
        if (writes_carried_ < last) return finish(call, NTCANSIM_TX_TIMEOUT);
    }
    call.count_out = *count;
    return finish(call, 0);
}

std::uint32_t Bus::read(std::int32_t handle, Frame* frames, std::int32_t* count, void* overlapped)
{
    Lock hold(mutex_);
    NtcanSimCall call = begin(Function::canRead, {handle});
    call.overlapped = overlapped != nullptr ? 1 : 0;
    if (count != nullptr) call.count_in = *count;
    if (const std::uint32_t failure = injected(Function::canRead)) return finish(call, failure);
    Channel* channel = find(handle);
    if (channel == nullptr) return finish(call, NTCANSIM_INVALID_HANDLE);
    if (frames == nullptr || count == nullptr || *count < 1) return finish(call, NTCANSIM_INVALID_PARAMETER);
    const auto deadline = time() + channel->rx_timeout;
    // The channel may be closed while the read waits: look it up after every wake.
    for (;;) {
        release_due(time());
        pump(time());
        channel = find(handle);
        if (channel == nullptr || !channel->received.empty() || time() >= deadline) break;
        step(hold, deadline);
    }
    if (channel == nullptr) return finish(call, NTCANSIM_INVALID_HANDLE);
    if (channel->received.empty()) {
        *count = 0;
        return finish(call, NTCANSIM_RX_TIMEOUT);
    }
    const std::size_t taken = std::min(channel->received.size(), static_cast<std::size_t>(*count));
    std::copy_n(channel->received.begin(), taken, frames);
    channel->received.erase(channel->received.begin(), channel->received.begin() + static_cast<std::ptrdiff_t>(taken));
    frames[0].msg_lost = static_cast<std::uint8_t>(std::min<std::uint32_t>(channel->lost, 255));
    channel->lost = 0;
    *count = static_cast<std::int32_t>(taken);
    call.count_out = *count;
    std::memcpy(call.message, frames, sizeof(Frame));
    return finish(call, 0);
}

std::uint32_t Bus::close(std::int32_t handle)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    NtcanSimCall call = begin(Function::canClose, {handle});
    if (const std::uint32_t failure = injected(Function::canClose)) return finish(call, failure);
    Channel* channel = find(handle);
    if (channel == nullptr) return finish(call, NTCANSIM_INVALID_HANDLE);
    const std::int32_t net = channel->net;
    // Erased before leave_if_unused, which would otherwise still find this channel and keep the
    // membership.
    channels_.erase(handle);
    leave_if_unused(net);
    arrived_.notify_all(); // a read waiting on the channel ends
    return finish(call, 0);
}

// The parameter only shows that the caller holds the lock. Handle, tag and write counters carry
// on, so a handle from before the reset stays invalid and a late echo of an old write cannot pass
// for a new one. The nodes are left to the caller, which releases them after unlocking.
void Bus::clear(Lock&)
{
    channels_.clear();
    journal_.clear();
    calls_.fill(0);
    failures_.clear();
    scheduled_.clear();
    for (const auto& [net, seq] : std::map<std::int32_t, std::uint32_t>(next_seq_))
        if (link_ != nullptr) link_->leave(static_cast<std::uint8_t>(net));
    next_seq_.clear();
    arrived_.notify_all();
}

void Bus::reset()
{
    // The mutex is not recursive, so a node whose destructor called the bus would hang if it were
    // destroyed under the lock.
    std::vector<Attached> detached; // released outside the lock
    Lock hold(mutex_);
    clear(hold);
    detached.swap(nodes_);
    hold.unlock();
}

void Bus::use(Mode mode)
{
    std::vector<Attached> detached;
    std::shared_ptr<HubLink> link;
    Lock hold(mutex_);
    clear(hold);
    detached.swap(nodes_);
    link.swap(link_);
    mode_ = mode;
    virtual_time_ = false;
    hold.unlock();
}

void Bus::use_virtual_time(bool on)
{
    use(Mode::local);
    const std::lock_guard<std::mutex> hold(mutex_);
    virtual_time_ = on;
    virtual_now_ = {};
}

bool Bus::advance(Clock::duration by)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!virtual_time_) return false;
    const Clock::time_point until = virtual_now_ + std::max(by, Clock::duration::zero());
    for (auto due = next_due(); due && *due <= until; due = next_due()) {
        virtual_now_ = std::max(virtual_now_, *due);
        release_due(virtual_now_);
    }
    virtual_now_ = until;
    return true;
}

Clock::time_point Bus::now()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return time();
}

Clock::time_point Bus::time() const
{
    return virtual_time_ ? virtual_now_ : Clock::now();
}

Bus::Mode Bus::mode()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return mode_;
}

std::int32_t Bus::journal_size()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<std::int32_t>(journal_.size());
}

bool Bus::journal_entry(std::int32_t index, NtcanSimCall& entry)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    if (index < 0 || static_cast<std::size_t>(index) >= journal_.size()) return false;
    entry = journal_[static_cast<std::size_t>(index)];
    return true;
}

// Call numbers count from 1 since the last reset, calls already made included, so a number already
// passed does not fire. A second entry for the same call replaces the first; an unknown name or a
// number below 1 is refused.
bool Bus::fail(std::string_view function, std::int32_t call_number, std::uint32_t result)
{
    const auto it = std::find(function_names.begin(), function_names.end(), function);
    if (it == function_names.end() || call_number < 1) return false;
    const std::lock_guard<std::mutex> hold(mutex_);
    failures_[{static_cast<std::size_t>(it - function_names.begin()), call_number}] = result;
    return true;
}

// Gives -1 for an unknown handle, and 0 both for a disabled identifier and for one out of range.
std::int32_t Bus::enabled(std::int32_t handle, std::int32_t identifier)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    const Channel* channel = find(handle);
    if (channel == nullptr) return -1;
    return standard_identifier(identifier) && channel->enabled.test(static_cast<std::size_t>(identifier)) ? 1 : 0;
}

std::int32_t Bus::open_channels()
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<std::int32_t>(channels_.size());
}

void Bus::attach(std::int32_t net, std::shared_ptr<Node> node)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    // Joined even without a channel, so that a program hosting only nodes receives the frames of
    // the others.
    member_of(net);
    nodes_.push_back({net, next_node_tag_++, std::move(node)});
}

std::int32_t Bus::detach(std::int32_t net)
{
    std::vector<Attached> detached; // released outside the lock
    const std::lock_guard<std::mutex> hold(mutex_);
    for (auto it = nodes_.begin(); it != nodes_.end();)
        if (it->net == net) {
            detached.push_back(std::move(*it));
            it = nodes_.erase(it);
        } else {
            ++it;
        }
    // Only node answers are ever scheduled, so dropping those of this net removes just what the
    // detached nodes still had to send.
    std::erase_if(scheduled_, [&](const auto& entry) { return entry.second.net == net; });
    leave_if_unused(net);
    return static_cast<std::int32_t>(detached.size());
}

// The returned pointers share ownership, so the nodes stay alive for the caller even if they are
// detached afterwards.
std::vector<std::shared_ptr<Node>> Bus::nodes_on(std::int32_t net)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::shared_ptr<Node>> found;
    for (const Attached& a : nodes_)
        if (a.net == net) found.push_back(a.node);
    return found;
}

} // namespace ntcansim

#include "bus.h"

#include <algorithm>
#include <cstring>

namespace ntcansim {
namespace {
constexpr std::int32_t max_net = 255;
constexpr std::int32_t identifier_count = 2048;

bool standard_identifier(std::int32_t identifier)
{
    return identifier >= 0 && identifier < identifier_count;
}

std::size_t index_of(Function function)
{
    return static_cast<std::size_t>(function);
}
} // namespace

Bus& Bus::instance()
{
    static Bus bus;
    return bus;
}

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
    NtcanSimCall call{};
    const std::string_view name = function_names[index_of(function)];
    std::copy(name.begin(), name.end(), call.function);
    call.argument_count = static_cast<std::int32_t>(arguments.size());
    std::copy(arguments.begin(), arguments.end(), call.arguments);
    return call;
}

std::uint32_t Bus::finish(NtcanSimCall& call, std::uint32_t result)
{
    call.result = result;
    journal_.push_back(call);
    if (journal_file_ != nullptr && !(std::string_view(call.function) == "canRead" && call.count_out == 0)) {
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
    if (journal_file_ == nullptr) journal_file_ = std::fopen(file, "ab");
}

Bus::Channel* Bus::find(std::int32_t handle)
{
    const auto it = channels_.find(handle);
    return it == channels_.end() ? nullptr : &it->second;
}

std::uint32_t Bus::open(std::int32_t net, std::uint32_t flags, std::int32_t tx_queue_size, std::int32_t rx_queue_size,
                        std::int32_t tx_timeout, std::int32_t rx_timeout, std::int32_t* handle)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    NtcanSimCall call = begin(Function::canOpen, {net, static_cast<std::int32_t>(flags), tx_queue_size, rx_queue_size,
                                                  tx_timeout, rx_timeout});
    if (const std::uint32_t failure = injected(Function::canOpen)) return finish(call, failure);
    if (net < 0 || net > max_net) return finish(call, NTCANSIM_INVALID_NET);
    if (handle == nullptr || rx_queue_size < 1 || rx_timeout < 0) return finish(call, NTCANSIM_INVALID_PARAMETER);
    Channel channel;
    channel.net = net;
    channel.rx_capacity = static_cast<std::size_t>(rx_queue_size);
    channel.rx_timeout = std::chrono::milliseconds(rx_timeout);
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

std::int32_t Bus::queue(std::int32_t net, const Frame& frame, std::int32_t except_handle)
{
    if (!standard_identifier(frame.id)) return 0;
    std::int32_t reached = 0;
    for (auto& [handle, channel] : channels_) {
        if (handle == except_handle || channel.net != net) continue;
        if (!channel.enabled.test(static_cast<std::size_t>(frame.id))) continue;
        ++reached;
        if (channel.received.size() >= channel.rx_capacity) {
            ++channel.lost;
            continue;
        }
        Frame queued = frame;
        queued.msg_lost = 0;
        queued.reserved = 0;
        channel.received.push_back(queued);
    }
    if (reached > 0) arrived_.notify_all();
    return reached;
}

std::int32_t Bus::put(std::int32_t net, const Frame& frame)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    return queue(net, frame, 0);
}

std::uint32_t Bus::write(std::int32_t handle, Frame* frames, std::int32_t* count, void* overlapped)
{
    std::vector<std::shared_ptr<Node>> listeners;
    std::vector<Frame> written;
    std::int32_t net = 0;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        NtcanSimCall call = begin(Function::canWrite, {handle});
        call.overlapped = overlapped != nullptr ? 1 : 0;
        if (count != nullptr) call.count_in = *count;
        if (frames != nullptr && count != nullptr && *count > 0) std::memcpy(call.message, frames, sizeof(Frame));
        if (const std::uint32_t failure = injected(Function::canWrite)) return finish(call, failure);
        Channel* channel = find(handle);
        if (channel == nullptr) return finish(call, NTCANSIM_INVALID_HANDLE);
        if (frames == nullptr || count == nullptr || *count < 1) return finish(call, NTCANSIM_INVALID_PARAMETER);
        net = channel->net;
        written.assign(frames, frames + *count);
        for (const Frame& frame : written)
            queue(net, frame, handle);
        call.count_out = *count;
        const auto [first, last] = nodes_.equal_range(net);
        for (auto it = first; it != last; ++it)
            listeners.push_back(it->second);
        finish(call, 0);
    }
    for (const auto& node : listeners)
        for (const Frame& frame : written)
            node->frame_written(*this, net, frame);
    return 0;
}

std::uint32_t Bus::read(std::int32_t handle, Frame* frames, std::int32_t* count, void* overlapped)
{
    std::unique_lock<std::mutex> hold(mutex_);
    NtcanSimCall call = begin(Function::canRead, {handle});
    call.overlapped = overlapped != nullptr ? 1 : 0;
    if (count != nullptr) call.count_in = *count;
    if (const std::uint32_t failure = injected(Function::canRead)) return finish(call, failure);
    Channel* channel = find(handle);
    if (channel == nullptr) return finish(call, NTCANSIM_INVALID_HANDLE);
    if (frames == nullptr || count == nullptr || *count < 1) return finish(call, NTCANSIM_INVALID_PARAMETER);
    const auto deadline = std::chrono::steady_clock::now() + channel->rx_timeout;
    // The channel may be closed while the read waits: look it up after every wake.
    while (channel != nullptr && channel->received.empty()) {
        if (arrived_.wait_until(hold, deadline) == std::cv_status::timeout) {
            channel = find(handle);
            break;
        }
        channel = find(handle);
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
    if (channels_.erase(handle) == 0) return finish(call, NTCANSIM_INVALID_HANDLE);
    arrived_.notify_all(); // a read waiting on the channel ends
    return finish(call, 0);
}

void Bus::reset()
{
    std::multimap<std::int32_t, std::shared_ptr<Node>> detached;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        channels_.clear();
        journal_.clear();
        calls_.fill(0);
        failures_.clear();
        detached.swap(nodes_);
        arrived_.notify_all();
    }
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

bool Bus::fail(std::string_view function, std::int32_t call_number, std::uint32_t result)
{
    const auto it = std::find(function_names.begin(), function_names.end(), function);
    if (it == function_names.end() || call_number < 1) return false;
    const std::lock_guard<std::mutex> hold(mutex_);
    failures_[{static_cast<std::size_t>(it - function_names.begin()), call_number}] = result;
    return true;
}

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
    nodes_.emplace(net, std::move(node));
}

std::int32_t Bus::detach(std::int32_t net)
{
    std::vector<std::shared_ptr<Node>> detached; // released outside the lock
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto [first, last] = nodes_.equal_range(net);
    for (auto it = first; it != last; ++it)
        detached.push_back(std::move(it->second));
    nodes_.erase(first, last);
    return static_cast<std::int32_t>(detached.size());
}

std::vector<std::shared_ptr<Node>> Bus::nodes_on(std::int32_t net)
{
    const std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::shared_ptr<Node>> found;
    const auto [first, last] = nodes_.equal_range(net);
    for (auto it = first; it != last; ++it)
        found.push_back(it->second);
    return found;
}

} // namespace ntcansim

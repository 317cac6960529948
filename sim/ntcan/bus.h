// The virtual CAN bus behind the stand-in interface library: channels opened
// on one net see each other's frames, nodes attached to a net see every frame
// written on it and answer on it, and every call is journaled.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "ntcansim.h"

namespace ntcansim {

// The 16-byte frame record the interface functions take and return.
#pragma pack(push, 1)
struct Frame {
    std::int32_t id;
    std::uint8_t len;
    std::uint8_t msg_lost;
    std::uint16_t reserved;
    std::array<std::uint8_t, 8> data;
};
#pragma pack(pop)
static_assert(sizeof(Frame) == 16);

enum class Function : std::size_t { canOpen, canSetBaudrate, canIdAdd, canIdDelete, canWrite, canRead, canClose };
inline constexpr std::array<std::string_view, 7> function_names = {
    "canOpen", "canSetBaudrate", "canIdAdd", "canIdDelete", "canWrite", "canRead", "canClose"};

class Bus;

// A device on the bus (a simulated gripper, say).
class Node {
public:
    virtual ~Node() = default;
    // Called for every frame a channel writes on the node's net, outside the
    // bus's lock, so the node may answer at once through bus.put.
    virtual void frame_written(Bus& bus, std::int32_t net, const Frame& frame) = 0;
};

class Bus {
public:
    static Bus& instance();

    // The interface functions.
    std::uint32_t open(std::int32_t net, std::uint32_t flags, std::int32_t tx_queue_size, std::int32_t rx_queue_size,
                       std::int32_t tx_timeout, std::int32_t rx_timeout, std::int32_t* handle);
    std::uint32_t set_baudrate(std::int32_t handle, std::uint32_t code);
    std::uint32_t id_add(std::int32_t handle, std::int32_t identifier);
    std::uint32_t id_delete(std::int32_t handle, std::int32_t identifier);
    std::uint32_t write(std::int32_t handle, Frame* frames, std::int32_t* count, void* overlapped);
    std::uint32_t read(std::int32_t handle, Frame* frames, std::int32_t* count, void* overlapped);
    std::uint32_t close(std::int32_t handle);

    // Control.
    void reset();
    // Appends every call but a read that received nothing to `file` as well,
    // one line each, for a test in another process to read.
    void journal_to_file(const char* file);
    [[nodiscard]] std::int32_t journal_size();
    [[nodiscard]] bool journal_entry(std::int32_t index, NtcanSimCall& entry);
    [[nodiscard]] bool fail(std::string_view function, std::int32_t call_number, std::uint32_t result);
    [[nodiscard]] std::int32_t enabled(std::int32_t handle, std::int32_t identifier);
    [[nodiscard]] std::int32_t open_channels();
    void attach(std::int32_t net, std::shared_ptr<Node> node);
    // Detaches every node of `net`; returns how many there were.
    std::int32_t detach(std::int32_t net);
    [[nodiscard]] std::vector<std::shared_ptr<Node>> nodes_on(std::int32_t net);

    // Queues `frame` on every channel of `net` that receives its identifier;
    // returns how many channels took it (or counted it lost).
    std::int32_t put(std::int32_t net, const Frame& frame);

private:
    struct Channel {
        std::int32_t net = 0;
        std::size_t rx_capacity = 0;
        std::chrono::milliseconds rx_timeout{0};
        std::uint32_t baud_rate_code = 0;
        std::bitset<2048> enabled;
        std::deque<Frame> received;
        std::uint32_t lost = 0; // frames dropped on a full queue since the last read
    };

    // Counts the call and returns the failure injected for it, if any (0: none).
    std::uint32_t injected(Function function);
    NtcanSimCall begin(Function function, std::initializer_list<std::int32_t> arguments) const;
    std::uint32_t finish(NtcanSimCall& call, std::uint32_t result);
    Channel* find(std::int32_t handle);
    std::int32_t queue(std::int32_t net, const Frame& frame, std::int32_t except_handle);
    std::uint32_t change_identifier(Function function, std::int32_t handle, std::int32_t identifier, bool enable);

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::int32_t, Channel> channels_;
    std::int32_t next_handle_ = 1; // never reused while loaded, resets included
    std::vector<NtcanSimCall> journal_;
    std::FILE* journal_file_ = nullptr;
    std::array<std::int32_t, function_names.size()> calls_{};
    std::map<std::pair<std::size_t, std::int32_t>, std::uint32_t> failures_;
    std::multimap<std::int32_t, std::shared_ptr<Node>> nodes_;
};

} // namespace ntcansim

// The virtual CAN bus behind the stand-in interface library. Channels opened
// on one net see each other's frames, nodes attached to a net (a simulated
// gripper) see every frame on it and answer in their own time, and every
// call is journaled. A net is this program's own (local) or shared with
// every program on the machine through a hub (orvane-sim-canbus), which puts
// the frames of all programs in one order.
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
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ntcansim.h"

namespace ntcansim {

using Clock = std::chrono::steady_clock;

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

// The baud-rate code of a frame from a station of no particular rate (a
// frame a test delivers, a channel whose rate was never set).
inline constexpr std::uint32_t any_baud = 0xFFFFFFFFu;

enum class Function : std::size_t { canOpen, canSetBaudrate, canIdAdd, canIdDelete, canWrite, canRead, canClose };
inline constexpr std::array<std::string_view, 7> function_names = {
    "canOpen", "canSetBaudrate", "canIdAdd", "canIdDelete", "canWrite", "canRead", "canClose"};

// A device on the bus (a simulated gripper, say).
class Node {
public:
    struct Answer {
        Frame frame;
        std::uint32_t baud;
        Clock::time_point due; // when it goes on the bus
    };
    virtual ~Node() = default;
    // Sees every frame that another station puts on the node's net, sent at
    // `baud`; returns what it will answer, if anything, and when. Called with
    // the bus locked: it must not call the bus.
    virtual std::optional<Answer> frame_seen(const Frame& frame, std::uint32_t baud, Clock::time_point now) = 0;
};

class HubLink;

class Bus {
public:
    enum class Mode { local, shared };

    // Shared unless NTCANSIM_BUS=local.
    static Bus& instance();
    explicit Bus(Mode mode);
    ~Bus();
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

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
    // Resets, and from then on the nets are this program's own or shared,
    // on the steady clock.
    void use(Mode mode);
    // Resets, makes the nets this program's own and puts them on a virtual
    // clock that starts at 0 and moves only when a read waits (to its
    // receive time-out or the next answer due, whichever is first) or
    // `advance` moves it; or (false) back on the steady clock.
    void use_virtual_time(bool on);
    // Virtual time: moves the clock on by `by`, letting the answers due
    // meanwhile out at their own times. False on the steady clock.
    bool advance(Clock::duration by);
    // The bus's time: the virtual clock's, or the steady clock's.
    [[nodiscard]] Clock::time_point now();
    [[nodiscard]] Mode mode();
    [[nodiscard]] std::int32_t journal_size();
    [[nodiscard]] bool journal_entry(std::int32_t index, NtcanSimCall& entry);
    [[nodiscard]] bool fail(std::string_view function, std::int32_t call_number, std::uint32_t result);
    [[nodiscard]] std::int32_t enabled(std::int32_t handle, std::int32_t identifier);
    [[nodiscard]] std::int32_t open_channels();
    void attach(std::int32_t net, std::shared_ptr<Node> node);
    // Detaches every node of `net`; returns how many there were.
    std::int32_t detach(std::int32_t net);
    [[nodiscard]] std::vector<std::shared_ptr<Node>> nodes_on(std::int32_t net);

    // Puts `frame` on `net` as another station would send it. Local: returns
    // how many channels took it (or counted it lost). Shared: it goes to the
    // hub and reaches the channels in the bus's order; returns 0.
    std::int32_t put(std::int32_t net, const Frame& frame);

    // For a program that only hosts nodes: lets them see frames and answer
    // until `until`, or until `keep_going` says no (asked every 50 ms).
    template <class Predicate> void serve(Clock::time_point until, Predicate keep_going)
    {
        while (keep_going() && Clock::now() < until)
            serve_for(std::min(until, Clock::now() + std::chrono::milliseconds(50)));
    }

private:
    struct Channel {
        std::int32_t net = 0;
        std::size_t rx_capacity = 0;
        std::chrono::milliseconds rx_timeout{0};
        std::chrono::milliseconds tx_timeout{0};
        std::uint32_t baud_rate_code = any_baud;
        std::bitset<2048> enabled;
        std::deque<Frame> received;
        std::uint32_t lost = 0; // frames dropped on a full queue since the last read
    };
    struct Attached {
        std::int32_t net;
        std::uint32_t tag; // names it in the frames it sends
        std::shared_ptr<Node> node;
    };
    struct Scheduled {
        std::int32_t net;
        std::uint32_t tag;
        Node::Answer answer;
    };
    using Lock = std::unique_lock<std::mutex>;

    // Counts the call and returns the failure injected for it, if any (0: none).
    std::uint32_t injected(Function function);
    NtcanSimCall begin(Function function, std::initializer_list<std::int32_t> arguments) const;
    std::uint32_t finish(NtcanSimCall& call, std::uint32_t result);
    Channel* find(std::int32_t handle);
    std::uint32_t change_identifier(Function function, std::int32_t handle, std::int32_t identifier, bool enable);

    // What every station on `net` sees of a frame: queued on the channels
    // that receive its identifier and offered to the nodes, all but the
    // sender (its channel handle or node tag). Returns the channels reached.
    std::int32_t spread(std::int32_t net, std::uint32_t baud, const Frame& frame, std::uint32_t sender,
                        Clock::time_point now);
    // Sends a frame on `net`: spread here (local), or to the hub (shared).
    std::int32_t carry(std::int32_t net, std::uint32_t baud, const Frame& frame, std::uint32_t sender,
                       std::uint32_t number, Clock::time_point now);
    void release_due(Clock::time_point now);
    [[nodiscard]] std::optional<Clock::time_point> next_due() const;
    // Shared: takes everything the hub has sent; true when anything came.
    bool pump(Clock::time_point now);
    // Lets due answers out, takes what came, then waits until `until`, the
    // next due answer or (shared) a datagram, whichever is first.
    void step(Lock& hold, Clock::time_point until);
    void serve_for(Clock::time_point until);
    // Shared: this program is a member of `net` at the hub (false: it has
    // fallen back to local nets).
    bool member_of(std::int32_t net);
    void leave_if_unused(std::int32_t net);
    void clear(Lock& hold);
    // now(), with the bus locked.
    [[nodiscard]] Clock::time_point time() const;

    std::mutex mutex_;
    std::condition_variable arrived_;
    Mode mode_;
    std::shared_ptr<HubLink> link_;
    std::map<std::int32_t, std::uint32_t> next_seq_; // per shared net: the hub's number of the next frame
    std::uint32_t writes_sent_ = 0;
    std::uint32_t writes_carried_ = 0;
    std::map<std::int32_t, Channel> channels_;
    std::int32_t next_handle_ = 1; // never reused while loaded, resets included
    std::uint32_t next_node_tag_ = node_tags;
    std::vector<NtcanSimCall> journal_;
    std::FILE* journal_file_ = nullptr;
    std::array<std::int32_t, function_names.size()> calls_{};
    std::map<std::pair<std::size_t, std::int32_t>, std::uint32_t> failures_;
    std::vector<Attached> nodes_;
    std::multimap<Clock::time_point, Scheduled> scheduled_;
    bool virtual_time_ = false;
    Clock::time_point virtual_now_{};

    static constexpr std::uint32_t node_tags = 0x40000000u; // channel handles stay below
};

} // namespace ntcansim

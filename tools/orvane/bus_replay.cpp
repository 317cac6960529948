#include "bus_replay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "can/can_channel.h"
#include "host.h"
#include "listening_channel.h"
#include "replay/candump.h"
#include "replay/timing_error.h"

namespace orvane::cli {
namespace {

namespace candump = sim::candump;
using Clock = std::chrono::steady_clock;

// Sleeps end up to a millisecond late (Windows times them in whole
// milliseconds): the last stretch before a frame is due is yielded away
// instead, and the sleeps are sliced so that Ctrl-C is seen at once.
constexpr auto yielded_stretch = std::chrono::milliseconds(2);
constexpr auto sleep_slice = std::chrono::milliseconds(50);
constexpr std::int32_t transmit_timeout_ms = 1000;

void report(const char* step, const ErrorRecord& error)
{
    std::fprintf(stderr, "orvane: %s\n", failure_text({step, error}).c_str());
}

std::optional<std::string> file_text(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::nullopt;
    std::string text;
    char block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0)
        text.append(block, got);
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    if (!read) return std::nullopt;
    return text;
}

// The channel of the replay: opened, written to, closed; reception never enabled.
class SendingChannel {
public:
    explicit SendingChannel(std::int32_t net) : net_(net) {}
    SendingChannel(const SendingChannel&) = delete;
    SendingChannel& operator=(const SendingChannel&) = delete;
    ~SendingChannel() { close(); }

    bool open()
    {
        can::CanOpenSettings settings;
        settings.CAN_Net_ID = net_;
        settings.Tx_Timeout = transmit_timeout_ms;
        ErrorRecord error;
        can::CAN_Open(error, handle_, settings);
        opened_ = handle_ != -1;
        if (error.status) report(opened_ ? "setting the channel's baud rate" : "opening a channel", error);
        return !error.status;
    }

    bool send(const candump::LogFrame& frame)
    {
        ErrorRecord error;
        can::CAN_Write(error, handle_, handle_, static_cast<std::int32_t>(frame.identifier), frame.length,
                       std::span<const std::uint8_t>(frame.data.data(), frame.length));
        if (error.status) report("writing a frame", error);
        return !error.status;
    }

    bool close()
    {
        if (!opened_) return true;
        opened_ = false;
        ErrorRecord error;
        can::CAN_Close(error, handle_);
        if (error.status) report("closing the channel", error);
        return !error.status;
    }

private:
    std::int32_t net_;
    std::int32_t handle_ = -1;
    bool opened_ = false;
};

// False when Ctrl-C came first.
bool wait_until(Clock::time_point due)
{
    while (!interrupted()) {
        const Clock::duration left = due - Clock::now();
        if (left <= Clock::duration::zero()) return true;
        if (left > yielded_stretch)
            std::this_thread::sleep_for(std::min<Clock::duration>(left - yielded_stretch, sleep_slice));
        else
            std::this_thread::yield();
    }
    return false;
}

// When a frame recorded `offset_us` after the first is due, counted from the replay's start.
Clock::duration scaled(std::int64_t offset_us, double speed)
{
    if (speed == 0) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::micro>(static_cast<double>(offset_us) / speed));
}

void note_interfaces(const std::vector<candump::LogFrame>& frames, std::int32_t net)
{
    std::set<std::string> names;
    for (const candump::LogFrame& f : frames)
        names.insert(f.interface_name);
    if (names.size() < 2) return;
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    std::fprintf(stderr, "orvane: the log names %zu interfaces (%s): the frames of all go onto net %d\n", names.size(),
                 list.c_str(), static_cast<int>(net));
}

struct Played {
    std::size_t sent = 0;
    bool ok = true;
    sim::recording::TimingErrors errors;
};

// Each frame at its due time; its timing error once the write returned (on
// a shared net: once the bus carried it).
Played play(SendingChannel& channel, const std::vector<candump::LogFrame>& frames, double speed)
{
    Played p;
    const Clock::time_point start = Clock::now();
    const std::int64_t first_us = frames.front().at_us;
    for (const candump::LogFrame& frame : frames) {
        const Clock::time_point due = start + scaled(frame.at_us - first_us, speed);
        if (!wait_until(due)) break;
        if (!(p.ok = channel.send(frame))) break;
        p.errors.add(Clock::now() - due);
        ++p.sent;
    }
    return p;
}

} // namespace

int replay_bus(const ReplayPlan& plan)
{
    const std::optional<std::string> text = file_text(plan.file);
    if (!text) {
        std::fprintf(stderr, "orvane: %s: cannot be read\n", plan.file.c_str());
        return exit_usage;
    }
    std::string why;
    std::optional<std::vector<candump::LogFrame>> frames = candump::parse_log(*text, why);
    if (!frames) {
        std::fprintf(stderr, "orvane: %s: %s\n", plan.file.c_str(), why.c_str());
        return exit_usage;
    }
    if (frames->empty()) {
        std::printf("%s holds no frame: nothing replayed\n", plan.file.c_str());
        return exit_ok;
    }
    note_interfaces(*frames, plan.net);
    std::fprintf(stderr,
                 "orvane: warning: every frame of %s goes onto net %d: a real gripper on that net moves as the "
                 "recorded commands say\n",
                 plan.file.c_str(), static_cast<int>(plan.net));
    SendingChannel channel(plan.net);
    if (!channel.open()) return exit_device_error;

    const double recorded_s = static_cast<double>(frames->back().at_us - frames->front().at_us) / 1e6;
    if (plan.speed == 0)
        std::printf("replaying %zu frames (recorded over %.3f s) onto net %d as fast as it takes them\n",
                    frames->size(), recorded_s, static_cast<int>(plan.net));
    else
        std::printf("replaying %zu frames (recorded over %.3f s) onto net %d at speed %g: %.3f s (Ctrl-C ends it "
                    "early)\n",
                    frames->size(), recorded_s, static_cast<int>(plan.net), plan.speed, recorded_s / plan.speed);
    std::fflush(stdout);

    const Clock::time_point start = Clock::now();
    const Played p = play(channel, *frames, plan.speed);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    const bool closed = channel.close();
    std::printf("replayed %zu of %zu frames in %.3f s%s\n", p.sent, frames->size(), took,
                interrupted() ? " (interrupted)" : "");
    if (plan.speed == 0)
        std::printf("timing error: none, as --speed 0 keeps no timing\n");
    else
        std::printf("%s\n", p.errors.text("frames").c_str());
    if (interrupted()) return exit_interrupted;
    return p.ok && closed ? exit_ok : exit_device_error;
}

} // namespace orvane::cli

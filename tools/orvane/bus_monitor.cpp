#include "bus_monitor.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>

#include "gripper/message_log.h"
#include "host.h"
#include "listening_channel.h"
#include "platform/local_time.h"

namespace orvane::cli {
namespace {

constexpr std::int32_t highest_standard_identifier = 0x7FF;
constexpr std::uint32_t extended_identifier_bits = 0x1FFFFFFF;

void report(const ChannelFailure& failure)
{
    std::fprintf(stderr, "orvane: %s\n", failure_text(failure).c_str());
}

void print_frame(const MonitorPlan& plan, const SeenFrame& f)
{
    if (plan.format == FrameFormat::candump) {
        std::printf("%s\n", candump_line(f, plan.net).c_str());
    } else {
        const gripper::LogLine line = gripper::log_line(platform::local_time_of_day(), f.identifier, f.length,
                                                        std::span<const std::uint8_t, 8>(f.data));
        std::printf("  %.*s\n", static_cast<int>(line.size), line.text.data());
    }
    std::fflush(stdout);
}

struct Received {
    long frames = 0, lost = 0;
    bool ok = true;
};

// The receive loop: every frame on the net, stamped on receipt, to `each`,
// until the plan's time is up, Ctrl-C or a failed read.
Received receive_frames(ListeningChannel& channel, const MonitorPlan& plan,
                        const std::function<void(const SeenFrame&)>& each)
{
    Received r;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(plan.seconds);
    while (r.ok && !interrupted() && (plan.seconds == 0 || std::chrono::steady_clock::now() < until)) {
        std::optional<can::CanReceivedFrame> frame;
        r.ok = channel.receive(frame);
        if (!frame) continue;
        const auto at = std::chrono::system_clock::now();
        ++r.frames;
        if (frame->Msg_lost > 0) {
            r.lost += frame->Msg_lost;
            std::fprintf(stderr, "orvane: %u frames lost before the next one (the receive queue was full)\n",
                         static_cast<unsigned>(frame->Msg_lost));
        }
        each({frame->CAN_Identifier, frame->Len, frame->Data, at});
    }
    return r;
}

} // namespace

std::string candump_line(const SeenFrame& frame, std::int32_t net)
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(frame.at.time_since_epoch()).count();
    const auto id = static_cast<std::uint32_t>(frame.identifier);
    const bool standard = frame.identifier >= 0 && frame.identifier <= highest_standard_identifier;
    char head[80];
    std::snprintf(head, sizeof head, standard ? "(%lld.%06lld) orvane%d %03X#" : "(%lld.%06lld) orvane%d %08X#",
                  static_cast<long long>(us / 1000000), static_cast<long long>(us % 1000000), static_cast<int>(net),
                  static_cast<unsigned>(standard ? id : id & extended_identifier_bits));
    return head + hex_text(frame.data.data(), std::min<std::size_t>(frame.length, frame.data.size()));
}

int monitor_bus(const MonitorPlan& plan)
{
    // With candump lines, standard output is the log and nothing else.
    std::FILE* info = plan.format == FrameFormat::candump ? stderr : stdout;
    std::FILE* record = nullptr;
    if (!plan.record.empty() && (record = std::fopen(plan.record.c_str(), "w")) == nullptr) {
        std::fprintf(stderr, "orvane: --record %s: cannot be written\n", plan.record.c_str());
        return exit_usage;
    }
    ListeningChannel channel(plan.net);
    if (!channel.open()) {
        if (record != nullptr) std::fclose(record);
        report(channel.failure());
        return exit_device_error;
    }
    std::fprintf(stderr,
                 "orvane: passive: listening on net %d (identifiers 0 to 2046, its baud rate left as it is) without "
                 "sending a frame; its close sends none either\n",
                 static_cast<int>(plan.net));
    if (plan.seconds > 0)
        std::fprintf(info, "monitoring for %ld s\n", plan.seconds);
    else
        std::fprintf(info, "monitoring until Ctrl-C\n");
    std::fflush(info);

    const auto start = std::chrono::steady_clock::now();
    const Received r = receive_frames(channel, plan, [&](const SeenFrame& f) {
        print_frame(plan, f);
        if (record != nullptr) std::fprintf(record, "%s\n", candump_line(f, plan.net).c_str());
    });
    if (!r.ok) report(channel.failure());
    const bool closed = channel.close();
    if (!closed) report(channel.failure());
    bool recorded = true;
    if (record != nullptr) {
        recorded = std::fclose(record) == 0;
        if (recorded)
            std::fprintf(stderr, "recorded: %s (%ld frames)\n", plan.record.c_str(), r.frames);
        else
            std::fprintf(stderr, "orvane: --record %s: not all was written\n", plan.record.c_str());
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(info, "summary%s: %ld frames in %.1f s, %ld lost\n", interrupted() ? " (interrupted)" : "", r.frames,
                 took, r.lost);
    if (interrupted()) return exit_interrupted;
    return r.ok && closed && recorded ? exit_ok : exit_device_error;
}

} // namespace orvane::cli

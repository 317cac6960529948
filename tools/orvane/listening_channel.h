// A CAN channel of this program's own, opened through the library's CAN
// routines and never written to: the gripper monitor and the doctor listen
// through it. It does not go through initGripper, whose opening messages
// (and closeGripper's stop message) would reach every gripper on the net.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "can/can_channel.h"
#include "core/error_record.h"

namespace orvane::cli {

// Which step failed ("opening a channel", ...) and the routine's record.
struct ChannelFailure {
    const char* step = "";
    ErrorRecord error;
};

// "opening a channel failed, code -536870911: CAN-Open <ERR> ...", on one line.
[[nodiscard]] std::string failure_text(const ChannelFailure& failure);

class ListeningChannel {
public:
    // Long enough not to spin, short enough that Ctrl-C and the end are seen at once.
    static constexpr std::int32_t receive_timeout_ms = 50;

    explicit ListeningChannel(std::int32_t net) : net_(net) {}
    ListeningChannel(const ListeningChannel&) = delete;
    ListeningChannel& operator=(const ListeningChannel&) = delete;
    ~ListeningChannel() { close(); }

    // Opened as initGripper opens a channel, with identifiers 0 to 2046
    // received, but with the net's baud rate left as whoever drives it set
    // it; false with failure() saying why.
    bool open();
    // One frame, or nothing within the receive time-out; false on a failure.
    bool receive(std::optional<can::CanReceivedFrame>& frame);
    // Reception off and the channel closed: the interface library sends nothing for either.
    bool close();

    [[nodiscard]] const ChannelFailure& failure() const { return failure_; }

private:
    bool failed(const char* step, const ErrorRecord& error);

    std::int32_t net_;
    std::int32_t handle_ = -1;
    bool opened_ = false;
    ErrorRecord error_;
    ChannelFailure failure_;
};

} // namespace orvane::cli

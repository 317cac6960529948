// The gripper's operations over the CAN routines: init opens the channel and
// greets the gripper, write sends one raw frame, move and grip send their
// fragmented commands, read takes one frame into the message log, close says
// goodbye, waits and closes. Everything a later call needs travels in the
// caller's ConnectionData.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <span>

#include "can/can_channel.h"
#include "core/error_record.h"
#include "gripper/clock.h"
#include "gripper/message_log.h"
#include "gripper/messages.h"

namespace orvane::gripper {

struct ConnectionData {
    std::int32_t CAN_Handle = 0; // -1 when init received an error or the channel did not open
    std::int32_t Send_ID = 0;
    std::int32_t Receive_ID = 0; // for the caller only: reads take frames of any sender
    std::int32_t Error_ID = 0;   // likewise
    friend bool operator==(const ConnectionData&, const ConnectionData&) = default;
};

// The channel as init opens it: 500 kbit/s, queues of 256, 1000 ms to send, 1 ms to receive.
inline constexpr can::CanOpenSettings channel_settings{.CAN_Net_ID = 0,
                                                       .Tx_Queuesize = 256,
                                                       .Rx_Queuesize = 256,
                                                       .Tx_Timeout = 1000,
                                                       .Rx_Timeout = 1,
                                                       .CAN_Baudrate = can::baud_rate_500_kbit};
inline constexpr std::chrono::milliseconds milliseconds_to_wait{500}; // closing message to disabling reception

// What a read returns. After an incoming error nothing is produced: zeros,
// and `produced` false (no data bytes, no log text for the caller).
struct GripperReading {
    std::int32_t CAN_Identifier = 0;
    std::uint8_t Message_Length = 0;
    std::array<std::uint8_t, 8> Data_Byte_Array{};
    bool produced = false;
    friend bool operator==(const GripperReading&, const GripperReading&) = default;
};

// With an incoming error: {-1, 0, 0, 0} and nothing opened. After a failure
// past the open the channel stays open and the identifiers are still returned.
[[nodiscard]] ConnectionData init_Gripper(std::int32_t CAN_Net_ID, ErrorRecord& error);

// One frame on Send_ID with the caller's length and bytes, unchecked.
void write_Gripper(const ConnectionData& connection, std::span<const std::uint8_t> Data_Byte_Array,
                   std::uint8_t Message_Length, ErrorRecord& error);

// All fragments are built before the first is sent; a failed one stops the rest.
void movpos_Gripper(const ConnectionData& connection, const MoveParameters& parameters, ErrorRecord& error);
void grip_Gripper(const ConnectionData& connection, const GripParameters& parameters, ErrorRecord& error);

// One frame, returned raw. A received frame puts its line in front of the
// log; nothing within the receive time-out is no error and leaves the log as
// it was, with the preset record as the outputs; any other failure is kept.
// The first read of a log starts it afresh. The line's time is `clock`'s.
[[nodiscard]] GripperReading read_Gripper(const ConnectionData& connection, ErrorRecord& error,
                                          MessageLog& log = message_log(), Clock& clock = system_clock());

// Closing message, 500 ms on `clock` in every case, then reception off and
// the channel closed; with an error in the record by then, the channel stays open.
void close_Gripper(const ConnectionData& connection, ErrorRecord& error, Clock& clock = system_clock());

} // namespace orvane::gripper

// The six routines that drive one CAN channel through the CAN interface
// library. Each wraps one or two of the library's functions, turns a non-zero
// result into the error record with a fixed message, and interprets nothing:
// no identifier, length or data byte is checked, nothing is retried.
//
// Every routine takes the error record first. When it arrives reporting an
// error the routine calls nothing and writes none of its outputs. Otherwise a
// failure of the library, or of binding it, becomes the record (the first
// failure of a chain is the one kept) and the outputs are still written.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/error_record.h"

namespace orvane::can {

// A frame carries at most this many data bytes, whatever its length code says.
inline constexpr std::size_t frame_data_bytes = 8;

// One CAN frame as the interface library takes and returns it.
#pragma pack(push, 1)
struct CMSG {
    std::int32_t id;       // least significant byte first
    std::uint8_t len;      // data length code, passed through whole
    std::uint8_t Msg_lost; // frames lost before this one
    std::uint16_t Reserved;
    std::array<std::uint8_t, frame_data_bytes> data; // in the order they travel on the bus
};
#pragma pack(pop)
static_assert(sizeof(CMSG) == 16);
static_assert(std::endian::native == std::endian::little, "the record's identifier is little-endian");

// Baud-rate codes of the interface library, in the order they are offered.
struct BaudRate {
    std::uint32_t code;
    std::int32_t kbit_per_second;
};
inline constexpr std::array<BaudRate, 9> baud_rates = {
    {{0, 1000}, {14, 800}, {2, 500}, {4, 250}, {6, 125}, {7, 100}, {9, 50}, {11, 20}, {13, 10}}};
inline constexpr std::uint32_t baud_rate_500_kbit = 2;

// The inputs of CAN_Open, at their defaults.
struct CanOpenSettings {
    std::int32_t CAN_Net_ID = 0;
    std::int32_t Tx_Queuesize = 256;
    std::int32_t Rx_Queuesize = 256;
    std::int32_t Tx_Timeout = 10000; // ms
    std::int32_t Rx_Timeout = 10000; // ms
    std::uint32_t CAN_Baudrate = baud_rate_500_kbit;
};

// What CAN_Read returns of the received record.
struct CanReceivedFrame {
    std::int32_t CAN_Identifier = 0;
    std::uint8_t Len = 0;
    std::uint8_t Msg_lost = 0;
    std::array<std::uint8_t, 8> Data{}; // all 8, whatever Len says
    friend bool operator==(const CanReceivedFrame&, const CanReceivedFrame&) = default;
};

// Result code of the interface library for a read that received nothing
// within the channel's receive time-out (0xE0000001).
inline constexpr std::int32_t receive_timeout_code = ORVANE_ERROR_CAN_RECEIVE_TIMEOUT;
static_assert(receive_timeout_code == static_cast<std::int32_t>(0xE0000001u));

// Opens a channel and sets its baud rate. CAN_handle is -1 when the channel
// could not be opened; when only the baud rate failed, it is the open
// channel's handle and the record reports that failure.
void CAN_Open(ErrorRecord& error, std::int32_t& CAN_handle, const CanOpenSettings& settings = {});

// Opens a channel and leaves the net's baud rate as it is: a listener takes
// the rate that whoever drives the net set. CAN_handle is -1 when the channel
// could not be opened; settings.CAN_Baudrate is not used.
void CAN_OpenChannel(ErrorRecord& error, std::int32_t& CAN_handle, const CanOpenSettings& settings = {});

// Enables reception of the identifiers 0 to 2046, in ascending order; at the
// first failure the rest are left alone and those enabled stay enabled.
void CAN_IdAddAll(ErrorRecord& error, std::int32_t CAN_Handle_in, std::int32_t& CAN_Handle_out);

// Disables reception of the identifiers 0 to 2046, as CAN_IdAddAll enables them.
void CAN_IdDeleteAll(ErrorRecord& error, std::int32_t CAN_Handle_in, std::int32_t& CAN_Handle_out);

// Sends one frame: D_Len as the length byte unchanged, the first eight bytes
// of Data_Byte_Array as data, zeros where it is shorter.
void CAN_Write(ErrorRecord& error, std::int32_t CAN_Handle_in, std::int32_t& CAN_Handle_out,
               std::int32_t CAN_Identifier = 1, std::uint8_t D_Len = 8,
               std::span<const std::uint8_t> Data_Byte_Array = {});

// Takes one received frame. When the library writes no frame (a receive
// time-out among others) the frame holds the preset record: identifier 0,
// length 8, nothing lost, data 01 02 03 04 05 06 07 08.
void CAN_Read(ErrorRecord& error, std::int32_t CAN_Handle_in, std::int32_t& CAN_Handle_out, CanReceivedFrame& frame);

// Closes the channel; with an incoming error it stays open.
void CAN_Close(ErrorRecord& error, std::int32_t CAN_Handle);

} // namespace orvane::can

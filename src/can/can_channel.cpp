/*
 * Drives one CAN channel by turning each public routine into calls through the bound interface
 * library, with the error record as the only control signal. A routine that starts with a clear
 * record builds its arguments, passes a lambda to call_library, and then writes its outputs
 * whether or not the call succeeded. Once the record reports an error, every later call_library
 * does nothing, so steps can follow each other without checks in between. No state is kept here:
 * the channel lives in the handle that the caller passes along.
 */
#include "can/can_channel.h"

#include <algorithm>
#include <string_view>

#include "can/interface_library.h"

namespace orvane::can {
namespace {

constexpr std::uint32_t Mode = 0;              // mode flags of canOpen
constexpr std::int32_t last_identifier = 2046; // 2047, the highest 11-bit identifier, stays disabled

constexpr CMSG preset_receive_record{0, 8, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8}};

// One call into the interface library under the return-code rule. A library
// that cannot be bound fails the call in its place, and nothing is called.
// Only opening a channel tries to bind it again after a failure.
template <class Call>
void call_library(ErrorRecord& error, std::string_view routine, std::string_view message, Call&& call,
                  Attempt attempt = Attempt::last_failure)
{
    // Also null when `error` already reports an error, which is what skips the later steps of a
    // routine after its first failure.
    const Interface* can = bound(error, routine, attempt);
    if (can == nullptr) return;
    run_library_call(error, routine, message, [&] { return call(*can); });
}

CMSG frame_to_send(std::int32_t identifier, std::uint8_t length, std::span<const std::uint8_t> data) noexcept
{
    // The length is not fitted to the data: three bytes with length 8 go out as those three and
    // five zeros, while of twelve bytes only the first eight are copied.
    CMSG record{identifier, length, 0, 0, {}};
    std::copy_n(data.begin(), std::min(data.size(), record.data.size()), record.data.begin());
    return record;
}

CanReceivedFrame received(const CMSG& record) noexcept
{
    return {record.id, record.len, record.Msg_lost, record.data};
}

template <class Call>
void for_each_identifier(ErrorRecord& error, std::string_view routine, std::string_view message, Call&& call)
{
    // Up to 2047 calls, one per identifier. A failure at identifier 5 ends the loop with 0 to 4
    // already changed; nothing is rolled back.
    for (std::int32_t identifier = 0; identifier <= last_identifier && !error.status; ++identifier)
        call_library(error, routine, message, [&](const Interface& can) { return call(can, identifier); });
}

} // namespace

namespace {

// canOpen alone; the handle is -1 when it failed.
void open_channel(ErrorRecord& error, std::string_view routine, std::int32_t& CAN_handle,
                  const CanOpenSettings& settings)
{
    // A local takes the library's result, so the caller's handle is written once, after the
    // outcome is known.
    std::int32_t Variable_for_CAN_Handle = 0;
    call_library(
        error, routine, "Erron on canOpen()",
        [&](const Interface& can) {
            return can.canOpen(settings.CAN_Net_ID, Mode, settings.Tx_Queuesize, settings.Rx_Queuesize,
                               settings.Tx_Timeout, settings.Rx_Timeout, &Variable_for_CAN_Handle);
        },
        Attempt::bind_again);
    // No incoming error reached this far, so a reported one is the open's own.
    CAN_handle = error.status ? -1 : Variable_for_CAN_Handle;
}

} // namespace

void CAN_Open(ErrorRecord& error, std::int32_t& CAN_handle, const CanOpenSettings& settings)
{
    constexpr std::string_view routine = "CAN-Open";
    if (arrived_with_error(error)) return;
    std::int32_t Variable_for_CAN_Handle = -1;
    open_channel(error, routine, Variable_for_CAN_Handle, settings);
    // After a failed open the record already reports an error, so this call is skipped and the
    // library never sees the handle -1.
    call_library(error, routine, "Erron on canSetBaudrate()", [&](const Interface& can) {
        return can.canSetBaudrate(Variable_for_CAN_Handle, settings.CAN_Baudrate);
    });
    // Written even if only the baud rate failed, since the channel is then open and the caller
    // needs the handle to close it, with a clear record.
    CAN_handle = Variable_for_CAN_Handle;
}

void CAN_OpenChannel(ErrorRecord& error, std::int32_t& CAN_handle, const CanOpenSettings& settings)
{
    if (arrived_with_error(error)) return;
    open_channel(error, "CAN-Open", CAN_handle, settings);
}

void CAN_IdAddAll(ErrorRecord& error, std::int32_t CAN_Handle_in, std::int32_t& CAN_Handle_out)
{
    // call_library would skip the calls anyway; returning here is what leaves the output handle
    // untouched.
    if (arrived_with_error(error)) return;
    for_each_identifier(error, "CAN-IdAddAll", "Erron on canIdAdd()",
                        [&](const Interface& can, std::int32_t id) { return can.canIdAdd(CAN_Handle_in, id); });
    CAN_Handle_out = CAN_Handle_in;
}

void CAN_IdDeleteAll(ErrorRecord& error, std::int32_t CAN_Handle_in, std::int32_t& CAN_Handle_out)
{
    if (arrived_with_error(error)) return;
    for_each_identifier(error, "CAN-IdDeleteAll", "Erron on canIdDelete()",
                        [&](const Interface& can, std::int32_t id) { return can.canIdDelete(CAN_Handle_in, id); });
    CAN_Handle_out = CAN_Handle_in;
}

void CAN_Write(ErrorRecord& error, std::int32_t CAN_Handle_in, std::int32_t& CAN_Handle_out,
               std::int32_t CAN_Identifier, std::uint8_t D_Len, std::span<const std::uint8_t> Data_Byte_Array)
{
    if (arrived_with_error(error)) return;
    CMSG record = frame_to_send(CAN_Identifier, D_Len, Data_Byte_Array);
    std::int32_t No_of_CMSGs = 1;
    // The null last argument makes the call blocking, so the local record and count outlive their
    // use by the library.
    call_library(error, "CAN-Write", "Erron on canWrite()",
                 [&](const Interface& can) { return can.canWrite(CAN_Handle_in, &record, &No_of_CMSGs, nullptr); });
    CAN_Handle_out = CAN_Handle_in;
}

void CAN_Read(ErrorRecord& error, std::int32_t CAN_Handle_in, std::int32_t& CAN_Handle_out, CanReceivedFrame& frame)
{
    if (arrived_with_error(error)) return;
    CMSG record = preset_receive_record; // anew for every read: a read that writes nothing returns the preset
    std::int32_t No_of_CMSGs = 1;
    call_library(error, "CAN-Read", "Erron on canRead()",
                 [&](const Interface& can) { return can.canRead(CAN_Handle_in, &record, &No_of_CMSGs, nullptr); });
    CAN_Handle_out = CAN_Handle_in;
    // Copied after a failure too, so only the error record tells a preset frame from a received
    // one with the same content.
    frame = received(record);
}

void CAN_Close(ErrorRecord& error, std::int32_t CAN_Handle)
{
    // No check for an incoming error is needed first: `bound` makes it, and there is no output to
    // protect.
    call_library(error, "CAN-Close", "Erron on canClose()",
                 [&](const Interface& can) { return can.canClose(CAN_Handle); });
}

} // namespace orvane::can

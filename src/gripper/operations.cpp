#include "gripper/operations.h"

namespace orvane::gripper {
namespace {

void send(const ConnectionData& connection, const Message& message, ErrorRecord& error)
{
    write_Gripper(connection, message.data, message.length, error);
}

template <std::size_t N>
void send_all(const ConnectionData& connection, const std::array<Message, N>& messages, ErrorRecord& error)
{
    for (const Message& message : messages)
        send(connection, message, error); // skipped after a failure: CAN_Write does nothing then
}

} // namespace

ConnectionData init_Gripper(std::int32_t CAN_Net_ID, ErrorRecord& error)
{
    if (arrived_with_error(error)) return {-1, 0, 0, 0};
    const Identifiers ids = gripper_identifiers(Gripper_CAN_ID);
    ConnectionData connection{0, ids.Send_ID, ids.Receive_ID, ids.Error_ID};
    can::CanOpenSettings settings = channel_settings;
    settings.CAN_Net_ID = CAN_Net_ID;
    can::CAN_Open(error, connection.CAN_Handle, settings);
    can::CAN_IdAddAll(error, connection.CAN_Handle, connection.CAN_Handle);
    send(connection, opening_message_1, error);
    send(connection, opening_message_2, error);
    return connection;
}

void write_Gripper(const ConnectionData& connection, std::span<const std::uint8_t> Data_Byte_Array,
                   std::uint8_t Message_Length, ErrorRecord& error)
{
    // CAN_Write wants a variable for the handle it hands back; the connection is const, so that
    // value is dropped here.
    std::int32_t handle_out = connection.CAN_Handle;
    can::CAN_Write(error, connection.CAN_Handle, handle_out, connection.Send_ID, Message_Length, Data_Byte_Array);
}

void movpos_Gripper(const ConnectionData& connection, const MoveParameters& parameters, ErrorRecord& error)
{
    if (arrived_with_error(error)) return;
    send_all(connection, move_command(parameters), error);
}

void grip_Gripper(const ConnectionData& connection, const GripParameters& parameters, ErrorRecord& error)
{
    if (arrived_with_error(error)) return;
    send_all(connection, grip_command(parameters), error);
}

GripperReading read_Gripper(const ConnectionData& connection, ErrorRecord& error, MessageLog& log, Clock& clock)
{
    const bool first_read = log.take_first_read_note(); // consumed also when the read returns early
    if (arrived_with_error(error)) return {};
    if (first_read) log.clear();
    std::int32_t handle_out = connection.CAN_Handle;
    can::CanReceivedFrame frame;
    can::CAN_Read(error, connection.CAN_Handle, handle_out, frame);
    if (!error.status) {
        log.prepend_line(log_line(clock.time_of_day(), frame.CAN_Identifier, frame.Len, frame.Data).view());
    } else {
        // Nothing arrived in time: normal when polling.
        (void)clear_expected(error, can::receive_timeout_code);
    }
    return {frame.CAN_Identifier, frame.Len, frame.Data, true};
}

void close_Gripper(const ConnectionData& connection, ErrorRecord& error, Clock& clock)
{
    std::int32_t handle = connection.CAN_Handle;
    can::CAN_Write(error, connection.CAN_Handle, handle, connection.Send_ID, closing_message.length,
                   closing_message.data);
    clock.wait_at_least(milliseconds_to_wait);
    can::CAN_IdDeleteAll(error, handle, handle);
    can::CAN_Close(error, handle);
}

} // namespace orvane::gripper

// The gripper's exports: each reads like its parameter list.
#include "gripper/operations.h"
#include "interface/device_exports.h"
#include "orvane.h"
#include "platform/unload_registry.h"

// The number of bytes in::record reads from the host and out::record writes back; a change of size
// or layout breaks hosts built against the old declaration.
static_assert(sizeof(OrvaneGripperConnectionData) == 16, "16-byte gripper record on every target");

namespace orvane {
namespace {

using gripper::ConnectionData;
using gripper::FloatBits;

// Positional, in the order CAN_Handle, Send_ID, Receive_ID, Error_ID. All four are std::int32_t,
// so two exchanged fields would still compile and could send frames under the wrong identifier.
ConnectionData from_host(const OrvaneGripperConnectionData& r) noexcept
{
    return {r.can_handle, r.send_id, r.receive_id, r.error_id};
}

OrvaneGripperConnectionData to_host(const ConnectionData& c) noexcept
{
    OrvaneGripperConnectionData r{};
    r.can_handle = c.CAN_Handle;
    r.send_id = c.Send_ID;
    r.receive_id = c.Receive_ID;
    r.error_id = c.Error_ID;
    return r;
}

// Message_Length and the size of Data_Byte_Array are independent: the first is the caller's number
// as given, the second the count of bytes really copied. With a null data pointer the vector is
// empty while Message_Length may still be 8.
struct WriteStorage {
    OrvaneGripperConnectionData connection_in;
    std::uint8_t Message_Length = 0;
    Bytes Data_Byte_Array;
    ErrorRecord error;
};

struct MoveStorage {
    OrvaneGripperConnectionData connection_in;
    gripper::MoveParameters parameters;
    ErrorRecord error;
};

struct GripStorage {
    OrvaneGripperConnectionData connection_in;
    gripper::GripParameters parameters;
    ErrorRecord error;
};

struct ReadStorage {
    OrvaneGripperConnectionData connection_in;
    ErrorRecord error;
    gripper::GripperReading reading;
};

// Until unload: a call still in flight while the process exits keeps its frame.
platform::UntilUnload<CallFrame<InitStorage<std::int32_t, OrvaneGripperConnectionData>>> init_frame;
platform::UntilUnload<CallFrame<WriteStorage>> write_frame;
platform::UntilUnload<CallFrame<MoveStorage>> movpos_frame;
platform::UntilUnload<CallFrame<GripStorage>> grip_frame;
platform::UntilUnload<CallFrame<ReadStorage>> read_frame;
// A close keeps its frame for at least the 500 ms wait, so a second closeGripper, even for another
// channel, starts only after it; the other exports use other frames and do not queue behind it.
platform::UntilUnload<CallFrame<ConnectionStorage<OrvaneGripperConnectionData>>> close_frame;

} // namespace
} // namespace orvane

using namespace orvane;

// The record is copied out even with an error set. That matters when init_Gripper fails after
// opening the channel: it stays open, and the returned handle is what closeGripper needs to close
// it later.
extern "C" ORVANE_EXPORT void ORVANE_CALL initGripper(int32_t can_net_id, OrvaneGripperConnectionData* connection,
                                                      const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    init_call(
        *init_frame, "initGripper", [&](std::int32_t& CAN_Net_ID) { CAN_Net_ID = can_net_id; }, error_in,
        [](std::int32_t CAN_Net_ID, ErrorRecord& error) { return to_host(gripper::init_Gripper(CAN_Net_ID, error)); },
        connection, error_out);
}

extern "C" ORVANE_EXPORT void ORVANE_CALL writeGripper(const OrvaneGripperConnectionData* connection_in,
                                                       uint8_t message_length, const uint8_t* data, int32_t data_count,
                                                       const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    write_frame->call(
        "writeGripper", error_out,
        [&](WriteStorage& s) {
            in::record(connection_in, s.connection_in);
            s.Message_Length = message_length;
            // Copies at most can::frame_data_bytes bytes, however large data_count is; a negative
            // count gives an empty vector.
            in::array(data, data_count, can::frame_data_bytes, s.Data_Byte_Array);
            in::error(error_in, s.error);
        },
        [](WriteStorage& s) {
            gripper::write_Gripper(from_host(s.connection_in), s.Data_Byte_Array, s.Message_Length, s.error);
        },
        [&](const WriteStorage& s) { out::error(s.error, error_out); });
}

extern "C" ORVANE_EXPORT void ORVANE_CALL movposGripper(const OrvaneGripperConnectionData* connection_in,
                                                        float position_mm, float velocity_mm_s,
                                                        float acceleration_mm_s2, float jerk_mm_s3, float max_current_A,
                                                        const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    // Copy-in captures by reference so that of_slot is given the export's own parameters; a
    // capture by value would copy each float first.
    movpos_frame->call(
        "movposGripper", error_out,
        [&](MoveStorage& s) {
            in::record(connection_in, s.connection_in);
            // Bit patterns straight from the argument slots: see FloatBits.
            s.parameters = {.Position_mm = FloatBits::of_slot(position_mm),
                            .Velocity_mm_s = FloatBits::of_slot(velocity_mm_s),
                            .Acceleration_mm_s2 = FloatBits::of_slot(acceleration_mm_s2),
                            .Jerk_mm_s3 = FloatBits::of_slot(jerk_mm_s3),
                            .Max_Current_A = FloatBits::of_slot(max_current_A)};
            // The last read of host memory: the run step works from the storage alone, so error_in
            // and error_out may be the same record.
            in::error(error_in, s.error);
        },
        [](MoveStorage& s) { gripper::movpos_Gripper(from_host(s.connection_in), s.parameters, s.error); },
        [&](const MoveStorage& s) { out::error(s.error, error_out); });
}

// Has a frame of its own, so a grip does not wait for a move still running in movpos_frame; two
// grips do queue.
extern "C" ORVANE_EXPORT void ORVANE_CALL gripGripper(const OrvaneGripperConnectionData* connection_in, float current_A,
                                                      float max_velocity_mm_s, const OrvaneErrorRecord* error_in,
                                                      OrvaneErrorRecord* error_out)
{
    grip_frame->call(
        "gripGripper", error_out,
        [&](GripStorage& s) {
            in::record(connection_in, s.connection_in);
            s.parameters = {.Current_A = FloatBits::of_slot(current_A),
                            .Max_Velocity_mm_s = FloatBits::of_slot(max_velocity_mm_s)};
            in::error(error_in, s.error);
        },
        [](GripStorage& s) { gripper::grip_Gripper(from_host(s.connection_in), s.parameters, s.error); },
        [&](const GripStorage& s) { out::error(s.error, error_out); });
}

extern "C" ORVANE_EXPORT void ORVANE_CALL readGripper(const OrvaneGripperConnectionData* connection_in,
                                                      int32_t* can_identifier, uint8_t* message_length, uint8_t* data,
                                                      int32_t data_capacity, char* cmsgs, int32_t cmsgs_capacity,
                                                      const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    read_frame->call(
        "readGripper", error_out,
        [&](ReadStorage& s) {
            in::record(connection_in, s.connection_in);
            in::error(error_in, s.error);
        },
        [](ReadStorage& s) { s.reading = gripper::read_Gripper(from_host(s.connection_in), s.error); },
        [&](const ReadStorage& s) {
            const gripper::GripperReading& r = s.reading;
            // After an incoming error both numbers are written as 0, so old values in the host's
            // variables do not pass for a new frame; a null pointer is skipped.
            out::number(r.CAN_Identifier, can_identifier);
            out::number(r.Message_Length, message_length);
            // Message_Length does not shorten the copy: a produced reading offers all 8 bytes, so
            // a 3-byte frame with data_capacity 8 writes 8, and a capacity of 4 writes 4. Without
            // a reading the span is empty and the host's buffer stays as it was.
            out::byte_array({r.Data_Byte_Array.data(), r.produced ? r.Data_Byte_Array.size() : 0}, data, data_capacity);
            // Straight from the log: only this export's reads change it, and they wait for this one.
            if (r.produced)
                gripper::message_log().with_text(
                    [&](std::string_view text) { out::text_buffer(text, cmsgs, cmsgs_capacity); });
            else
                out::text_buffer({}, cmsgs, cmsgs_capacity);
            out::error(s.error, error_out);
        });
}

// error_in decides whether the channel closes: an error there keeps it open, so a host that wants
// the channel released has to pass a record without one, even after an earlier failure.
extern "C" ORVANE_EXPORT void ORVANE_CALL closeGripper(const OrvaneGripperConnectionData* connection_in,
                                                       const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    connection_call(
        *close_frame, "closeGripper", connection_in, error_in, error_out,
        [](const OrvaneGripperConnectionData& c, ErrorRecord& error) { gripper::close_Gripper(from_host(c), error); });
}

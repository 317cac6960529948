// The I/O card's exports: each reads like its parameter list. Each has a
// frame of its own, so a read waiting up to 1000 ms for the card holds up
// neither a write nor the close that ends it.
#include <vector>

#include "interface/device_exports.h"
#include "iocard/operations.h"
#include "orvane.h"
#include "platform/unload_registry.h"

namespace orvane {
namespace {

using iocard::ConnectionData;

// in::record and out::record copy sizeof bytes from and to the host's memory, so padding or a new
// field would make them run past the 12 bytes the host provides.
static_assert(sizeof(OrvaneCardConnectionData) == 12, "12-byte card record on every target");

// The initialiser is positional and has to follow the member order of iocard::ConnectionData; the
// two ports stand next to each other, where an exchange is easy to miss.
ConnectionData from_host(const OrvaneCardConnectionData& r) noexcept
{
    return {r.net_address, r.port_read, r.port_send, r.connection_id};
}

// Fields are matched by name here, also across the spelling change from connection_ID to
// connection_id, so member order does not matter in this direction.
OrvaneCardConnectionData to_host(const ConnectionData& c) noexcept
{
    OrvaneCardConnectionData r{};
    r.net_address = c.net_address;
    r.port_read = c.port_read;
    r.port_send = c.port_send;
    r.connection_id = c.connection_ID;
    return r;
}

// Lives in the frame and is reused from call to call. Copy-in replaces the connection and the
// error, the run step replaces the reading, and a throw in either step skips copy-out, so a
// previous call's reading does not reach the host.
struct ReadStorage {
    OrvaneCardConnectionData connection_in;
    ErrorRecord error;
    iocard::Reading reading;
};

struct WriteStorage {
    OrvaneCardConnectionData connection_in;
    std::vector<std::int32_t> Computer_Olimex;
    bool too_many = false; // more offsets than one datagram carries
    ErrorRecord error;
};

// Refused before the host's array is read: a count that large cannot be
// sent, and may well overstate the array.
void refuse_too_many(ErrorRecord& error) noexcept
{
    run_step(error, "_write-Olimex", [] {
        return step_failed(ORVANE_ERROR_DATAGRAM_TOO_LARGE, "UDP Write: more offsets than one datagram carries");
    });
}

// Until unload: a call still in flight while the process exits keeps its frame.
platform::UntilUnload<CallFrame<InitStorage<std::string, OrvaneCardConnectionData>>> init_frame;
platform::UntilUnload<CallFrame<ReadStorage>> read_frame;
platform::UntilUnload<CallFrame<WriteStorage>> write_frame;
platform::UntilUnload<CallFrame<ConnectionStorage<OrvaneCardConnectionData>>> close_frame;

} // namespace
} // namespace orvane

using namespace orvane;

// A null IP becomes the empty text and still goes to init_Olimex. The record is copied out
// whatever the error says, so the host has to look at error_out before using it.
extern "C" ORVANE_EXPORT void ORVANE_CALL initOlimex(const char* IP, OrvaneCardConnectionData* connection,
                                                     const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    init_call(
        *init_frame, "initOlimex", [&](std::string& ip) { in::text(IP, ip); }, error_in,
        [](const std::string& ip, ErrorRecord& error) { return to_host(iocard::init_Olimex(ip, error)); }, connection,
        error_out);
}

// Both counts are capacity on entry and result on return: with 6 values produced and a count of 4,
// clamp(6, 0, 4) copies 4 and reports 4; with a null buffer nothing is copied and 6 is reported.
extern "C" ORVANE_EXPORT void ORVANE_CALL readOlimex(const OrvaneCardConnectionData* connection_in,
                                                     int32_t* Main_Olimex, int32_t* Main_Olimex_count,
                                                     int32_t* Servo_Olimex, int32_t* Servo_Olimex_count,
                                                     const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    read_frame->call(
        "readOlimex", error_out,
        [&](ReadStorage& s) {
            in::record(connection_in, s.connection_in);
            in::error(error_in, s.error);
        },
        [](ReadStorage& s) { s.reading = iocard::read_Olimex(from_host(s.connection_in), s.error); },
        [&](const ReadStorage& s) {
            const std::size_t n = s.reading.count;
            out::numeric_array<std::int32_t>({s.reading.Main_Olimex.data(), n}, Main_Olimex, Main_Olimex_count);
            out::numeric_array<std::int32_t>({s.reading.Servo_Olimex.data(), n}, Servo_Olimex, Servo_Olimex_count);
            out::error(s.error, error_out);
        });
}

extern "C" ORVANE_EXPORT void ORVANE_CALL writeOlimex(const OrvaneCardConnectionData* connection_in,
                                                      const int32_t* Computer_Olimex, int32_t Computer_Olimex_count,
                                                      const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    write_frame->call(
        "writeOlimex", error_out,
        [&](WriteStorage& s) {
            in::record(connection_in, s.connection_in);
            // A count equal to most_offsets still passes; one more sets the flag. A null array is
            // left out of the test, because in::array turns it into an empty list whatever its
            // count.
            s.too_many =
                Computer_Olimex != nullptr && Computer_Olimex_count > static_cast<std::int32_t>(iocard::most_offsets);
            in::array(Computer_Olimex, s.too_many ? 0 : Computer_Olimex_count, iocard::most_offsets, s.Computer_Olimex);
            in::error(error_in, s.error);
        },
        [](WriteStorage& s) {
            if (s.too_many)
                refuse_too_many(s.error);
            else
                iocard::write_Olimex(from_host(s.connection_in), s.error, s.Computer_Olimex);
        },
        [&](const WriteStorage& s) { out::error(s.error, error_out); });
}

// The host's record is only read, so it still carries the old connection_id after the close.
extern "C" ORVANE_EXPORT void ORVANE_CALL closeOlimex(const OrvaneCardConnectionData* connection_in,
                                                      const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    connection_call(
        *close_frame, "closeOlimex", connection_in, error_in, error_out,
        [](const OrvaneCardConnectionData& c, ErrorRecord& error) { iocard::close_Olimex(from_host(c), error); });
}

// The sensor's exports: each reads like its parameter list.
#include <array>

#include "ftsensor/operations.h"
#include "interface/device_exports.h"
#include "orvane.h"
#include "platform/unload_registry.h"

namespace orvane {
namespace {

using ftsensor::ConnectionData;

// Positional, so it has to follow the order net_address, port, connection_ID. The fields are
// copied by value; in a packed record they may lie unaligned, where a reference to one would not
// do.
ConnectionData from_host(const OrvaneSensorConnectionData& r) noexcept
{
    return {r.net_address, r.port, r.connection_id};
}

OrvaneSensorConnectionData to_host(const ConnectionData& c) noexcept
{
    OrvaneSensorConnectionData r{};
    r.net_address = c.net_address;
    r.port = c.port;
    r.connection_id = c.connection_ID;
    return r;
}

struct ReadStorage {
    OrvaneSensorConnectionData connection_in;
    ErrorRecord error;
    ftsensor::Reading reading;
    // One slot per header field: reading.count has to stay at 3 or below for the copying loop in
    // readFTSensor.
    std::array<Bytes, 3> header;
    std::size_t header_count = 0;
};

// Until unload: a call still in flight while the process exits keeps its frame.
platform::UntilUnload<CallFrame<InitStorage<std::string, OrvaneSensorConnectionData>>> init_frame;
platform::UntilUnload<CallFrame<ReadStorage>> read_frame;
// Separate from read_frame, so a bias does not wait for a read in progress.
platform::UntilUnload<CallFrame<ConnectionStorage<OrvaneSensorConnectionData>>> bias_frame;
platform::UntilUnload<CallFrame<ConnectionStorage<OrvaneSensorConnectionData>>> close_frame;

} // namespace
} // namespace orvane

using namespace orvane;

extern "C" ORVANE_EXPORT void ORVANE_CALL initFTSensor(const char* IP, OrvaneSensorConnectionData* connection,
                                                       const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    init_call(
        *init_frame, "initFTSensor", [&](std::string& ip) { in::text(IP, ip); }, error_in,
        [](const std::string& ip, ErrorRecord& error) { return to_host(ftsensor::init_FT_sensor(ip, error)); },
        connection, error_out);
}

// The two counts work independently: with 3 values produced, a forces_count of 2 gets two forces
// and reports 2, while a null torques buffer reports 3. A buffer without a count receives nothing.
extern "C" ORVANE_EXPORT void ORVANE_CALL readFTSensor(const OrvaneSensorConnectionData* connection_in,
                                                       OrvaneTextArrayHandle* header, double* forces,
                                                       int32_t* forces_count, double* torques, int32_t* torques_count,
                                                       const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    read_frame->call(
        "readFTSensor", error_out,
        [&](ReadStorage& s) {
            in::record(connection_in, s.connection_in);
            in::error(error_in, s.error);
        },
        [](ReadStorage& s) {
            s.reading = ftsensor::read_FT_sensor(from_host(s.connection_in), s.error);
            s.header_count = s.reading.count;
            // Done in the run step and not in copy-out because assign can run out of memory: a
            // throw here makes the frame return before any output is written, where a throw during
            // copy-out could leave the host with some outputs new and others old.
            for (std::size_t i = 0; i < s.header_count; ++i) {
                const auto field = s.reading.Data_header[i].view();
                // assign replaces the bytes of the previous call and can reuse their memory. Slots
                // from header_count on may keep old bytes, which the span passed to text_array
                // leaves out.
                s.header[i].assign(field.begin(), field.end());
            }
        },
        [&](const ReadStorage& s) {
            const std::size_t n = s.reading.count;
            out::text_array({s.header.data(), s.header_count}, header);
            out::numeric_array<double>({s.reading.Forces_N.data(), n}, forces, forces_count);
            out::numeric_array<double>({s.reading.Torques_Nm.data(), n}, torques, torques_count);
            out::error(s.error, error_out);
        });
}

// A null connection_in becomes the all-zero record and the operation still runs with it. error_out
// is the only output, so a host that passes null there learns nothing of the outcome.
extern "C" ORVANE_EXPORT void ORVANE_CALL biasFTSensor(const OrvaneSensorConnectionData* connection_in,
                                                       const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    connection_call(
        *bias_frame, "biasFTSensor", connection_in, error_in, error_out,
        [](const OrvaneSensorConnectionData& c, ErrorRecord& error) { ftsensor::bias_FT_sensor(from_host(c), error); });
}

extern "C" ORVANE_EXPORT void ORVANE_CALL closeFTSensor(const OrvaneSensorConnectionData* connection_in,
                                                        const OrvaneErrorRecord* error_in, OrvaneErrorRecord* error_out)
{
    connection_call(*close_frame, "closeFTSensor", connection_in, error_in, error_out,
                    [](const OrvaneSensorConnectionData& c, ErrorRecord& error) {
                        ftsensor::close_FT_sensor(from_host(c), error);
                    });
}

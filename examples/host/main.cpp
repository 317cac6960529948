// A host of Orvane: is the library ready, and, given a sensor's address, one
// init, bias, read and close, printing the forces and torques.
//
//   orvane_host [SENSOR_ADDRESS]
//
// Exit codes: 0 done, 1 library not ready, 2 cannot load the library, 3 a
// device call failed.
#include <cstdio>
#include <string>

#include <orvane_loader.h>

// Fills `lib` with the library's functions, or says why it cannot.
bool bind_orvane(OrvaneLibrary& lib, std::string& why);

namespace {

constexpr int exit_ok = 0, exit_not_ready = 1, exit_cannot_load = 2, exit_device_error = 3;
// A read waits 1 ms for the sensor, so a single one may time out.
constexpr int read_attempts = 10;

// The first header field: the sensor's sequence number, big-endian as sent.
unsigned long sequence_of(OrvaneTextArrayHandle header)
{
    const OrvaneTextHandle field = orvane_text_array_at(header, 0);
    const unsigned char* bytes = orvane_text_bytes(field);
    unsigned long value = 0;
    for (int32_t i = 0; i < orvane_text_length(field); ++i)
        value = (value << 8) | bytes[i];
    return value;
}

bool report(const char* step, const OrvaneErrorRecord& error)
{
    if (error.status == 0) return true;
    const OrvaneTextHandle source = error.source;
    std::fprintf(stderr, "%s failed, code %d: %.*s\n", step, static_cast<int>(error.code),
                 static_cast<int>(orvane_text_length(source)),
                 reinterpret_cast<const char*>(orvane_text_bytes(source)));
    return false;
}

int sensor_session(const OrvaneLibrary& lib, const char* address)
{
    OrvaneSensorConnectionData connection{};
    OrvaneErrorRecord error{};
    OrvaneTextArrayHandle header = nullptr;
    double forces[3] = {}, torques[3] = {};

    lib.initFTSensor(address, &connection, nullptr, &error);
    bool ok = report("initFTSensor", error);
    if (ok) {
        std::printf("sensor %s: connection %u\n", address, static_cast<unsigned>(connection.connection_id));
        lib.biasFTSensor(&connection, nullptr, &error);
        ok = report("biasFTSensor", error);
    }
    for (int attempt = 0; ok && attempt < read_attempts; ++attempt) {
        int32_t forces_count = 3, torques_count = 3;
        lib.readFTSensor(&connection, &header, forces, &forces_count, torques, &torques_count, nullptr, &error);
        if (error.status == 0 || error.code != ORVANE_ERROR_TIMEOUT) break;
    }
    ok = ok && report("readFTSensor", error);
    if (ok)
        std::printf("sample %lu\nforces [N]   %9.4f %9.4f %9.4f\ntorques [Nm] %9.4f %9.4f %9.4f\n", sequence_of(header),
                    forces[0], forces[1], forces[2], torques[0], torques[1], torques[2]);

    // The endpoint is closed whatever happened before.
    OrvaneErrorRecord closing{};
    lib.closeFTSensor(&connection, nullptr, &closing);
    ok = report("closeFTSensor", closing) && ok;
    if (ok) std::printf("closed\n");

    orvane_release_text_array(&header);
    orvane_release_error(&error);
    orvane_release_error(&closing);
    return ok ? exit_ok : exit_device_error;
}

} // namespace

int main(int argc, char** argv)
{
    OrvaneLibrary lib{};
    std::string why;
    if (!bind_orvane(lib, why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return exit_cannot_load;
    }
    char text[128] = "";
    const int32_t status = lib.LVDLLStatus(text, sizeof text, nullptr);
    std::printf("LVDLLStatus: %d, %s\n", static_cast<int>(status), text);
    int result = status == 0 ? exit_ok : exit_not_ready;
    if (result == exit_ok && argc > 1) result = sensor_session(lib, argv[1]);
    orvane_unload(&lib);
    return result;
}

// orvane-read-timing: how long a 1 ms sensor read lasts, beside one bare
// 1 ms wait of the system's own and beside raw exchanges of the same request
// with the same simulator, taken side by side in blocks that take turns, so
// that the noise of the machine falls on all alike. Made for the Windows
// build under Wine, where the library's waits are Winsock's and Wine's; it
// runs natively too. Beside the simulated sensor (with_sims):
//
//   orvane-read-timing [READS [LIBRARY...]]
//
// READS of each kind (default 5000, in blocks of 100); with LIBRARY files,
// every read kind for each of them in the same run (one connection at a
// time: they bind the same port). Read kinds: the silent read (the sensor
// answers nothing), the answered read, and a read whose request is answered
// from a foreign address 0.5 and 0.9 ms later (that datagram is dropped and
// the read goes on to its deadline). Beside them: the bare wait, and the
// request sent on a plain socket then its reply taken by a blocking receive,
// by a wait on the socket (beside a cancel object nothing sets, as the
// library waits) then a receive, and by a receive that does not block first
// and only then that wait. Each row: durations in ms from call to return,
// and the calling thread's processor time per call ("cpu"), where a read
// that looks instead of waiting shows.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ftsensor/datagrams.h"
#include "orvane_loader.h"
#include "support/platform/waits.h"
#include "support/sim_control.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::testing::SensorSim;
using orvane::testing::timing::BareWait;
using orvane::testing::timing::PlainSockets;
using orvane::testing::timing::thread_cpu_ms;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The library's request on plain sockets to the simulated sensor: nothing
// else than what a driver of its own would do.
class RawExchange {
public:
    explicit RawExchange(const std::string& sensor)
        : request_(orvane::ftsensor::FT_sensor_commands(orvane::ftsensor::Command::Aquire_once)),
          sockets_(sensor, SensorSim::port)
    {
    }

    bool blocking() { return send(Kind::blocking) && sockets_.receive(Kind::blocking); }

    bool wait_then_receive() { return send(Kind::waiting) && wait_and_receive(); }

    bool receive_then_wait() { return send(Kind::waiting) && (sockets_.receive(Kind::waiting) || wait_and_receive()); }

private:
    using Kind = PlainSockets::Kind;

    bool send(Kind kind) { return sockets_.send(kind, request_); }

    // A reply taken by a receive before the wait leaves the event set, so a
    // wait may end with nothing there: wait again, as the library does.
    bool wait_and_receive()
    {
        while (sockets_.wait())
            if (sockets_.receive(Kind::waiting)) return true;
        return false;
    }

    orvane::ftsensor::CommandMessage request_;
    PlainSockets sockets_;
};

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(samples.size()) + 0.999999);
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

enum class Shape { read, bare_wait, raw_blocking, raw_wait_then_receive, raw_receive_then_wait };
enum class Sensor { silent, answers, foreign_at_500_us, foreign_at_900_us };

struct Kind {
    std::string name;
    Shape shape;
    Sensor sensor;
    std::size_t library = 0;
    std::vector<double> ms;
    double cpu_ms = 0;  // the thread's processor time over all of them
    int unexpected = 0; // reads that did not end as their kind must (code 0 when answered, 56 otherwise)
};

void set_up(SensorSim& sim, Sensor sensor)
{
    sim.reset();
    switch (sensor) {
    case Sensor::silent:
        sim.drop(1000000000);
        break;
    case Sensor::answers:
        break;
    case Sensor::foreign_at_500_us:
    case Sensor::foreign_at_900_us:
        sim.foreign(true);
        sim.delay(std::chrono::microseconds(sensor == Sensor::foreign_at_500_us ? 500 : 900));
        break;
    }
}

std::vector<Kind> kinds_for(std::size_t libraries)
{
    std::vector<Kind> kinds = {
        {"bare 1 ms event wait", Shape::bare_wait, Sensor::silent, 0, {}},
        {"raw: send, blocking receive", Shape::raw_blocking, Sensor::answers, 0, {}},
        {"raw: send, wait, receive", Shape::raw_wait_then_receive, Sensor::answers, 0, {}},
        {"raw: send, receive, wait, receive", Shape::raw_receive_then_wait, Sensor::answers, 0, {}},
    };
    const std::pair<const char*, Sensor> reads[] = {{"answered read", Sensor::answers},
                                                    {"silent read", Sensor::silent},
                                                    {"read, foreign datagram at 0.5 ms", Sensor::foreign_at_500_us},
                                                    {"read, foreign datagram at 0.9 ms", Sensor::foreign_at_900_us}};
    for (const auto& [name, sensor] : reads)
        for (std::size_t library = 0; library < libraries; ++library)
            kinds.push_back({libraries > 1 ? std::string(name) + " [" + std::to_string(library + 1) + "]" : name,
                             Shape::read,
                             sensor,
                             library,
                             {}});
    return kinds;
}

bool read_once(OrvaneLibrary& lib, OrvaneSensorConnectionData& connection, Sensor sensor)
{
    double forces[3], torques[3];
    std::int32_t forces_count = 3, torques_count = 3;
    OrvaneErrorRecord error{};
    lib.readFTSensor(&connection, nullptr, forces, &forces_count, torques, &torques_count, nullptr, &error);
    const bool expected = error.code == (sensor == Sensor::answers ? 0 : ORVANE_ERROR_TIMEOUT);
    orvane_release_error(&error);
    return expected;
}

bool exchange_once(RawExchange& raw, BareWait& bare, Shape shape)
{
    switch (shape) {
    case Shape::bare_wait:
        bare.once();
        return true;
    case Shape::raw_blocking:
        return raw.blocking();
    case Shape::raw_wait_then_receive:
        return raw.wait_then_receive();
    case Shape::raw_receive_then_wait:
        return raw.receive_then_wait();
    case Shape::read:
        break;
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    const int reads = argc > 1 ? std::atoi(argv[1]) : 5000;
    constexpr int block = 100;
    std::vector<const char*> paths(argv + std::min(argc, 2), argv + argc);
    if (paths.empty()) paths.push_back(nullptr);
    std::vector<OrvaneLibrary> libs(paths.size());
    char why[512];
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (orvane_load(&libs[i], paths[i], why, sizeof why) != 0) {
            std::fprintf(stderr, "orvane-read-timing: %s\n", why);
            return 1;
        }
    }
    int status = 0;
    try {
        SensorSim sim;
        RawExchange raw(sim.address());
        BareWait bare;
        std::vector<Kind> kinds = kinds_for(libs.size());
        for (Kind& kind : kinds)
            kind.ms.reserve(static_cast<std::size_t>(reads));
        for (int done = 0; done < reads; done += block) {
            for (std::size_t pass = 0; pass < kinds.size(); ++pass) {
                Kind& kind = kinds[(pass + static_cast<std::size_t>(done / block)) % kinds.size()];
                set_up(sim, kind.sensor);
                OrvaneLibrary& lib = libs[kind.library];
                OrvaneSensorConnectionData connection{};
                if (kind.shape == Shape::read) {
                    OrvaneErrorRecord error{};
                    lib.initFTSensor(sim.address().c_str(), &connection, nullptr, &error);
                    const std::int32_t code = error.code;
                    orvane_release_error(&error);
                    if (code != 0) throw std::runtime_error("init failed, code " + std::to_string(code));
                }
                const double cpu_before = thread_cpu_ms();
                for (int i = 0; i < block; ++i) {
                    const Clock::time_point start = Clock::now();
                    const bool expected = kind.shape == Shape::read ? read_once(lib, connection, kind.sensor)
                                                                    : exchange_once(raw, bare, kind.shape);
                    kind.ms.push_back(ms_since(start));
                    if (!expected) ++kind.unexpected;
                }
                kind.cpu_ms += thread_cpu_ms() - cpu_before;
                if (kind.shape == Shape::read) {
                    OrvaneErrorRecord error{};
                    lib.closeFTSensor(&connection, nullptr, &error);
                    orvane_release_error(&error);
                }
            }
        }
        // A late reply must not fall into the next block's reads: set_up resets the sensor first.
        sim.reset();
        for (std::size_t i = 0; i < paths.size(); ++i)
            std::printf("library [%zu]: %s\n", i + 1, paths[i] != nullptr ? paths[i] : ORVANE_LIBRARY_NAME);
        std::printf("%-40s %6s %8s %8s %8s %8s %8s %10s\n", "ms", "n", "median", "p90", "p99", "max", "cpu",
                    "unexpected");
        for (const Kind& kind : kinds)
            std::printf("%-40s %6zu %8.3f %8.3f %8.3f %8.3f %8.3f %10d\n", kind.name.c_str(), kind.ms.size(),
                        percentile(kind.ms, 50), percentile(kind.ms, 90), percentile(kind.ms, 99),
                        percentile(kind.ms, 100), kind.cpu_ms / static_cast<double>(kind.ms.size()), kind.unexpected);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "orvane-read-timing: %s\n", failure.what());
        status = 1;
    }
    for (OrvaneLibrary& lib : libs)
        orvane_unload(&lib);
    return status;
}

// orvane-read-timing: how long a 1 ms sensor read lasts, beside one bare
// 1 ms wait of the system's own, taken side by side in blocks that take
// turns, so that the noise of the machine falls on all alike. Made for the
// Windows build under Wine, where the library's waits are Winsock's and
// Wine's; it runs natively too. Beside the simulated sensor (with_sims):
//
//   orvane-read-timing [READS]     (default 5000 of each kind, in blocks of 100)
//
// Kinds: the silent read (the sensor answers nothing), the bare wait, and a
// read whose request is answered from a foreign address 0.5 and 0.9 ms
// later: that datagram is dropped and the read goes on to its deadline.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include "orvane_loader.h"
#include "support/sim_control.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::testing::SensorSim;

double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One wait of 1 ms on an event that nothing sets.
class BareWait {
public:
#ifdef _WIN32
    BareWait() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
    ~BareWait()
    {
        CloseHandle(event_);
    }
    void once()
    {
        WaitForSingleObject(event_, 1);
    }

private:
    HANDLE event_;
#else
    BareWait() : event_(eventfd(0, EFD_NONBLOCK)) {}
    ~BareWait()
    {
        close(event_);
    }
    void once()
    {
        pollfd watched{event_, POLLIN, 0};
        const timespec time{0, 1000000};
        ppoll(&watched, 1, &time, nullptr);
    }

private:
    int event_;
#endif
    BareWait(const BareWait&) = delete;
    BareWait& operator=(const BareWait&) = delete;
};

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(samples.size()) + 0.999999);
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

struct Kind {
    const char* name;
    long foreign_delay_us; // -1: silent; -2: the bare wait
    std::vector<double> ms;
    int other_errors = 0;
};

} // namespace

int main(int argc, char** argv)
{
    const int reads = argc > 1 ? std::atoi(argv[1]) : 5000;
    constexpr int block = 100;
    OrvaneLibrary lib;
    char why[512];
    if (orvane_load(&lib, nullptr, why, sizeof why) != 0) {
        std::fprintf(stderr, "orvane-read-timing: %s\n", why);
        return 1;
    }
    try {
        SensorSim sim;
        sim.reset();
        OrvaneSensorConnectionData connection{};
        OrvaneErrorRecord error{};
        lib.initFTSensor(sim.address().c_str(), &connection, nullptr, &error);
        if (error.status != 0) {
            std::fprintf(stderr, "orvane-read-timing: init failed, code %d\n", static_cast<int>(error.code));
            return 1;
        }
        BareWait bare;
        std::vector<Kind> kinds = {{"silent read", -1, {}},
                                   {"bare 1 ms event wait", -2, {}},
                                   {"read, foreign datagram at 0.5 ms", 500, {}},
                                   {"read, foreign datagram at 0.9 ms", 900, {}}};
        for (Kind& kind : kinds)
            kind.ms.reserve(static_cast<std::size_t>(reads));
        for (int done = 0; done < reads; done += block) {
            for (std::size_t pass = 0; pass < kinds.size(); ++pass) {
                Kind& kind = kinds[(pass + static_cast<std::size_t>(done / block)) % kinds.size()];
                if (kind.foreign_delay_us == -1) {
                    sim.foreign(false);
                    sim.drop(1000000000);
                } else if (kind.foreign_delay_us >= 0) {
                    sim.drop(0);
                    sim.foreign(true);
                    sim.delay(std::chrono::microseconds(kind.foreign_delay_us));
                }
                for (int i = 0; i < block; ++i) {
                    const Clock::time_point start = Clock::now();
                    if (kind.foreign_delay_us == -2) {
                        bare.once();
                    } else {
                        double forces[3], torques[3];
                        std::int32_t forces_count = 3, torques_count = 3;
                        OrvaneErrorRecord read_error{};
                        lib.readFTSensor(&connection, nullptr, forces, &forces_count, torques, &torques_count, nullptr,
                                         &read_error);
                        kind.ms.push_back(ms_since(start));
                        if (read_error.code != ORVANE_ERROR_TIMEOUT) ++kind.other_errors;
                        orvane_release_error(&read_error);
                        continue;
                    }
                    kind.ms.push_back(ms_since(start));
                }
                // A late foreign reply must not fall into the next block's reads.
                sim.reset();
            }
        }
        lib.closeFTSensor(&connection, nullptr, &error);
        orvane_release_error(&error);
        std::printf("%-34s %6s %8s %8s %8s %8s %8s\n", "ms", "n", "median", "p90", "p99", "max", "not 56");
        for (const Kind& kind : kinds)
            std::printf("%-34s %6zu %8.3f %8.3f %8.3f %8.3f %8d\n", kind.name, kind.ms.size(), percentile(kind.ms, 50),
                        percentile(kind.ms, 90), percentile(kind.ms, 99), percentile(kind.ms, 100),
                        kind.foreign_delay_us == -2 ? 0 : kind.other_errors);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "orvane-read-timing: %s\n", failure.what());
        orvane_unload(&lib);
        return 1;
    }
    orvane_unload(&lib);
    return 0;
}

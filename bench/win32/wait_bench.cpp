// orvane-wait-bench: the Windows build's silent reads, each way the Winsock
// backend can wait, in one run: on the endpoint's high-resolution waitable
// timer (the default) and by the wait plan with the 1 ms timer resolution
// held by the process (as the library did before, and still does without
// the timer, less the resolution). Made for Wine, beside the simulated
// sensor and card (tests/support/with_sims --sensor --card):
//
//   orvane-wait-bench [SENSOR_READS [CARD_READS]]
//
// SENSOR_READS silent 1 ms sensor reads of each way (default 5000, blocks of
// 100 taking turns, each block on an endpoint opened for it) and CARD_READS
// silent 1000 ms card reads (default 30, blocks of 5). Beside them, bare
// waits on a high-resolution timer alone (due in 0.5 and 1.0 ms, 1000 each),
// which show how finely the system ends one. Each row: duration from call
// to return, and the calling thread's processor time per read or wait.
#include <windows.h>

#include <mmsystem.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error_record.h"
#include "ftsensor/operations.h"
#include "iocard/operations.h"
#include "platform/win32/high_resolution_waits.h"
#include "support/platform/waits.h"
#include "support/sim_control.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::testing::timing::thread_cpu_ms;

enum class Way { timer, wait_plan };

struct Row {
    const char* name;
    Way way;
    std::vector<double> ms;
    double cpu_ms = 0;
    int unexpected = 0; // sensor reads that did not time out, card reads that failed
};

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    const auto rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(samples.size()) + 0.999999);
    return samples[std::clamp<std::size_t>(rank, 1, samples.size()) - 1];
}

// Endpoints opened from here on wait the row's way; the old way held the
// process's timer resolution while an endpoint was open.
class WaitingWay {
public:
    explicit WaitingWay(Way way) : plan_(way == Way::wait_plan)
    {
        orvane::platform::udp::wait_on_timers(!plan_);
        if (plan_) timeBeginPeriod(1);
    }
    ~WaitingWay()
    {
        if (plan_) timeEndPeriod(1);
        orvane::platform::udp::wait_on_timers(true);
    }
    WaitingWay(const WaitingWay&) = delete;
    WaitingWay& operator=(const WaitingWay&) = delete;

private:
    bool plan_;
};

void check_open(const orvane::ErrorRecord& error, const char* device)
{
    if (error.status)
        throw std::runtime_error(std::string(device) + " init failed, code " + std::to_string(error.code));
}

void sensor_block(Row& row, const std::string& address, int reads)
{
    const WaitingWay way(row.way);
    orvane::ErrorRecord error;
    const auto connection = orvane::ftsensor::init_FT_sensor(address, error);
    check_open(error, "sensor");
    const double cpu_before = thread_cpu_ms();
    for (int i = 0; i < reads; ++i) {
        orvane::ErrorRecord read_error;
        const Clock::time_point start = Clock::now();
        (void)orvane::ftsensor::read_FT_sensor(connection, read_error);
        row.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!read_error.status) ++row.unexpected;
    }
    row.cpu_ms += thread_cpu_ms() - cpu_before;
    orvane::ErrorRecord close_error;
    orvane::ftsensor::close_FT_sensor(connection, close_error);
}

void card_block(Row& row, const std::string& address, int reads)
{
    const WaitingWay way(row.way);
    orvane::ErrorRecord error;
    const auto connection = orvane::iocard::init_Olimex(address, error);
    check_open(error, "card");
    const double cpu_before = thread_cpu_ms();
    for (int i = 0; i < reads; ++i) {
        orvane::ErrorRecord read_error;
        const Clock::time_point start = Clock::now();
        (void)orvane::iocard::read_Olimex(connection, read_error);
        row.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (read_error.status) ++row.unexpected; // running out of time is no error
    }
    row.cpu_ms += thread_cpu_ms() - cpu_before;
    orvane::ErrorRecord close_error;
    orvane::iocard::close_Olimex(connection, close_error);
}

// One wait on a high-resolution timer due in `due`, beside an event that
// nothing sets, as a read waits.
void bare_timer_waits(Row& row, std::chrono::microseconds due, int waits)
{
    const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                                TIMER_MODIFY_STATE | SYNCHRONIZE);
    const HANDLE nothing = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (timer == nullptr || nothing == nullptr) throw std::runtime_error("no high-resolution timer here");
    const HANDLE handles[2] = {nothing, timer};
    const double cpu_before = thread_cpu_ms();
    for (int i = 0; i < waits; ++i) {
        const Clock::time_point start = Clock::now();
        LARGE_INTEGER when;
        when.QuadPart = -static_cast<LONGLONG>(due.count() * 10);
        SetWaitableTimer(timer, &when, 0, nullptr, nullptr, FALSE);
        if (WaitForMultipleObjects(2, handles, FALSE, 100) != WAIT_OBJECT_0 + 1) ++row.unexpected;
        row.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    row.cpu_ms += thread_cpu_ms() - cpu_before;
    CloseHandle(nothing);
    CloseHandle(timer);
}

template <class Block> void take_turns(std::vector<Row>& rows, int reads, int block, Block&& run)
{
    for (int done = 0; done < reads; done += block)
        for (std::size_t pass = 0; pass < rows.size(); ++pass)
            run(rows[(pass + static_cast<std::size_t>(done / block)) % rows.size()], std::min(block, reads - done));
}

void print(const std::vector<Row>& rows)
{
    for (const Row& row : rows)
        std::printf("%-34s %6zu %9.3f %9.3f %9.3f %9.3f %8.3f %10d\n", row.name, row.ms.size(), percentile(row.ms, 50),
                    percentile(row.ms, 90), percentile(row.ms, 99), percentile(row.ms, 100),
                    row.cpu_ms / static_cast<double>(std::max<std::size_t>(row.ms.size(), 1)), row.unexpected);
}

} // namespace

int main(int argc, char** argv)
{
    const int sensor_reads = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int card_reads = argc > 2 ? std::atoi(argv[2]) : 30;
    try {
        orvane::testing::SensorSim sensor;
        orvane::testing::CardSim card;
        sensor.reset();
        sensor.drop(1000000000);
        card.reset(); // not streaming
        std::vector<Row> sensor_rows = {{"silent sensor read, timer", Way::timer, {}},
                                        {"silent sensor read, wait plan", Way::wait_plan, {}}};
        std::vector<Row> card_rows = {{"silent card read, timer", Way::timer, {}},
                                      {"silent card read, wait plan", Way::wait_plan, {}}};
        take_turns(sensor_rows, sensor_reads, 100,
                   [&](Row& row, int reads) { sensor_block(row, sensor.address(), reads); });
        take_turns(card_rows, card_reads, 5, [&](Row& row, int reads) { card_block(row, card.address(), reads); });
        sensor.reset();
        std::vector<Row> bare_rows = {{"bare timer wait, due 0.5 ms", Way::timer, {}},
                                      {"bare timer wait, due 1.0 ms", Way::timer, {}}};
        bare_timer_waits(bare_rows[0], std::chrono::microseconds(500), 1000);
        bare_timer_waits(bare_rows[1], std::chrono::microseconds(1000), 1000);
        std::printf("%-34s %6s %9s %9s %9s %9s %8s %10s\n", "ms", "n", "median", "p90", "p99", "max", "cpu",
                    "unexpected");
        print(sensor_rows);
        print(card_rows);
        print(bare_rows);
        for (const auto* rows : {&sensor_rows, &card_rows, &bare_rows})
            for (const Row& row : *rows)
                if (row.unexpected != 0) return 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "orvane-wait-bench: %s\n", failure.what());
        return 1;
    }
    return 0;
}

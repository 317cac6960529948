// A host that exits while one of its threads is inside a call: the thread
// loops `call` on the library until the process ends, main ends with an
// exit handler that sleeps, so the library's own exit handlers, registered
// after it, run before it while the call goes on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "orvane_loader.h"
#include "support/platform/exit_order.h"

// Skips a test of a call in flight at exit where no call can be (Windows).
#define ORVANE_SKIP_EXIT_IN_FLIGHT_ON_WINDOWS()                                                                        \
    if (orvane::host_testing::calls_go_on_during_exit()) {                                                             \
    } else                                                                                                             \
        GTEST_SKIP() << "no call is in flight at exit on Windows"

namespace orvane::host_testing {

inline void sleep_at_exit()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

// Never returns: exits with 0, or 2 when the library does not load.
template <class Call> [[noreturn]] void exit_with_a_call_in_flight(const char* library, Call call)
{
    std::atexit(&sleep_at_exit);
    static OrvaneLibrary lib{};
    char why[512] = "";
    if (orvane_load(&lib, library, why, sizeof why) != 0) std::exit(2);
    static std::atomic<int> calls{0};
    std::thread([call] {
        for (;;) {
            call(lib);
            ++calls;
        }
    }).detach();
    while (calls.load() < 1) // the next call is on its way in
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::exit(0);
}

} // namespace orvane::host_testing

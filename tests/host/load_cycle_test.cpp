// A host that loads and unloads the DLL for weeks: every cycle opens a CAN
// channel, throws and catches inside the DLL (an incoming error whose source
// claims more bytes than a 32-bit process can have), and unloads with the
// channel open. The next free TLS index and the process's handle count stay
// where they were, the DLL is gone after every unload, and every unload
// still closes the channel. Then the same throw with the toolchain's shared
// unwinder loaded first.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "orvane.h"
#include "orvane_loader.h"
#include "support/ntcan_stand_in.h"

namespace {

constexpr int warm_up_cycles = 20;
constexpr int cycles = 2000;

DWORD next_tls_index()
{
    const DWORD index = TlsAlloc();
    if (index != TLS_OUT_OF_INDEXES) TlsFree(index);
    return index;
}

// The system hands out the lowest free handle value, so a handle left open
// at every cycle moves this up; Wine counts no handles for
// GetProcessHandleCount, Windows does.
std::uintptr_t next_handle_value()
{
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(event);
    return reinterpret_cast<std::uintptr_t>(event);
}

DWORD handle_count()
{
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

// Four bytes where the count says 0x7FFFFFF0: copying the source in fails
// for want of memory before a byte past the block is read.
struct OversizedSource {
    OversizedSource() noexcept
    {
        block.count = 0x7FFFFFF0;
        record.status = 1;
        record.code = 4242;
        record.source = &pointer;
    }
    OrvaneText block{};
    OrvaneText* pointer = &block;
    OrvaneErrorRecord record{};
};

// The call's storage cannot take the incoming error: nothing is written.
bool oversized_error_is_refused(const OrvaneLibrary& lib)
{
    const OversizedSource in;
    OrvaneErrorRecord out{};
    out.code = 77;
    const OrvaneSensorConnectionData connection{};
    lib.closeFTSensor(&connection, &in.record, &out);
    return out.status == 0 && out.code == 77 && out.source == nullptr;
}

bool wait_until_closed(const orvane::testing::NtcanStandIn& bus)
{
    for (int waited = 0; bus.open_channels() != 0; ++waited) {
        if (waited == 2000) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One host session: load, prepare, open a channel, throw inside, unload.
void cycle(const orvane::testing::NtcanStandIn& bus, int number)
{
    OrvaneLibrary lib{};
    char why[512] = "";
    ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why), 0) << "cycle " << number << ": " << why;
    ASSERT_EQ(lib.LVDLLStatus(nullptr, 0, nullptr), 0) << "cycle " << number;
    OrvaneGripperConnectionData connection{};
    OrvaneErrorRecord error{};
    lib.initGripper(0, &connection, nullptr, &error);
    ASSERT_EQ(error.status, 0) << "cycle " << number;
    ASSERT_EQ(bus.open_channels(), 1) << "cycle " << number;
    ASSERT_TRUE(oversized_error_is_refused(lib)) << "cycle " << number;
    orvane_unload(&lib);
    ASSERT_EQ(GetModuleHandleW(L"Orvane.dll"), nullptr) << "cycle " << number << ": the DLL stayed loaded";
    ASSERT_TRUE(wait_until_closed(bus)) << "cycle " << number << ": the unload left the channel open";
}

TEST(LoadCycles, LeaveNoTlsIndexNorHandleBehindAndCloseTheChannel)
{
    const orvane::testing::NtcanStandIn bus;
    // What the first loads start for the process (Windows Sockets, the
    // stand-in's bus) stays with it.
    for (int i = 0; i < warm_up_cycles; ++i)
        ASSERT_NO_FATAL_FAILURE(cycle(bus, i));
    const DWORD tls_before = next_tls_index();
    const DWORD handles_before = handle_count();
    const std::uintptr_t handle_value_before = next_handle_value();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles; ++i)
        ASSERT_NO_FATAL_FAILURE(cycle(bus, warm_up_cycles + i));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const DWORD handles_after = handle_count();
    const std::uintptr_t handle_value_after = next_handle_value();
    std::printf("%d cycles in %.1f s; next TLS index %lu then %lu; handle count %lu then %lu; "
                "next handle value %#lx then %#lx\n",
                cycles, seconds, static_cast<unsigned long>(tls_before), static_cast<unsigned long>(next_tls_index()),
                static_cast<unsigned long>(handles_before), static_cast<unsigned long>(handles_after),
                static_cast<unsigned long>(handle_value_before), static_cast<unsigned long>(handle_value_after));
    EXPECT_EQ(next_tls_index(), tls_before);
    // A few handles of the system's own may come and go meanwhile; one per
    // cycle would be 2000.
    EXPECT_LE(handles_after, handles_before + 8);
    EXPECT_LE(handle_value_after, handle_value_before + 8 * sizeof(HANDLE));
}

// The toolchain's shared unwinder and the thread library it needs, copied
// beside the test by the build.
std::wstring shared_unwinder()
{
    wchar_t file[MAX_PATH];
    std::wstring path(file, GetModuleFileNameW(nullptr, file, MAX_PATH));
    return path.substr(0, path.find_last_of(L'\\')) + L"\\shared-unwinder\\libgcc_s_dw2-1.dll";
}

// Any component built with the toolchain brings its shared unwinder; with it
// loaded before the DLL, a throw inside the DLL is still caught there. In a
// process of its own, where nothing else was loaded first.
TEST(SharedUnwinder, LoadedFirstStillLetsTheDllCatchItsOwnThrow)
{
    EXPECT_EXIT(
        {
            if (LoadLibraryExW(shared_unwinder().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) == nullptr)
                std::exit(2);
            OrvaneLibrary lib{};
            char why[512] = "";
            if (orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why) != 0) std::exit(4);
            if (!oversized_error_is_refused(lib)) std::exit(5);
            orvane_unload(&lib);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace

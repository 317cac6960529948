// The built library, loaded as a host loads it.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#endif

#include <cstring>
#include <string>

#include "orvane.h"
#include "orvane_loader.h"

namespace {

// The boundary as a 32-bit host lays it out.
static_assert(sizeof(void*) != 4 || sizeof(OrvaneErrorRecord) == 9);
static_assert(offsetof(OrvaneErrorRecord, code) == 1);
static_assert(offsetof(OrvaneErrorRecord, source) == 5);

class LoadedLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        char why[512] = "";
        ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why), 0) << why;
    }
    void TearDown() override { orvane_unload(&lib); }
    OrvaneLibrary lib{};
};

TEST_F(LoadedLibrary, StatusIsReadyAndNamesTheLoadedModule)
{
    char text[64];
    std::memset(text, '#', sizeof text);
    void* module = nullptr;
    EXPECT_EQ(lib.LVDLLStatus(text, sizeof text, &module), 0);
    EXPECT_EQ(module, lib.module);
    EXPECT_STREQ(text, "Orvane " ORVANE_VERSION " ready");
}

TEST_F(LoadedLibrary, StatusTextKeepsWithinTheGivenSize)
{
    char text[8];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(lib.LVDLLStatus(text, 5, nullptr), 0);
    EXPECT_EQ(std::string(text, 8), std::string("Orva\0###", 8));
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(lib.LVDLLStatus(text, 0, nullptr), 0);
    EXPECT_EQ(std::string(text, 8), std::string(8, '#'));
    EXPECT_EQ(lib.LVDLLStatus(nullptr, 100, nullptr), 0);
}

TEST(Library, LoadsAndUnloadsRepeatedly)
{
    for (int i = 0; i < 3; ++i) {
        OrvaneLibrary lib{};
        char why[512] = "";
        ASSERT_EQ(orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why), 0) << why;
        EXPECT_EQ(lib.LVDLLStatus(nullptr, 0, nullptr), 0);
        orvane_unload(&lib);
    }
}

TEST(Library, MissingLibraryIsReportedNotFatal)
{
    OrvaneLibrary lib{};
    char why[512] = "";
    EXPECT_EQ(orvane_load(&lib, "no-such-orvane-library", why, sizeof why), -1);
    EXPECT_NE(std::string(why).find("no-such-orvane-library"), std::string::npos);
    EXPECT_EQ(lib.module, nullptr);
}

#ifdef _WIN32
// 0 when a socket can be made; 1 when Windows Sockets has not been started.
int socket_state()
{
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s != INVALID_SOCKET) {
        closesocket(s);
        return 0;
    }
    return WSAGetLastError() == WSANOTINITIALISED ? 1 : 2;
}

// Windows Sockets, which can fail to start, starts in the lazy preparation
// that the readiness query runs: not at load (DllMain may not start it) and
// not first at a device's open. In a process of its own, where nothing has
// started it yet.
TEST(Library, PreparationStartsWindowsSockets)
{
    EXPECT_EXIT(
        {
            if (socket_state() != 1) std::exit(3);
            OrvaneLibrary lib{};
            char why[512] = "";
            if (orvane_load(&lib, ORVANE_TEST_LIBRARY, why, sizeof why) != 0) std::exit(4);
            if (socket_state() != 1) std::exit(5);
            if (lib.LVDLLStatus(nullptr, 0, nullptr) != 0) std::exit(6);
            std::exit(socket_state() == 0 ? 0 : 7);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace

// How the built library finds the CAN interface library: after a failed
// attempt, again only when a channel is opened; and on Windows by a search
// that never looks in the current directory. This test's program lives in a
// folder of its own, so that neither it nor its folder holds the interface
// library, and it copies the library and the stand-ins where each case needs
// them.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <string>
#include <system_error>

#include "orvane.h"
#include "orvane_errors.h"
#include "orvane_loader.h"
#include "support/host_records.h"

namespace {

namespace fs = std::filesystem;
using orvane::host_testing::code_of;
using orvane::host_testing::text_of;

fs::path program_folder()
{
#ifdef _WIN32
    wchar_t file[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, file, MAX_PATH);
    return fs::path(std::wstring(file, length)).parent_path();
#else
    return fs::read_symlink("/proc/self/exe").parent_path();
#endif
}

// The build's bin folder: the library, the stand-in and its partial build.
const fs::path bin = program_folder().parent_path();
#ifdef _WIN32
const fs::path library_file = "Orvane.dll";
const fs::path interface_file = "ntcan.dll";
#else
const fs::path library_file = "liborvane.so";
const fs::path interface_file = "libntcan.so";
#endif
const fs::path stand_in = bin / interface_file;
const fs::path partial_stand_in = bin / "ntcan-partial" / interface_file;
#ifdef _WIN32
// The stand-in's build that imports a library of its own, beside it.
const fs::path dependent_stand_in = bin / "ntcan-dependent" / interface_file;
const fs::path dependency = bin / "ntcan-dependent" / "ntcandep.dll";
#endif

// A folder of the test's own, removed afterwards as far as it can be: on
// Windows a loaded interface library (it is never unloaded) keeps its file.
class Scratch {
public:
    explicit Scratch(const fs::path& where) : path_(where)
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored); // what an earlier run could not remove
        fs::create_directories(path_);
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

fs::path scratch_root()
{
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
#ifdef _WIN32
    return fs::temp_directory_path() / ("orvane-binding-" + std::to_string(GetCurrentProcessId()) + "-" + test);
#else
    return program_folder() / ("scratch-" + test);
#endif
}

// A host with the library loaded from `library` and one gripper record.
class Host {
public:
    explicit Host(const fs::path& library)
    {
        char why[512] = "";
        loaded_ = orvane_load(&lib_, library.string().c_str(), why, sizeof why) == 0;
        EXPECT_TRUE(loaded_) << why;
    }
    ~Host()
    {
        orvane_release_error(&error_);
        orvane_unload(&lib_); // closes a channel left open
    }
    bool loaded() const { return loaded_; }
    void init() { lib_.initGripper(0, &connection_, nullptr, &error_); }
    void read()
    {
        std::int32_t identifier = 0;
        std::uint8_t length = 0;
        lib_.readGripper(&connection_, &identifier, &length, nullptr, 0, nullptr, 0, nullptr, &error_);
    }
    std::int32_t code() const { return code_of(error_); }
    std::string source() const { return text_of(error_.source); }

private:
    OrvaneLibrary lib_{};
    bool loaded_ = false;
    OrvaneGripperConnectionData connection_{};
    OrvaneErrorRecord error_{};
};

#ifdef _WIN32
// PATH with `folder` first, for the life of the object.
class PathWith {
public:
    explicit PathWith(const fs::path& folder)
    {
        wchar_t old[32768];
        const DWORD length = GetEnvironmentVariableW(L"PATH", old, 32768);
        old_.assign(old, length);
        SetEnvironmentVariableW(L"PATH", (folder.wstring() + L";" + old_).c_str());
    }
    ~PathWith() { SetEnvironmentVariableW(L"PATH", old_.c_str()); }

private:
    std::wstring old_;
};
#endif

// After a failed init, a read reports that failure without looking for the
// library again; the next init finds the library installed meanwhile.
TEST(InterfaceBinding, AFailedBindingIsTriedAgainByAnOpenOnly)
{
    Scratch scratch(scratch_root());
#ifdef _WIN32
    // The library alone in a folder, the interface library later on PATH.
    const fs::path library = scratch.path() / "lib" / library_file;
    fs::create_directories(library.parent_path());
    fs::copy_file(bin / library_file, library);
    const fs::path later = scratch.path() / "later";
    fs::create_directories(later);
    const PathWith path(later);
#else
    // A folder on the test's library path, empty until later (the loader
    // skips for good a folder that is missing when it first looks).
    const fs::path library = bin / library_file;
    const fs::path later = program_folder() / "lib";
    fs::remove(later / interface_file);
#endif
    {
        Host host(library);
        ASSERT_TRUE(host.loaded());
        host.init();
        ASSERT_EQ(host.code(), ORVANE_ERROR_CAN_LIBRARY_MISSING) << host.source();
        const auto why = [&] { return host.source().substr(host.source().find("<ERR>")); };
        const std::string failure = why();
        fs::copy_file(stand_in, later / interface_file);
        host.read();
        EXPECT_EQ(host.code(), ORVANE_ERROR_CAN_LIBRARY_MISSING);
        EXPECT_EQ(why(), failure); // under the read's own name
        host.init();
        EXPECT_EQ(host.code(), 0) << host.source();
    }
#ifndef _WIN32
    fs::remove(later / interface_file);
#endif
}

// A planted interface library in the current directory is never loaded: the
// search goes beside the library, beside the host, to the system folder and
// along PATH, and a failure names where it looked.
TEST(InterfaceBinding, WindowsNeverLooksInTheCurrentDirectory)
{
#ifndef _WIN32
    GTEST_SKIP() << "the Linux build keeps the loader's own search";
#else
    Scratch scratch(scratch_root());
    const fs::path planted = scratch.path() / "current";
    fs::create_directories(planted);
    fs::copy_file(partial_stand_in, planted / interface_file); // binding it would fail with code 5002
    const fs::path lonely = scratch.path() / "lib" / library_file;
    fs::create_directories(lonely.parent_path());
    fs::copy_file(bin / library_file, lonely);
    const fs::path on_path = scratch.path() / "path";
    fs::create_directories(on_path);
    fs::copy_file(stand_in, on_path / interface_file);
    const fs::path was = fs::current_path();
    fs::current_path(planted);

    {
        SCOPED_TRACE("beside the library");
        Host host(bin / library_file);
        host.init();
        EXPECT_EQ(host.code(), 0) << host.source();
    }
    {
        SCOPED_TRACE("along PATH");
        const PathWith path(on_path);
        Host host(lonely);
        host.init();
        EXPECT_EQ(host.code(), 0) << host.source();
    }
    {
        SCOPED_TRACE("nowhere but the current directory");
        Host host(lonely);
        host.init();
        EXPECT_EQ(host.code(), ORVANE_ERROR_CAN_LIBRARY_MISSING) << host.source();
        const std::string source = host.source();
        EXPECT_NE(source.find("not found in "), std::string::npos) << source;
        const std::string scratch_name = scratch.path().filename().string();
        EXPECT_NE(source.find(scratch_name + "\\lib"), std::string::npos) << source;
        EXPECT_NE(source.find(program_folder().filename().string()), std::string::npos) << source;
        EXPECT_EQ(source.find(scratch_name + "\\current"), std::string::npos) << source;
    }
    fs::current_path(was);
#endif
}

// The interface library's own dependencies come from beside it, beside the
// host or from the system folder: a copy planted in the current directory or
// in a folder on PATH is never loaded, and the binding fails for want of
// it. Each case in a process of its own, where no earlier case loaded the
// stand-in.
TEST(InterfaceBinding, WindowsNeverLoadsAPlantedDependency)
{
#ifndef _WIN32
    GTEST_SKIP() << "the Linux build keeps the loader's own search";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Scratch scratch(scratch_root());
    const fs::path lib = scratch.path() / "lib";
    const fs::path current = scratch.path() / "current";
    const fs::path on_path = scratch.path() / "path";
    for (const fs::path& folder : {lib, current, on_path})
        fs::create_directories(folder);
    fs::copy_file(bin / library_file, lib / library_file);
    fs::copy_file(dependent_stand_in, lib / interface_file);
    fs::copy_file(dependency, current / dependency.filename());
    fs::copy_file(dependency, on_path / dependency.filename());
    const fs::path was = fs::current_path();
    fs::current_path(current);
    // 0 when the binding failed and no copy of the dependency is loaded.
    const auto refused = [&] {
        Host host(lib / library_file);
        host.init();
        if (host.code() != ORVANE_ERROR_CAN_LIBRARY_MISSING) std::exit(2);
        std::exit(GetModuleHandleW(dependency.filename().c_str()) == nullptr ? 0 : 3);
    };
    EXPECT_EXIT(refused(), ::testing::ExitedWithCode(0), "") << "planted in the current directory";
    EXPECT_EXIT(
        {
            const PathWith path(on_path);
            refused();
        },
        ::testing::ExitedWithCode(0), "")
        << "planted in a folder on PATH";
    fs::copy_file(dependency, lib / dependency.filename());
    EXPECT_EXIT(
        {
            const PathWith path(on_path);
            Host host(lib / library_file);
            host.init();
            if (host.code() != 0) std::exit(2);
            const HMODULE loaded = GetModuleHandleW(dependency.filename().c_str());
            wchar_t file[MAX_PATH];
            const DWORD length = loaded != nullptr ? GetModuleFileNameW(loaded, file, MAX_PATH) : 0;
            std::exit(length != 0 && fs::equivalent(fs::path(std::wstring(file, length)), lib / dependency.filename())
                          ? 0
                          : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << "beside the interface library";
    fs::current_path(was);
    // Each case's process made a scratch folder of its own and left it.
    std::error_code ignored;
    const std::string suffix = scratch.path().filename().string().substr(scratch.path().filename().string().rfind('-'));
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path().parent_path(), ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("orvane-binding-") && name.ends_with(suffix)) fs::remove_all(entry.path(), ignored);
    }
#endif
}

} // namespace

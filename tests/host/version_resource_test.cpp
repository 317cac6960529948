// The version resources of Orvane.dll and orvane.exe, read back through
// Windows' own version API as a file's properties page reads them.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// One built file and what its resource must say. The name in file serves twice: it locates the
// file on disk and is the expected OriginalFilename.
struct VersionedFile {
    const char* file;
    DWORD file_type;
    const char* description;
};

// The file of that name beside this test, where the build puts both.
std::string beside_test(const char* name)
{
    char path[MAX_PATH] = "";
    // A null module means the running executable. For C:\out\t.exe the last separator is at 6, so
    // seven characters, C:\out\, are kept. With no separator, npos + 1 wraps to 0 and the bare
    // name is returned.
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    return folder.substr(0, folder.find_last_of("\\/") + 1) + name;
}

class VersionResource : public ::testing::TestWithParam<VersionedFile> {
protected:
    void SetUp() override
    {
        const std::string file = beside_test(GetParam().file);
        const DWORD size = GetFileVersionInfoSizeA(file.c_str(), nullptr);
        // A fatal failure in SetUp makes the test framework skip the test body, so no query runs
        // on an empty block.
        ASSERT_NE(size, 0u) << file << " has no version resource (error " << GetLastError() << ")";
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoA(file.c_str(), 0, size, block_.data()));
    }

    // A value of the US English, Unicode string table, or "" when it is missing.
    std::string text(const char* name)
    {
        void* value = nullptr;
        UINT length = 0;
        const std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
        // The value found points into block_ rather than to memory of its own, so block_ must stay
        // loaded and unresized while it is read. The return copies the text up to its terminating
        // null.
        if (!VerQueryValueA(block_.data(), path.c_str(), &value, &length) || length == 0) return {};
        return static_cast<const char*>(value);
    }

    std::vector<char> block_;
};

TEST_P(VersionResource, NamesTheProjectVersion)
{
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block_.data(), "\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first, hence minor before major. Version 2.5.1 gives high
    // 0x00020005 and low 0x00010000, with the fourth version number left at 0.
    const DWORD high = MAKELONG(ORVANE_VERSION_MINOR, ORVANE_VERSION_MAJOR), low = MAKELONG(0, ORVANE_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, GetParam().file_type);

    EXPECT_EQ(text("FileVersion"), ORVANE_VERSION);
    EXPECT_EQ(text("ProductVersion"), ORVANE_VERSION);
    EXPECT_EQ(text("ProductName"), "Orvane");
    EXPECT_EQ(text("FileDescription"), GetParam().description);
    EXPECT_EQ(text("OriginalFilename"), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(BuiltFiles, VersionResource,
                         ::testing::Values(VersionedFile{"Orvane.dll", VFT_DLL, "Orvane work-cell device library"},
                                           VersionedFile{"orvane.exe", VFT_APP, "Orvane command-line host"}));

} // namespace

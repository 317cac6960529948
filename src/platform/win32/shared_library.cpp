// Wine cannot show the "cannot find" box that Windows puts in the host's
// window for a missing library, nor a Windows system folder, PATH or network
// drives as a real machine has them: a Windows review checks that a bare
// name is found in the folders below, in their order, never in the current
// directory nor on a network share, and that the library's own dependencies
// come from its folder, the host's and the system's only.
#include "platform/shared_library.h"

#include <windows.h>

#include <bit>
#include <vector>

#include "platform/system_error_text.h"

namespace orvane::platform {
namespace {

using Path = std::wstring;

std::string narrow(const Path& path)
{
    if (path.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, path.data(), static_cast<int>(path.size()), text.data(), size, nullptr, nullptr);
    return text;
}

Path widen(const std::string& text)
{
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    Path path(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), path.data(), size);
    return path;
}

bool is_bare_name(const std::string& file) noexcept
{
    return file.find_first_of("\\/:") == std::string::npos;
}

// "C:\...": a folder that depends neither on the current directory nor on
// a share. A UNC path ("\\server\...", also as "\\?\UNC\...") and a drive
// letter mapped to a share are skipped: anyone who can write there, or
// answer for the server, could plant a library.
bool is_local_absolute(const Path& folder) noexcept
{
    if (folder.size() < 3 || folder[1] != L':' || (folder[2] != L'\\' && folder[2] != L'/')) return false;
    const wchar_t root[] = {folder[0], L':', L'\\', L'\0'};
    const UINT type = GetDriveTypeW(root);
    return type == DRIVE_FIXED || type == DRIVE_REMOVABLE || type == DRIVE_RAMDISK || type == DRIVE_CDROM;
}

Path folder_of(HMODULE module)
{
    Path file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size()));
        if (length == 0) return {};
        if (length < file.size()) {
            file.resize(length);
            break;
        }
        file.resize(file.size() * 2);
    }
    const std::size_t slash = file.find_last_of(L"\\/");
    return slash == Path::npos ? Path{} : file.substr(0, slash);
}

HMODULE this_module() noexcept
{
    HMODULE module = nullptr;
    const DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExW(flags, reinterpret_cast<LPCWSTR>(&this_module), &module)) return nullptr;
    return module;
}

// Where a bare name is looked for, in order: the folder of the module that
// holds this code, the host application's folder, the system folder, then
// PATH, where some installers put the interface library's folder. Never the
// current directory, where anyone may have put a file of that name:
// relative folders in PATH are skipped for the same reason, and network
// folders (is_local_absolute).
std::vector<Path> search_folders()
{
    std::vector<Path> folders;
    const auto add = [&](Path folder) {
        while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
            folder.pop_back();
        if (!is_local_absolute(folder)) return;
        for (const Path& known : folders)
            if (CompareStringOrdinal(known.data(), static_cast<int>(known.size()), folder.data(),
                                     static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL)
                return;
        folders.push_back(std::move(folder));
    };
    add(folder_of(this_module()));
    add(folder_of(nullptr));
    Path system(MAX_PATH, L'\0');
    const UINT system_length = GetSystemDirectoryW(system.data(), static_cast<UINT>(system.size()));
    if (system_length > 0 && system_length < system.size()) add(system.substr(0, system_length));
    const DWORD path_length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    Path path(path_length, L'\0');
    if (path_length > 0 && GetEnvironmentVariableW(L"PATH", path.data(), path_length) == path_length - 1) {
        path.resize(path_length - 1);
        std::size_t start = 0;
        while (start <= path.size()) {
            const std::size_t end = std::min(path.find(L';', start), path.size());
            Path entry = path.substr(start, end - start);
            if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
                entry = entry.substr(1, entry.size() - 2);
            add(std::move(entry));
            start = end + 1;
        }
    }
    return folders;
}

bool is_file(const Path& path) noexcept
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::string reason_of(DWORD failure)
{
    char buffer[512];
    const std::string_view text = system_error_text(static_cast<int>(failure), buffer);
    return text.empty() ? "system error " + std::to_string(failure) : std::string(text);
}

// By its full path. Its own dependencies are looked for beside it, beside
// the host and in the system folder, never in the current directory nor
// along PATH (Windows 8, or 7 with KB2533623, and later).
constexpr DWORD dependency_search = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

// A path the system's loader takes with dependency_search: fully qualified.
Path full_path(const Path& path)
{
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    Path full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return path;
    full.resize(length);
    return full;
}

HMODULE load_path(const Path& path, std::string& why)
{
    // No "cannot find" box in the host's window for a library that is missing.
    DWORD previous_mode = 0;
    const bool quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_mode) != 0;
    HMODULE library = LoadLibraryExW(full_path(path).c_str(), nullptr, dependency_search);
    const DWORD failure = library == nullptr ? GetLastError() : 0;
    if (quiet) SetThreadErrorMode(previous_mode, nullptr);
    if (library == nullptr) why = narrow(path) + ": " + reason_of(failure);
    return library;
}

} // namespace

std::string shared_library_file(std::string_view name)
{
    return std::string(name) + ".dll";
}

void* load_library(const std::string& file, std::string& why)
{
    why.clear();
    if (!is_bare_name(file)) return load_path(widen(file), why);
    const Path name = widen(file);
    const std::vector<Path> folders = search_folders();
    for (const Path& folder : folders) {
        const Path candidate = folder + L'\\' + name;
        if (is_file(candidate)) return load_path(candidate, why);
    }
    why = "not found in";
    for (std::size_t i = 0; i < folders.size(); ++i)
        why += (i == 0 ? " " : "; ") + narrow(folders[i]);
    return nullptr;
}

void* find_function(void* library, const char* name) noexcept
{
    if (library == nullptr) return nullptr;
    return std::bit_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void* library) noexcept
{
    if (library == nullptr) return;
    FreeLibrary(static_cast<HMODULE>(library));
}

} // namespace orvane::platform

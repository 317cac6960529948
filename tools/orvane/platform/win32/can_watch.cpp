// Windows: ntcan.dll where the library looks for it (beside Orvane.dll,
// beside this program, the system folder, the absolute folders of PATH;
// never the current folder), loaded by its full path. Its functions are
// taken to be stdcall, as the interface library's are; a Windows review
// must check that against the real library.
#include "platform/can_watch.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace orvane::cli::can_watch {
namespace {

using Open = std::uint32_t(__stdcall*)(std::int32_t, std::uint32_t, std::int32_t, std::int32_t, std::int32_t,
                                       std::int32_t, std::int32_t*);
using IdAdd = std::uint32_t(__stdcall*)(std::int32_t, std::int32_t);
using Read = std::uint32_t(__stdcall*)(std::int32_t, void*, std::int32_t*, void*);
using Close = std::uint32_t(__stdcall*)(std::int32_t);

// The order is a contract: entries_ is filled in it, and the calls below pick 0 to 3 by number
// together with the matching function type.
constexpr const char* names[] = {"canOpen", "canIdAdd", "canRead", "canClose"};
constexpr std::int32_t receive_timeout_ms = 100;

#pragma pack(push, 1)
struct Record {
    std::int32_t identifier;
    std::uint8_t length, lost;
    std::uint16_t reserved;
    std::array<std::uint8_t, 8> data;
};
#pragma pack(pop)
// 4 + 1 + 1 + 2 + 8 bytes. The interface library writes straight into this record, so a changed
// size stops the build here.
static_assert(sizeof(Record) == 16);

// Copies the bytes of a stored address into a function pointer of type F. Nothing checks that F
// belongs to entry `i`; the caller must pair them.
template <typename F> F entry(const std::array<void*, 4>& entries, std::size_t i)
{
    F f = nullptr;
    std::memcpy(&f, &entries[i], sizeof f);
    return f;
}

std::string folder_of(const std::string& file)
{
    const std::size_t slash = file.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : file.substr(0, slash);
}

// Accepts "C:\tools", "C:/tools" and "\\server\share". "C:tools", "\tools" and "." depend on the
// current drive or folder and are refused.
bool absolute(const std::string& folder)
{
    return (folder.size() > 2 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/')) ||
           folder.rfind("\\\\", 0) == 0;
}

std::vector<std::string> places(const std::string& library_file)
{
    std::vector<std::string> folders;
    if (!folder_of(library_file).empty()) folders.push_back(folder_of(library_file));
    char file[MAX_PATH] = "";
    if (GetModuleFileNameA(nullptr, file, sizeof file) > 0) folders.push_back(folder_of(file));
    char system[MAX_PATH] = "";
    if (GetSystemDirectoryA(system, sizeof system) > 0) folders.push_back(system);
    // With no buffer the call returns the size including the terminator, and the second call
    // returns the length without it: 21 and then 20 for a PATH of 20 characters. An unset PATH
    // gives 0 and skips the loop.
    const DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
    std::string path(size, '\0');
    path.resize(GetEnvironmentVariableA("PATH", path.data(), size));
    std::size_t at = 0;
    while (at < path.size()) {
        const std::size_t semicolon = std::min(path.find(';', at), path.size());
        const std::string folder = path.substr(at, semicolon - at);
        if (absolute(folder)) folders.push_back(folder);
        at = semicolon + 1;
    }
    return folders;
}

} // namespace

Channel::Channel(const std::string& library_file)
{
    for (const std::string& folder : places(library_file)) {
        const std::string candidate = folder + "\\ntcan.dll";
        if (GetFileAttributesA(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        module_ = LoadLibraryExA(candidate.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        // A file that exists but does not load does not end the search; the next folder is tried.
        if (module_ == nullptr) continue;
        file_ = candidate;
        break;
    }
    if (module_ == nullptr) {
        why_ = "ntcan.dll not found beside Orvane.dll or this program, in the system folder or on PATH";
        return;
    }
    const auto module = static_cast<HMODULE>(module_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        entries_[i] = reinterpret_cast<void*>(GetProcAddress(module, names[i]));
        // The loop goes on after a gap so that the text names all of them, as in "it lacks
        // canRead, canClose". A non-empty why_ later makes open refuse, although the module is
        // loaded.
        if (entries_[i] == nullptr) why_ += std::string(why_.empty() ? "it lacks " : ", ") + names[i];
    }
    stand_in_ = GetProcAddress(module, "ntcansim_reset") != nullptr;
    if (!why_.empty()) file_ += " (" + why_ + ")";
}

Channel::~Channel()
{
    if (handle_ != -1) entry<Close>(entries_, 3)(handle_);
}

std::uint32_t Channel::open(std::int32_t net, std::string& failed_call)
{
    // The reason is already in why_, so failed_call stays untouched.
    if (module_ == nullptr || !why_.empty()) return 1;
    std::int32_t handle = -1;
    std::uint32_t result = entry<Open>(entries_, 0)(net, 0, 16, 256, 1000, receive_timeout_ms, &handle);
    if (result != 0) {
        failed_call = "canOpen";
        return result;
    }
    // Stored before the identifiers are added, so that the destructor closes the handle even when
    // canIdAdd fails.
    handle_ = handle;
    // Covers the 2048 standard 11-bit identifiers and stops at the first failure.
    for (std::int32_t id = 0; id <= 0x7FF && result == 0; ++id)
        result = entry<IdAdd>(entries_, 1)(handle_, id);
    if (result != 0) failed_call = "canIdAdd";
    return result;
}

std::optional<Frame> Channel::read(std::uint32_t& result)
{
    Record record{};
    std::int32_t count = 1;
    result = entry<Read>(entries_, 2)(handle_, &record, &count, nullptr);
    // A result of 0 with no frame means that the call worked but delivered no record.
    if (result != 0 || count < 1) return std::nullopt;
    return Frame{record.identifier, record.length, record.data};
}

} // namespace orvane::cli::can_watch

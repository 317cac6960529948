// Windows: child processes with CreateProcess and a pipe for their output,
// the modules GetModuleHandle finds.
#include "platform/processes.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace orvane::cli {

const char* const can_interface_file = "ntcan.dll";
const char* const can_interface_places = "beside Orvane.dll, beside this program, the system folder, then PATH";
// The variable that search_libraries_in changes; the two have to name the same one.
const char* const library_search_variable = "PATH";
const bool interface_search_begins_beside_library = true;

// C:\tools\orvane.exe gives C:\tools, without the slash; a path with no slash gives the current
// folder.
std::string program_folder()
{
    char file[MAX_PATH] = "";
    const DWORD n = GetModuleFileNameA(nullptr, file, sizeof file);
    const std::string path(file, n);
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Asks for the attributes and does not open the file, so one that another program holds locked
// still counts; so does a folder.
bool file_exists(const std::string& file)
{
    return GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Under Wine a bind to 127.0.0.2 binds every address, so the simulated
// devices cannot stand at their addresses there: the native ones must run.
bool can_start_simulators()
{
    // Wine's ntdll exports wine_get_version and that of Windows does not, so a missing export is
    // read as Windows.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
}

std::string program_name(std::string_view name)
{
    return std::string(name) + ".exe";
}

namespace {

std::string quoted(const std::string& word)
{
    return word.find_first_of(" \t") == std::string::npos ? word : '"' + word + '"';
}

} // namespace

// What Wine cannot show: the simulators bound at 127.0.0.2 and beyond; the
// start, the "ready" line and the stop run there the same.
bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds ready_within, std::string& why)
{
    if (!file_exists(program)) {
        why = program + ": no such program";
        return false;
    }
    // The child can use the write end only if it inherits it, so the pipe is made with inheritable
    // handles.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        why = "no pipe: Windows error " + std::to_string(GetLastError());
        return false;
    }
    // The read end stays with this process. A child that held a copy would keep the pipe alive
    // from its own side after stop() closes ours.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    // The program stands in the line as well, because the child takes its argument 0 from there.
    std::string line = quoted(program);
    for (const std::string& a : arguments)
        line += ' ' + quoted(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    // The program is also given by itself, so Windows does not have to find where its name ends in
    // the line. Inheritance must be on for the standard handles to reach the child.
    const BOOL ok =
        CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started);
    // Only the child may hold the write end now: with this copy open, the pipe would not break
    // when the child ends, and the loop below would wait out its time instead of reporting the
    // end.
    CloseHandle(write_end);
    if (!ok) {
        CloseHandle(read_end);
        why = "cannot start " + program + ": Windows error " + std::to_string(GetLastError());
        return false;
    }
    CloseHandle(started.hThread);
    // Stored before the wait for the ready line, so that stop() can clean up on the failures
    // below. The fields are overwritten without a look at their old values, so a running child has
    // to be stopped before another start.
    process_ = started.hProcess;
    output_handle_ = read_end;
    id_ = static_cast<long>(started.dwProcessId);

    std::string text;
    const auto until = std::chrono::steady_clock::now() + ready_within;
    while (text.find('\n') == std::string::npos) {
        DWORD waiting = 0;
        // Peeking never blocks, while ReadFile on an empty pipe would, and the time limit could
        // then not be kept. The call fails once the child's end is closed.
        if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &waiting, nullptr)) {
            why = program + " ended before it was ready";
            stop();
            return false;
        }
        if (waiting == 0) {
            if (std::chrono::steady_clock::now() >= until) {
                why = program + " did not get ready within " + std::to_string(ready_within.count()) + " ms";
                stop();
                return false;
            }
            Sleep(5);
            continue;
        }
        // Asks for no more than is waiting, so the read returns at once. The line may come in
        // pieces; they gather in text until a line end is there. What follows the first line in
        // the same piece is dropped.
        char bytes[64];
        DWORD n = 0;
        if (!ReadFile(read_end, bytes, std::min<DWORD>(waiting, sizeof bytes), &n, nullptr) || n == 0) continue;
        text.append(bytes, n);
    }
    // Cuts at either character, so that "ready\r\n" from a child writing in text mode and a plain
    // "ready\n" both give "ready".
    const std::string first = text.substr(0, text.find_first_of("\r\n"));
    if (first != "ready") {
        why = program + " said '" + first + "' instead of ready";
        stop();
        return false;
    }
    return true;
}

// The simulators keep nothing that a hard stop would lose.
void ChildProcess::stop()
{
    if (process_ != nullptr) {
        // TerminateProcess only asks for the end and returns, so the wait gives the process up to
        // a second to be gone. Clearing the fields makes a second stop() do nothing.
        TerminateProcess(process_, 0);
        WaitForSingleObject(process_, 1000);
        CloseHandle(process_);
        process_ = nullptr;
        id_ = -1;
    }
    if (output_handle_ != nullptr) CloseHandle(output_handle_);
    output_handle_ = nullptr;
}

// An empty variable counts as unset. True means that this call set the value; false means that one
// was there already or that setting failed.
bool set_environment_default(const char* name, const std::string& value)
{
    const char* current = std::getenv(name);
    if (current != nullptr && *current != '\0') return false;
    // _putenv sets the C runtime's copy, which a DLL's getenv reads, and the process's.
    return _putenv((std::string(name) + "=" + value).c_str()) == 0;
}

namespace {

// Shared by search_libraries_in, which writes it after PATH was changed, and
// folder_added_to_search; empty until then.
std::string& added_folder()
{
    static std::string folder;
    return folder;
}

std::string full_path(const std::string& file)
{
    char full[MAX_PATH] = "";
    const DWORD n = GetFullPathNameA(file.c_str(), sizeof full, full, nullptr);
    // A result too long for the buffer comes back as the size needed, not as a length, so it fails
    // the second test and the name is returned as given. The file need not exist.
    return n > 0 && n < sizeof full ? std::string(full, n) : file;
}

} // namespace

// LoadLibrary searches PATH as the process holds it when called, so
// setting it here reaches the library's binding later: no run anew.
std::string search_libraries_in(const std::string& given, SearchPlace place, char**)
{
    // Made absolute so that a later change of the current folder does not move the entry.
    const std::string folder = full_path(given);
    // The first call counts the closing zero and the second does not: for C:\a they give 5 and 4,
    // and the resize drops the extra character.
    const DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
    std::string path(size, '\0');
    if (size > 0)
        path.resize(GetEnvironmentVariableA("PATH", path.data(), size));
    else
        path.clear();
    // An empty PATH becomes the folder alone, with no stray separator. Otherwise, with C:\w in
    // PATH and D:\can given, first makes D:\can;C:\w and the other choice C:\w;D:\can. An empty
    // return means success.
    std::string changed = folder;
    if (!path.empty()) changed = place == SearchPlace::first ? folder + ";" + path : path + ";" + folder;
    if (!SetEnvironmentVariableA("PATH", changed.c_str()))
        return "note: cannot add " + folder + " to PATH: Windows error " + std::to_string(GetLastError());
    added_folder() = folder;
    return {};
}

std::string folder_added_to_search()
{
    return added_folder();
}

std::string absolute_file(const std::string& file)
{
    return full_path(file);
}

std::string folder_of(const std::string& file)
{
    const std::size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

// The colon ends a drive, so C:orvane.dll gives orvane.dll.
std::string name_of(const std::string& file)
{
    const std::size_t slash = file.find_last_of("/\\:");
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Compares the full paths as text, without regard to case, and opens neither file: two links to
// one file count as different.
bool same_file(const std::string& a, const std::string& b)
{
    const std::string one = full_path(a), other = full_path(b);
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, one.c_str(), static_cast<int>(one.size()), other.c_str(),
                          static_cast<int>(other.size())) == CSTR_EQUAL;
}

std::string module_file(void* module)
{
    // GetModuleFileName takes null for the program itself, so without this line loaded_module
    // would give the program's path for a library that is not loaded.
    if (module == nullptr) return {};
    char file[MAX_PATH] = "";
    const DWORD n = GetModuleFileNameA(static_cast<HMODULE>(module), file, sizeof file);
    return {file, n};
}

std::string loaded_module(std::string_view file_name)
{
    return module_file(GetModuleHandleA(std::string(file_name).c_str()));
}

// Looks only at modules already in the process and loads nothing; false also when the module is
// not there.
bool module_exports(std::string_view file_name, const char* symbol)
{
    const HMODULE module = GetModuleHandleA(std::string(file_name).c_str());
    return module != nullptr && GetProcAddress(module, symbol) != nullptr;
}

std::string in_folder(const std::string& folder, std::string_view file)
{
    return folder + "\\" + std::string(file);
}

std::string library_of_another_system(const char* file)
{
    if (file == nullptr) return "";
    // Starts as zeros, so a file that is missing or shorter than four bytes does not match and
    // gives an empty answer.
    char magic[4] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(magic, sizeof magic);
    // The literal is in two parts because E is a hex digit and would otherwise be read as part of
    // the \x7f escape.
    if (std::memcmp(magic,
                    "\x7f"
                    "ELF",
                    4) == 0)
        return "it is a Linux library, which this Windows program cannot load: use Orvane.dll";
    return "";
}

} // namespace orvane::cli

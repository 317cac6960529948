// What Wine cannot show: a console's close and Ctrl-Break reaching the
// handler, and DETACHED_PROCESS keeping a started program alive after its
// starter's console closes; review both on Windows. (Wine hands its own
// standard error to every process it starts, whatever the handles say.)
#include "processes.h"

#include <windows.h>

#include <mmsystem.h>

#include <atomic>
#include <csignal>

#include "win32/stop_flag.h"

namespace orvane::sim {
namespace {

std::atomic<bool> stop_flag{false};

BOOL WINAPI on_console_event(DWORD)
{
    stop_flag = true;
    return TRUE;
}

extern "C" void on_stop_signal(int)
{
    stop_flag = true;
}

// Quoted as the C runtime splits a command line.
std::string quoted(const std::string& word)
{
    if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
    std::string text = "\"";
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        text.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, '\\');
    return text + '"';
}

} // namespace

bool stop_flag_set()
{
    return stop_flag.load();
}

void catch_stop_requests()
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
}

bool stop_requested()
{
    return stop_flag.load();
}

std::string module_folder()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&module_folder), &module))
        return ".";
    char file[MAX_PATH] = "";
    const DWORD n = GetModuleFileNameA(module, file, sizeof file);
    const std::string path(file, n);
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string program_in(const std::string& folder, std::string_view name)
{
    return folder + '\\' + std::string(name) + ".exe";
}

bool start_detached(const std::string& program, const std::vector<std::string>& arguments, std::string& why)
{
    std::string line = quoted(program);
    for (const std::string& a : arguments)
        line += ' ' + quoted(a);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    const BOOL ok = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                                   DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &started);
    if (!ok) {
        why = "cannot start " + program + ": Windows error " + std::to_string(GetLastError());
        return false;
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
}

bool into_background()
{
    return true; // a started program does not keep its starter waiting here
}

void fine_timers()
{
    timeBeginPeriod(1);
}

} // namespace orvane::sim

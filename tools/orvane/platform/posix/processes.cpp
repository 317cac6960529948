// POSIX (Linux): child processes with fork and exec, the dynamic loader's
// search path, the modules dl_iterate_phdr lists.
#include "platform/processes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace orvane::cli {

const char* const can_interface_file = "libntcan.so";
const char* const can_interface_places = "on LD_LIBRARY_PATH or the loader's search path";

namespace {

std::string_view base_name(std::string_view file)
{
    const std::size_t slash = file.find_last_of('/');
    return slash == std::string_view::npos ? file : file.substr(slash + 1);
}

} // namespace

std::string program_folder()
{
    char file[4096];
    const ssize_t n = readlink("/proc/self/exe", file, sizeof file - 1);
    if (n <= 0) return ".";
    const std::string path(file, static_cast<std::size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

bool file_exists(const std::string& file)
{
    struct stat about {};
    return stat(file.c_str(), &about) == 0;
}

bool can_start_simulators()
{
    return true;
}

std::string program_name(std::string_view name)
{
    return std::string(name);
}

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds ready_within, std::string& why)
{
    if (access(program.c_str(), X_OK) != 0) {
        why = program + ": " + std::strerror(errno);
        return false;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    std::vector<char*> words;
    words.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        words.push_back(const_cast<char*>(a.c_str()));
    words.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // Ends with this program, however it ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(ends[1], STDOUT_FILENO);
        execv(program.c_str(), words.data());
        _exit(127);
    }
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        why = std::string("cannot start ") + program + ": " + std::strerror(errno);
        return false;
    }
    id_ = child;
    output_ = ends[0];

    std::string line;
    const auto until = std::chrono::steady_clock::now() + ready_within;
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd wait{output_, POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) == 0) {
            why = program + " did not get ready within " + std::to_string(ready_within.count()) + " ms";
            stop();
            return false;
        }
        char bytes[64];
        const ssize_t n = read(output_, bytes, sizeof bytes);
        if (n <= 0) {
            why = program + " ended before it was ready";
            stop();
            return false;
        }
        line.append(bytes, static_cast<std::size_t>(n));
    }
    if (line.substr(0, line.find('\n')) != "ready") {
        why = program + " said '" + line.substr(0, line.find('\n')) + "' instead of ready";
        stop();
        return false;
    }
    return true; // its output stays open: it writes nothing more there
}

void ChildProcess::stop()
{
    if (id_ > 0) {
        const auto child = static_cast<pid_t>(id_);
        kill(child, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = waitpid(child, &status, WNOHANG) == child;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        id_ = -1;
    }
    if (output_ >= 0) close(output_);
    output_ = -1;
}

bool set_environment_default(const char* name, const std::string& value)
{
    const char* current = std::getenv(name);
    if (current != nullptr && *current != '\0') return false;
    return setenv(name, value.c_str(), 1) == 0;
}

std::string search_libraries_in(const std::string& folder, char** argv)
{
    // The dynamic loader reads LD_LIBRARY_PATH once, when the program starts.
    const char* current = std::getenv("LD_LIBRARY_PATH");
    const std::string path = current != nullptr ? current : "";
    const std::string wrapped = ":" + path + ":";
    const bool anew = std::getenv("ORVANE_DEMO_STARTED_ANEW") != nullptr;
    if (wrapped.find(":" + folder + ":") != std::string::npos)
        return anew ? "LD_LIBRARY_PATH: " + folder + " added, so that the library finds the stand-in " +
                          can_interface_file + " there"
                    : std::string();
    if (anew)
        return "note: LD_LIBRARY_PATH does not take " + folder + "; the CAN interface library is looked for elsewhere";
    setenv("LD_LIBRARY_PATH", path.empty() ? folder.c_str() : (folder + ":" + path).c_str(), 1);
    setenv("ORVANE_DEMO_STARTED_ANEW", "1", 1);
    execv("/proc/self/exe", argv);
    return std::string("note: cannot start anew with LD_LIBRARY_PATH set: ") + std::strerror(errno);
}

std::string loaded_module(std::string_view file_name)
{
    struct Search {
        std::string_view name;
        std::string found;
    } search{file_name, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name == nullptr || base_name(info->dlpi_name) != s->name) return 0;
            s->found = info->dlpi_name;
            return 1;
        },
        &search);
    return search.found;
}

std::string module_file(void* module)
{
    link_map* map = nullptr;
    if (module == nullptr || dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return {};
    char resolved[PATH_MAX] = "";
    return realpath(map->l_name, resolved) != nullptr ? resolved : map->l_name;
}

bool module_exports(std::string_view file_name, const char* symbol)
{
    const std::string file = loaded_module(file_name);
    if (file.empty()) return false;
    // Already loaded: this only takes another reference, given back at once.
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module == nullptr) return false;
    const bool found = dlsym(module, symbol) != nullptr;
    dlclose(module);
    return found;
}

std::string in_folder(const std::string& folder, std::string_view file)
{
    return folder + "/" + std::string(file);
}

std::string library_of_another_system(const char* file)
{
    if (file == nullptr) return "";
    char magic[4] = {};
    std::ifstream in(file, std::ios::binary);
    in.read(magic, sizeof magic);
    if (std::memcmp(magic, "MZ", 2) == 0)
        return "it is a Windows DLL, which this Linux program cannot load: use liborvane.so";
    return "";
}

} // namespace orvane::cli

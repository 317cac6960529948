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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace orvane::cli {

const char* const can_interface_file = "libntcan.so";
const char* const can_interface_places = "LD_LIBRARY_PATH, then the loader's own folders";
const char* const library_search_variable = "LD_LIBRARY_PATH";
const bool interface_search_begins_beside_library = false;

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
    // Checked before the fork so that the reason reaches `why`; an execv that fails in the child
    // shows here only as a closed pipe.
    if (access(program.c_str(), X_OK) != 0) {
        why = program + ": " + std::strerror(errno);
        return false;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        why = std::string("no pipe: ") + std::strerror(errno);
        return false;
    }
    // execv takes a list ended by a null pointer. The words point into `program` and `arguments`,
    // and are collected before the fork so that the child allocates nothing.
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
        // The parent may have died before prctl took effect, and then no signal would come; a
        // changed parent id shows that.
        if (getppid() != parent) _exit(127);
        // The copy on standard output does not carry the close-on-exec flag, so it survives execv
        // while the two original ends close.
        dup2(ends[1], STDOUT_FILENO);
        execv(program.c_str(), words.data());
        // _exit skips the exit handlers and the output buffers copied from the parent.
        _exit(127);
    }
    // While this process held a write end of its own, read would not report the child's end.
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        why = std::string("cannot start ") + program + ": " + std::strerror(errno);
        return false;
    }
    // Set before the wait, since stop() on the failure paths below works from these two fields.
    id_ = child;
    output_ = ends[0];

    std::string line;
    // One deadline covers all the reads, so a child that writes in small pieces gains no time:
    // with 2000 ms allowed and bytes after 1500 ms, the next poll waits 500 ms at most.
    const auto until = std::chrono::steady_clock::now() + ready_within;
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd wait{output_, POLLIN, 0};
        // A remainder of zero or less is caught first, because poll takes a negative timeout as
        // waiting without end.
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
        // The line may come in pieces: "rea" and then "dy\n" take two rounds of the loop.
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
        // A hundred tries 10 ms apart make the second. waitpid with WNOHANG returns 0 while the
        // child still runs and its id once it has been collected.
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
    // With both fields back at -1 a second stop(), such as the destructor's, does nothing; the old
    // descriptor number may belong to another file by then.
    output_ = -1;
}

bool set_environment_default(const char* name, const std::string& value)
{
    const char* current = std::getenv(name);
    // An empty value counts as unset, which is why setenv is told to overwrite: otherwise it would
    // keep the empty value.
    if (current != nullptr && *current != '\0') return false;
    return setenv(name, value.c_str(), 1) == 0;
}

namespace {

// Marks the run that search_libraries_in started anew, with the folder it added.
constexpr const char* started_anew = "ORVANE_STARTED_ANEW";

} // namespace

std::string search_libraries_in(const std::string& given, SearchPlace place, char** argv)
{
    char resolved[PATH_MAX] = "";
    const std::string folder = realpath(given.c_str(), resolved) != nullptr ? resolved : given;
    // The dynamic loader reads LD_LIBRARY_PATH once, when the program starts.
    const char* current = std::getenv("LD_LIBRARY_PATH");
    const std::string path = current != nullptr ? current : "";
    // Colons at both ends let only whole entries match: in ":/a/lib:/b:" the folder "/b" is found,
    // but "/a" is not.
    const std::string wrapped = ":" + path + ":";
    if (wrapped.find(":" + folder + ":") != std::string::npos) return {};
    // The marker is set and the folder is still absent, so starting anew did not help; returning
    // here prevents an endless chain of restarts.
    if (std::getenv(started_anew) != nullptr)
        return "note: LD_LIBRARY_PATH does not take " + folder + "; the CAN interface library is looked for elsewhere";
    std::string changed = folder;
    // Given "/opt/can" and a path of "/a:/b", first makes "/opt/can:/a:/b" and last makes
    // "/a:/b:/opt/can". An empty path adds no colon, because the loader reads an empty entry as
    // the current folder.
    if (!path.empty()) changed = place == SearchPlace::first ? folder + ":" + path : path + ":" + folder;
    setenv("LD_LIBRARY_PATH", changed.c_str(), 1);
    setenv(started_anew, folder.c_str(), 1);
    // execv replaces the whole process image, so text still buffered would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    execv("/proc/self/exe", argv);
    return std::string("note: cannot start anew with LD_LIBRARY_PATH set: ") + std::strerror(errno);
}

std::string folder_added_to_search()
{
    const char* folder = std::getenv(started_anew);
    return folder != nullptr ? folder : "";
}

std::string absolute_file(const std::string& file)
{
    if (file.starts_with("/")) return file;
    char here[PATH_MAX] = "";
    if (getcwd(here, sizeof here) == nullptr) return file;
    return std::string(here) + "/" + file;
}

std::string folder_of(const std::string& file)
{
    const std::size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

std::string name_of(const std::string& file)
{
    return std::string(base_name(file));
}

bool same_file(const std::string& a, const std::string& b)
{
    struct stat one {
    }, other{};
    // Inode numbers repeat across file systems, so the device must match too. A file that cannot
    // be examined equals nothing, not even itself.
    return stat(a.c_str(), &one) == 0 && stat(b.c_str(), &other) == 0 && one.st_dev == other.st_dev &&
           one.st_ino == other.st_ino;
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
            // Returning 0 goes on to the next module and 1 ends the walk, so the first match wins.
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
    // The zeroed buffer makes a missing or shorter file compare unequal, which leads to "".
    if (std::memcmp(magic, "MZ", 2) == 0)
        return "it is a Windows DLL, which this Linux program cannot load: use liborvane.so";
    return "";
}

} // namespace orvane::cli

/*
 * Turns SIGTERM and SIGINT into a flag that a loop polls, and starts programs that outlive their
 * starter. catch_stop_requests blocks both signals and saves the earlier mask; stop_wait_mask
 * lends that mask to the socket wait, so the handler runs there and stop_requested then reports
 * it. start_detached and into_background form a handshake: the started program forks, its first
 * process exits with 0, and the starter reaps that one.
 */
#include "processes.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "posix/stop_mask.h"

extern char** environ;

namespace orvane::sim {
namespace {

volatile std::sig_atomic_t stop_flag = 0;
sigset_t wait_mask;
bool catching = false;

void on_stop(int)
{
    stop_flag = 1;
}

} // namespace

const sigset_t* stop_wait_mask()
{
    return catching ? &wait_mask : nullptr;
}

void catch_stop_requests()
{
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // Standard output may be a pipe that the starter closes after "ready".
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    // Call this once: a second call would save a mask with both signals already blocked, and waits
    // would no longer end early.
    sigprocmask(SIG_BLOCK, &blocked, &wait_mask);
    catching = true;
}

bool stop_requested()
{
    return stop_flag != 0;
}

std::string module_folder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&module_folder), &info) == 0 || info.dli_fname == nullptr) return ".";
    const std::string file = info.dli_fname;
    const std::size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

std::string program_in(const std::string& folder, std::string_view name)
{
    return folder + '/' + std::string(name);
}

bool start_detached(const std::string& program, const std::vector<std::string>& arguments, std::string& why)
{
    if (access(program.c_str(), X_OK) != 0) {
        why = program + ": " + std::strerror(errno);
        return false;
    }
    // These pointers borrow from `program` and `arguments`, which must stay unchanged until the
    // spawn returns.
    std::vector<char*> words{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments)
        words.push_back(const_cast<char*>(a.c_str()));
    words.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (const int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, and no signal of ours blocked or caught in it.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without the SETSIGMASK flag the empty mask above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    pid_t child = 0;
    // The error comes back as the result, not in errno.
    const int result = posix_spawn(&child, program.c_str(), &files, &attributes, words.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    if (result != 0) {
        why = "cannot start " + program + ": " + std::strerror(result);
        return false;
    }
    // The program leaves a process of its own behind and ends: reaped here.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    // The message shows the raw wait status: exit code 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = program + " did not start (status " + std::to_string(status) + ")";
        return false;
    }
    return true;
}

bool into_background()
{
    const pid_t child = fork();
    if (child < 0) return false;
    // _exit skips the exit handlers and stdio flush, so buffered output is not written twice.
    if (child > 0) _exit(0);
    setsid();
    return true;
}

void fine_timers()
{
    // The slack is 1 ns; 0 would restore the default.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

} // namespace orvane::sim

// What the simulators and the stand-in need of the operating system apart
// from sockets: stop requests, the folder of their own module, and starting
// a program that outlives its starter. Implemented in posix/ and win32/.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane::sim {

// From now on SIGTERM, SIGINT (Ctrl-C, Ctrl-Break, a console's close) set the
// stop flag and end a udp::wait early.
void catch_stop_requests();
[[nodiscard]] bool stop_requested();

// The folder of the program or library this code is linked into.
[[nodiscard]] std::string module_folder();

// `folder`/`name`, with the system's suffix for programs.
[[nodiscard]] std::string program_in(const std::string& folder, std::string_view name);

// Starts `program` with `arguments` apart from this process: a session of
// its own, standard streams on the null device, no handle inherited. Where a
// started program must be waited for (POSIX), this waits for it: such a
// program calls into_background() first, and a status other than 0 fails.
bool start_detached(const std::string& program, const std::vector<std::string>& arguments, std::string& why);

// Goes on in a process of its own while the one that was started ends with
// status 0 (POSIX); goes on as it is elsewhere. False when it cannot.
bool into_background();

// Wake-ups when due, not late by the system's default slack or tick.
void fine_timers();

} // namespace orvane::sim

// What a host's exit does to the calls its other threads are in. Implemented
// in posix/ and win32/.
#pragma once

namespace orvane::host_testing {

// Whether another thread can still be inside a call of the library while
// the process's exit handlers, and the library's, run.
[[nodiscard]] bool calls_go_on_during_exit();

} // namespace orvane::host_testing

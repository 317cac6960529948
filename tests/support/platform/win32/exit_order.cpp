#include "support/platform/exit_order.h"

namespace orvane::host_testing {

// Windows ends the other threads before a DLL hears of the exit, so there a
// call is never in flight then; and Wine keeps the socket of a thread ended
// inside a wait bound after its process has gone, which would fail the tests
// that follow on the device ports.
bool calls_go_on_during_exit()
{
    return false;
}

} // namespace orvane::host_testing

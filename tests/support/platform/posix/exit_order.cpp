/*
 * Returns true because exit() runs its handlers without stopping other threads.
 */
#include "support/platform/exit_order.h"

namespace orvane::host_testing {

bool calls_go_on_during_exit()
{
    return true;
}

} // namespace orvane::host_testing

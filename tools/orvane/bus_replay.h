// orvane gripper replay: a candump log played onto a CAN net at its recorded
// timing, as can-utils' canplayer plays one. It opens a channel of its own
// through the library's CAN routines, not through initGripper, so that every
// frame on the net is one of the log's: no opening message, no stop message.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::cli {

struct ReplayPlan {
    std::int32_t net = 0;
    double speed = 1; // recorded time offsets divided by this; 0: as fast as the net takes them
    std::string file;
};

// Plays `plan.file` and reports the replay's own timing error. Returns the exit code.
int replay_bus(const ReplayPlan& plan);

} // namespace orvane::cli

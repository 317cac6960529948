// Which CAN interface library the gripper commands, the doctor and the demo
// work with. The library binds it by its bare name (libntcan.so, ntcan.dll)
// through the system's search, and so does this tool's listening channel; this makes that
// name resolve to the file chosen, binds it here first and says which it is.
#pragma once

#include <optional>
#include <string>

namespace orvane::cli {

struct CanLibrary {
    std::string file;      // as the system's loader resolved it
    bool stand_in = false; // the stand-in of the simulators, not a real interface library
    std::string how;       // how it was chosen, for the line that names it
};

enum class CanPreference {
    // What the system's search finds; the stand-in (beside this program, or
    // in an installed copy's stand-in folder) only when it finds none.
    real_first,
    // The stand-in when there is one (the demo drives a simulated cell).
    stand_in_first,
};

// `named`: the file given with --can-library, or "". On Linux this may run
// the program anew (once) with the chosen folder on LD_LIBRARY_PATH, which
// the loader reads only at start. Nothing when no interface library can be
// bound, with `why` saying where it looked and how to choose one.
[[nodiscard]] std::optional<CanLibrary> choose_can_library(const std::string& named, CanPreference preference,
                                                           const std::string& library_file, char** argv,
                                                           std::string& why);

// "FILE (the stand-in, ...; how)".
[[nodiscard]] std::string can_library_text(const CanLibrary& chosen);
// "CAN interface library: FILE (the stand-in, ...; how)".
[[nodiscard]] std::string can_library_line(const CanLibrary& chosen);

} // namespace orvane::cli

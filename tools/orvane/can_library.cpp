#include "can_library.h"

#include <vector>

#include "can/interface_library.h"
#include "platform/processes.h"

namespace orvane::cli {
namespace {

struct Place {
    const char* what;
    std::string folder;
};

// Where a stand-in may be, in order: beside this program (a build tree), and
// an installed copy's own folder for it, which no loader searches.
std::vector<Place> stand_in_places()
{
    const std::string beside = program_folder();
    return {{"beside this program", beside},
            {"in this installed copy's stand-in folder", in_folder(beside, ORVANE_INSTALLED_STAND_INS)}};
}

// Binds the interface library by its bare name, as the library does; the
// file loaded, or "" with the loader's reason.
std::string bind_by_name(std::string& reason)
{
    ErrorRecord error;
    if (can::bound(error, "orvane", can::Attempt::bind_again) != nullptr) return loaded_module(can_interface_file);
    const std::size_t line_end = error.source.find('\n');
    reason = line_end == std::string::npos ? error.source : error.source.substr(line_end + 1);
    return {};
}

CanLibrary found(const std::string& file, std::string how)
{
    return {file, module_exports(can_interface_file, "ntcansim_reset"), std::move(how)};
}

// The library on Windows looks beside itself before anywhere else: a file
// there that is not the one chosen would be the one it binds.
bool library_binds_another(const std::string& library_file, const std::string& chosen, std::string& why)
{
    if (!interface_search_begins_beside_library || library_file.empty()) return false;
    const std::string beside_library = in_folder(folder_of(library_file), can_interface_file);
    if (!file_exists(beside_library) || same_file(beside_library, chosen)) return false;
    why = "the library binds " + beside_library + ", beside it, before any other CAN interface library; move it " +
          "away to use " + chosen;
    return true;
}

std::optional<CanLibrary> named_by_user(const std::string& named, const std::string& library_file, char** argv,
                                        std::string& why)
{
    const std::string file = absolute_file(named);
    if (!file_exists(file)) {
        why = "--can-library " + named + ": no such file";
        return std::nullopt;
    }
    if (name_of(file) != can_interface_file) {
        why = "--can-library " + named + ": the library binds the CAN interface library by the name " +
              can_interface_file + ", so the file must have that name (a link of that name to it will do)";
        return std::nullopt;
    }
    if (library_binds_another(library_file, file, why)) return std::nullopt;
    const std::string note = search_libraries_in(folder_of(file), SearchPlace::first, argv);
    std::string reason;
    const std::string loaded = bind_by_name(reason);
    if (loaded.empty()) {
        why = "cannot load " + file + ": " + reason + (note.empty() ? "" : " (" + note + ")");
        return std::nullopt;
    }
    if (!same_file(loaded, file)) {
        why = "--can-library " + named + ": the system's loader takes " + loaded + " before it";
        return std::nullopt;
    }
    return found(loaded, "named by --can-library");
}

std::optional<CanLibrary> stand_in_found(const std::string& library_file, SearchPlace place, const char* because,
                                         char** argv, std::string& why)
{
    for (const Place& p : stand_in_places()) {
        const std::string file = in_folder(p.folder, can_interface_file);
        if (!file_exists(file)) continue;
        if (library_binds_another(library_file, file, why)) return std::nullopt;
        (void)search_libraries_in(p.folder, place, argv);
        std::string reason;
        const std::string loaded = bind_by_name(reason);
        if (loaded.empty()) {
            why = "cannot load " + file + ": " + reason;
            return std::nullopt;
        }
        return found(loaded, std::string(p.what) + because);
    }
    return std::nullopt;
}

std::string nothing_found(const std::string& reason)
{
    std::string text = std::string("no CAN interface library (") + can_interface_file + ") was found; looked:\n" +
                       "  by the system's search (" + can_interface_places + "): " + reason;
    for (const Place& p : stand_in_places())
        text += std::string("\n  ") + p.what + ": " + in_folder(p.folder, can_interface_file) + " (none)";
    return text + "\nchoose one with --can-library PATH, or put its folder on " + library_search_variable;
}

} // namespace

std::optional<CanLibrary> choose_can_library(const std::string& named, CanPreference preference,
                                             const std::string& library_file, char** argv, std::string& why)
{
    why.clear();
    if (!named.empty()) return named_by_user(named, library_file, argv, why);
    if (preference == CanPreference::stand_in_first) {
        std::optional<CanLibrary> stand_in = stand_in_found(library_file, SearchPlace::first, "", argv, why);
        if (stand_in || !why.empty()) return stand_in;
    }
    std::string reason;
    const std::string loaded = bind_by_name(reason);
    if (!loaded.empty()) {
        // A run that this program started anew with the stand-in's folder
        // added, because the system's search found none before.
        const std::string added = folder_added_to_search();
        if (!added.empty() && same_file(folder_of(loaded), added))
            for (const Place& p : stand_in_places())
                if (same_file(p.folder, added))
                    return found(loaded, std::string(p.what) + ", as the system's search found none");
        return found(loaded, "found by the system's search");
    }
    std::optional<CanLibrary> stand_in =
        stand_in_found(library_file, SearchPlace::last, ", as the system's search found none", argv, why);
    if (stand_in || !why.empty()) return stand_in;
    why = nothing_found(reason);
    return std::nullopt;
}

std::string can_library_text(const CanLibrary& chosen)
{
    return chosen.file + " (" + (chosen.stand_in ? "the stand-in, a simulated bus: no real gripper moves; " : "") +
           chosen.how + ")";
}

std::string can_library_line(const CanLibrary& chosen)
{
    return "CAN interface library: " + can_library_text(chosen);
}

} // namespace orvane::cli

// What the demo and status need of the operating system, apart from the
// library: starting and stopping the simulators, this program's folder and
// environment, and which files the process has loaded. Implemented in
// posix/ and win32/.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::cli {

// The file name by which the library looks for the CAN interface library,
// and where the system's loader looks for it.
extern const char* const can_interface_file;
extern const char* const can_interface_places;

// The folder this program was started from, without a trailing separator.
[[nodiscard]] std::string program_folder();
[[nodiscard]] std::string in_folder(const std::string& folder, std::string_view file);
[[nodiscard]] bool file_exists(const std::string& file);

// Whether the simulators can be started here as child processes (not under
// Wine, where a simulated device cannot bind its own address).
[[nodiscard]] bool can_start_simulators();

// The file name of the program `name`: with the system's suffix for programs.
[[nodiscard]] std::string program_name(std::string_view name);

// A simulator running as a child process, stopped when destroyed.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `arguments` and waits until it prints "ready";
    // otherwise stops it and says why.
    bool start(const std::string& program, const std::vector<std::string>& arguments,
               std::chrono::milliseconds ready_within, std::string& why);
    // Asks it to end, kills it when it does not within a second, and waits for it.
    void stop();
    [[nodiscard]] long id() const { return id_; }

private:
    long id_ = -1;
    int output_ = -1;
    void* process_ = nullptr; // Windows: the process and the read end of its output
    void* output_handle_ = nullptr;
};

// Sets `name` unless it is set already; true when this call set it.
bool set_environment_default(const char* name, const std::string& value);

// The variable through which the system's loader looks for libraries named
// without a path: LD_LIBRARY_PATH, PATH.
extern const char* const library_search_variable;

// Whether the library, binding the CAN interface library by its bare name,
// looks in its own folder before any other (Windows) rather than only where
// the system's loader looks (Linux).
extern const bool interface_search_begins_beside_library;

enum class SearchPlace { first, last };

// Makes the system's loader look in `folder` for libraries named without a
// path, before (first) or after (last) the folders it takes already. Where
// that can only be done at start (Linux), runs this program anew with `argv`
// (once) and returns only on failure. Returns a line a user should see, or "".
std::string search_libraries_in(const std::string& folder, SearchPlace place, char** argv);

// The folder search_libraries_in added, in this run or in the one before it
// that ran this one anew; "" when none.
[[nodiscard]] std::string folder_added_to_search();

// `file` made absolute against the current folder; its folder; its name.
[[nodiscard]] std::string absolute_file(const std::string& file);
[[nodiscard]] std::string folder_of(const std::string& file);
[[nodiscard]] std::string name_of(const std::string& file);

// Whether two names name one file (links followed; case-blind on Windows).
[[nodiscard]] bool same_file(const std::string& a, const std::string& b);

// The full file of the module `file_name` loaded in this process, or "".
[[nodiscard]] std::string loaded_module(std::string_view file_name);

// The absolute file of a module that this process loaded (a handle of
// LoadLibrary or dlopen), as the system's loader resolved it, or "".
[[nodiscard]] std::string module_file(void* module);

// A sentence saying that `file` is a library of the other system (a Windows
// DLL given to the Linux build, or the other way round), or "": the loader's
// own text ("invalid ELF header", error 193) does not tell a user what to do.
[[nodiscard]] std::string library_of_another_system(const char* file);

// Whether the loaded module `file_name` exports `symbol` (the stand-in CAN
// interface library exports its control functions).
[[nodiscard]] bool module_exports(std::string_view file_name, const char* symbol);

} // namespace orvane::cli

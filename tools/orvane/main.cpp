// orvane: the command-line host. It includes only the public header and loads
// the library at run time, as any host does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "doctor.h"
#include "host.h"
#include "platform/console.h"
#include "platform/processes.h"

using namespace orvane::cli;

namespace {

const char* const usage_text =
    "usage: orvane [--library PATH] <command>\n"
    "       orvane --version\n"
    "\n"
    "commands:\n"
    "  status    the version, the file of the library loaded, and what LVDLLStatus says\n"
    "  sensor    read, bias or test the link to a force/torque sensor (orvane sensor --help)\n"
    "  card      monitor, write to or test the link to an I/O card (orvane card --help)\n"
    "  gripper   move, grip, send a raw frame to, monitor (passively) or run a session with a\n"
    "            gripper on a CAN net, or replay a candump log onto it (orvane gripper --help)\n"
    "  demo      a whole simulated cell: sensor, card and gripper through the library (orvane demo --help)\n"
    "  doctor    why a device does not answer: the checks from its address to one exchange (orvane doctor --help)\n"
    "\n"
    "options:\n"
    "  --library PATH   the library to load (default: $ORVANE_LIBRARY, else " ORVANE_LIBRARY_NAME
    " beside this program)\n"
    "  --version        this program's version\n"
    "  --help           this text\n"
    "\n"
    "Every command and verb takes --help (orvane gripper move --help). A failed call prints\n"
    "its error record's code and source.\n"
    "\n"
    "Options take two dashes; --name=value is --name value.\n"
    "Ctrl-C or SIGTERM ends a long command early: its devices are closed, its summary is\n"
    "printed, marked (interrupted), and it exits 130.\n"
    "\n"
    "exit codes: 0 done (status: ready), 1 the library is not ready, 2 cannot load the library,\n"
    "            3 a device call failed or a device did not answer, 4 the simulators could not be\n"
    "            started (demo), 5 done with health warnings (sensor read), 64 usage,\n"
    "            130 interrupted\n";

const char* const status_usage = "usage: orvane status\n"
                                 "\n"
                                 "  loads the library, calls LVDLLStatus and prints this program's version, the\n"
                                 "  library's file, LVDLLStatus's result, text and module\n"
                                 "\n"
                                 "exit codes: 0 ready, 1 not ready, 2 cannot load the library, 64 usage\n";

// Asks the loaded library for its state and maps result 0 to exit_ok, anything else to
// exit_not_ready. `origin` is either empty or starts with a space, so it can follow the path
// directly.
int status(OrvaneLibrary& lib, const std::string& origin)
{
    // Starting with an empty string and a null module gives the prints below defined input even if
    // the call writes neither.
    char text[128] = "";
    void* module = nullptr;
    const std::int32_t result = lib.LVDLLStatus(text, sizeof text, &module);
    std::printf("orvane:      %s\n", ORVANE_VERSION);
    std::printf("library:     %s%s\n", module_file(lib.module).c_str(), origin.c_str());
    std::printf("LVDLLStatus: %d (%s)\n", static_cast<int>(result), result == 0 ? "ready" : "not ready");
    std::printf("text:        %s\n", text);
    std::printf("module:      %p%s\n", module, module == lib.module ? " (the module the host loaded)" : "");
    return result == 0 ? exit_ok : exit_not_ready;
}

} // namespace

int main(int argc, char** argv)
{
    // Whole lines at once, so that standard output and standard error keep
    // their order in one log, and nothing waits in a buffer when a command
    // ends early.
    buffer_output_by_line();
    const char* library = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text, stdout);
            return exit_ok;
        }
        if (arg == "--version") {
            std::printf("orvane %s\n", ORVANE_VERSION);
            return exit_ok;
        }
        if (arg == "--library" && i + 1 < argc) {
            library = argv[++i];
        } else if (arg.starts_with("--library=")) {
            library = argv[i] + std::strlen("--library=");
        } else if (!arg.starts_with("-")) {
            break;
        } else {
            return usage_error("", "unexpected argument " + std::string(arg));
        }
    }
    const std::string_view command = i < argc ? argv[i] : "";
    const Arguments args(argc, argv, i < argc ? i + 1 : argc);
    const bool help = args.flag("--help") || args.flag("-h");
    struct Command {
        std::string_view name;
        const char* (*help)(const Arguments& args);
    };
    const Command commands[] = {{"status", [](const Arguments&) { return status_usage; }},
                                {"sensor", sensor_help},
                                {"card", card_help},
                                {"gripper", gripper_help},
                                {"demo", [](const Arguments&) { return demo_usage; }},
                                {"doctor", [](const Arguments&) { return doctor_usage; }}};
    const Command* chosen = nullptr;
    for (const Command& c : commands)
        if (c.name == command) chosen = &c;
    if (chosen == nullptr)
        return usage_error("", command.empty() ? "no command given" : "unknown command " + std::string(command));
    if (help) {
        std::fputs(chosen->help(args), stdout);
        return exit_ok;
    }
    const OptionSet status_options{{}, {}, 0};
    if (command == "status" && !args.problem(status_options).empty())
        return usage_error("status", args.problem(status_options));
    // As the Python binding does: --library, else $ORVANE_LIBRARY, else the default.
    std::string origin = library != nullptr ? " (named by --library)" : "";
    const char* named = std::getenv("ORVANE_LIBRARY");
    if (library == nullptr && named != nullptr && *named != '\0') {
        library = named;
        origin = " (named by ORVANE_LIBRARY)";
    }
    if (command == "demo") return demo_command(library, args, argv);

    OrvaneLibrary lib{};
    char why[512] = "";
    if (orvane_load(&lib, library, why, sizeof why) != 0) {
        return cannot_load(library, why, origin);
    }
    int code = exit_ok;
    if (command == "status")
        code = status(lib, origin);
    else if (command == "card")
        code = card_command(lib, args);
    else if (command == "gripper")
        code = gripper_command(lib, args, argv);
    else if (command == "doctor")
        code = doctor_command(lib, args, argv);
    else
        code = sensor_command(lib, args);
    orvane_unload(&lib);
    return code;
}

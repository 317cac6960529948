// orvane: the command-line host. It includes only the public header and loads
// the library at run time, as any host does.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "host.h"

using namespace orvane::cli;

namespace {

const char* const usage_text =
    "usage: orvane [--library PATH] <command>\n"
    "\n"
    "commands:\n"
    "  status    load the library and print what LVDLLStatus says\n"
    "  sensor    read or bias a force/torque sensor (orvane sensor --help)\n"
    "  card      monitor or write to an I/O card (orvane card --help)\n"
    "  gripper   move, grip or watch a gripper on a CAN net (orvane gripper --help)\n"
    "\n"
    "options:\n"
    "  --library PATH   the library to load (default: " ORVANE_LIBRARY_NAME " beside this program)\n"
    "  --help           this text\n"
    "\n"
    "exit codes: 0 done (status: ready), 1 not ready, 2 cannot load the library,\n"
    "            3 a device call failed, 64 usage\n";

int status(OrvaneLibrary& lib, const char* file)
{
    char text[128] = "";
    void* module = nullptr;
    const std::int32_t result = lib.LVDLLStatus(text, sizeof text, &module);
    std::printf("library:     %s\n", file);
    std::printf("LVDLLStatus: %d (%s)\n", static_cast<int>(result), result == 0 ? "ready" : "not ready");
    std::printf("text:        %s\n", text);
    std::printf("module:      %p%s\n", module, module == lib.module ? " (the module the host loaded)" : "");
    return result == 0 ? exit_ok : exit_not_ready;
}

} // namespace

int main(int argc, char** argv)
{
    const char* library = nullptr;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text, stdout);
            return exit_ok;
        }
        if (arg == "--library" && i + 1 < argc) {
            library = argv[++i];
        } else if (!arg.starts_with("-")) {
            break;
        } else {
            std::fprintf(stderr, "orvane: unexpected argument '%s'\n\n%s", argv[i], usage_text);
            return exit_usage;
        }
    }
    const std::string_view command = i < argc ? argv[i] : "";
    const Arguments args(argc, argv, i + 1);
    if (command == "sensor" && (args.flag("--help") || args.flag("-h"))) {
        std::fputs(sensor_usage, stdout);
        return exit_ok;
    }
    if (command == "card" && (args.flag("--help") || args.flag("-h"))) {
        std::fputs(card_usage, stdout);
        return exit_ok;
    }
    if (command == "gripper" && (args.flag("--help") || args.flag("-h"))) {
        std::fputs(gripper_usage, stdout);
        return exit_ok;
    }
    if (command != "status" && command != "sensor" && command != "card" && command != "gripper") {
        std::fprintf(stderr, "orvane: %s\n\n%s", command.empty() ? "no command given" : "unknown command", usage_text);
        return exit_usage;
    }

    OrvaneLibrary lib{};
    char why[512] = "";
    if (orvane_load(&lib, library, why, sizeof why) != 0) {
        std::fprintf(stderr, "orvane: %s\n", why);
        return exit_cannot_load;
    }
    int code = exit_ok;
    if (command == "status")
        code = status(lib, library != nullptr ? library : ORVANE_LIBRARY_NAME);
    else if (command == "card")
        code = card_command(lib, args);
    else if (command == "gripper")
        code = gripper_command(lib, args);
    else
        code = sensor_command(lib, args);
    orvane_unload(&lib);
    return code;
}

// orvane: the command-line host. It includes only the public header and loads
// the library at run time, as any host does.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "orvane_loader.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_not_ready = 1;
constexpr int exit_cannot_load = 2;
constexpr int exit_usage = 64;

const char* const usage_text =
    "usage: orvane [--library PATH] <command>\n"
    "\n"
    "commands:\n"
    "  status    load the library and print what LVDLLStatus says\n"
    "\n"
    "options:\n"
    "  --library PATH   the library to load (default: " ORVANE_LIBRARY_NAME " beside this program)\n"
    "  --help           this text\n"
    "\n"
    "exit codes: 0 ready, 1 not ready, 2 cannot load the library, 64 usage\n";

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
    std::string_view command;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage_text, stdout);
            return exit_ok;
        }
        if (arg == "--library" && i + 1 < argc) {
            library = argv[++i];
        } else if (command.empty() && !arg.starts_with("-")) {
            command = arg;
        } else {
            std::fprintf(stderr, "orvane: unexpected argument '%s'\n\n%s", argv[i], usage_text);
            return exit_usage;
        }
    }
    if (command != "status") {
        std::fprintf(stderr, "orvane: %s\n\n%s", command.empty() ? "no command given" : "unknown command", usage_text);
        return exit_usage;
    }

    OrvaneLibrary lib{};
    char why[512] = "";
    if (orvane_load(&lib, library, why, sizeof why) != 0) {
        std::fprintf(stderr, "orvane: %s\n", why);
        return exit_cannot_load;
    }
    const int code = status(lib, library != nullptr ? library : ORVANE_LIBRARY_NAME);
    orvane_unload(&lib);
    return code;
}

#include "launcher/launcher.h"

namespace talmirone::launcher {

// POSIX programs receive their arguments as bytes; they are taken as UTF-8.
std::vector<std::string> command_line_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

}  // namespace talmirone::launcher

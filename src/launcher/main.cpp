// Talmirone_Command: forwards its first argument to the running Talmirone (see launcher.h).
#include "launcher/launcher.h"

int main(int argc, char** argv) {
    return talmirone::launcher::run(talmirone::launcher::command_line_arguments(argc, argv));
}

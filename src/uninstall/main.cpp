// uninstall: the uninstaller. Everything lives in the libraries; see uninstall/uninstall_main.h.
#include "uninstall/uninstall_main.h"

int main(int argc, char** argv) { return talmirone::uninstall::uninstall_main(argc, argv); }

// installer: the installation wizard, or with /silent the unattended installation.
#include "installer/wizard/installer_start.h"

int main(int argc, char** argv) { return talmirone::installer::installer_main(argc, argv); }

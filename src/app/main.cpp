// Talmirone: the main program. Everything lives in the libraries; see app/startup/startup.h.
#include "app/startup/startup.h"

int main(int argc, char** argv) { talmirone::startup::main(argc, argv); }

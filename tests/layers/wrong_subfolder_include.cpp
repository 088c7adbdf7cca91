// Built only by include_probe_subfolder_test: platform/socket is a library of its own below the
// platform folder, and this file's target links only the platform layer, so the compile must fail.
#include "platform/socket/socket.h"

#include "support/pid_namespace.h"

#include <unistd.h>

namespace talmirone::test {

bool in_own_pid_namespace() { return ::getpid() == 1; }

}  // namespace talmirone::test

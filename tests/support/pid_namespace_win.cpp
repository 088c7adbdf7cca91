// Windows: no PID namespaces; tests that need one skip their name-based steps.
#include "support/pid_namespace.h"

namespace talmirone::test {

bool in_own_pid_namespace() { return false; }

}  // namespace talmirone::test

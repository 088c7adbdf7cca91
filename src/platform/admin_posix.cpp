#include <unistd.h>

#include "platform/admin.h"

namespace talmirone::platform {

bool is_user_admin() { return ::geteuid() == 0; }

}  // namespace talmirone::platform

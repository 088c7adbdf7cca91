#include <windows.h>
#include <shlobj.h>

#include "platform/admin.h"

namespace talmirone::platform {

bool is_user_admin() { return ::IsUserAnAdmin() != FALSE; }

}  // namespace talmirone::platform

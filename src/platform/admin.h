#pragma once
// Whether the current user has administrator rights. Windows: the shell's IsUserAnAdmin (a query
// that fails counts as no); POSIX: the effective user is root. Any thread.

namespace talmirone::platform {

bool is_user_admin();

}  // namespace talmirone::platform

// POSIX: shell scripts in UTF-8, run by /bin/sh.
#include "platform/shell_script.h"

namespace talmirone::platform {

ScriptDialect native_script_dialect() { return ScriptDialect::posix_shell; }

std::string encode_script_text(const std::string& utf8) { return utf8; }

ProcessId start_script_detached(const std::filesystem::path& script,
                                const std::filesystem::path& working_dir) {
    return start_detached("/bin/sh", {script.string()}, working_dir);
}

}  // namespace talmirone::platform

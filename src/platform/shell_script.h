#pragma once
// Scripts that a program writes and leaves to the system's command interpreter to run after it has
// ended (the uninstaller's clean-up): the batch language of "cmd.exe" on Windows, the POSIX shell
// elsewhere. Which dialect this OS runs, how a script's text is stored (a batch file in the OEM code
// page, which cmd reads it in; a shell script in UTF-8) and how one is started detached.
// Any thread.
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/process.h"

namespace talmirone::platform {

enum class ScriptDialect { windows_batch, posix_shell };

ScriptDialect native_script_dialect();

// A text that the script's encoding cannot hold exactly.
class ScriptEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The script's UTF-8 text as the bytes its interpreter reads. Windows: the OEM code page, without
// best-fit look-alikes: a character it lacks throws ScriptEncodingError, because a look-alike in a
// path would name another folder. POSIX: unchanged.
std::string encode_script_text(const std::string& utf8);

// Starts the interpreter on the script (Windows: cmd.exe /c script; POSIX: /bin/sh script) in
// working_dir, detached and without a console window. Throws ProcessError when it cannot start.
ProcessId start_script_detached(const std::filesystem::path& script,
                                const std::filesystem::path& working_dir);

}  // namespace talmirone::platform

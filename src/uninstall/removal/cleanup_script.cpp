#include "uninstall/removal/cleanup_script.h"

#include "core/atomic_file.h"
#include "platform/paths.h"

namespace talmirone::uninstall {

namespace fs = std::filesystem;

namespace {

// Inside quotes cmd still expands %NAME%; "%%" in a batch file stands for one "%".
std::string batch_quoted(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == '%') out += '%';
        out += c;
    }
    return out;
}

// Outside quotes (the echo lines) the command characters are escaped with "^" as well.
std::string batch_echoed(const std::string& path) {
    std::string out;
    for (const char c : path) {
        if (c == '%') {
            out += "%%";
        } else {
            if (c == '^' || c == '&' || c == '|' || c == '<' || c == '>') out += '^';
            out += c;
        }
    }
    return out;
}

// A shell word in single quotes: a quote inside becomes '\''.
std::string shell_quoted(const std::string& path) {
    std::string out = "'";
    for (const char c : path) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string join_lines(std::initializer_list<std::string> lines, const char* line_end) {
    std::string out;
    for (const auto& line : lines) out += line + line_end;
    return out;
}

// No path stands inside a parenthesised block: a ")" in a folder name would end it early.
std::string batch_script(const std::string& folder) {
    const std::string quoted = "\"" + batch_quoted(folder) + "\"";
    const std::string echoed = batch_echoed(folder);
    const std::string attempts = std::to_string(kCleanupAttempts);
    return join_lines(
        {
            "@echo off",
            "setlocal DisableDelayedExpansion",
            "REM Talmirone Cleanup Script",
            "REM Wartet und löscht Installationsordner",
            "",
            "REM Warte bis uninstall.exe vollständig beendet ist",
            "timeout /t 5 /nobreak > nul",
            "",
            "REM Mehrere Versuche den Ordner zu löschen",
            "set /a TALMIRONE_VERSUCHE=0",
            ":RETRY",
            "if not exist " + quoted + " goto FERTIG",
            "echo Entferne " + echoed + "...",
            "rd /S /Q " + quoted + " 2>nul",
            "if not exist " + quoted + " goto FERTIG",
            "set /a TALMIRONE_VERSUCHE+=1",
            "if %TALMIRONE_VERSUCHE% GEQ " + attempts + " goto AUFGEBEN",
            "echo Warte und versuche erneut...",
            "timeout /t 2 /nobreak > nul",
            "goto RETRY",
            "",
            ":AUFGEBEN",
            "echo Ordner konnte nicht entfernt werden: " + echoed,
            "",
            ":FERTIG",
            "echo Fertig!",
            "",
            "REM Lösche das Batch-Script selbst",
            "(goto) 2>nul & del \"%~f0\"",
        },
        "\r\n");
}

std::string shell_script(const std::string& folder) {
    return join_lines(
        {
            "#!/bin/sh",
            "# Talmirone Cleanup Script",
            "# Wartet und löscht Installationsordner",
            "",
            "# Warte bis uninstall vollständig beendet ist",
            "sleep 5",
            "",
            "# Mehrere Versuche den Ordner zu löschen",
            "ordner=" + shell_quoted(folder),
            "versuche=0",
            "while [ -e \"$ordner\" ]; do",
            "  echo \"Entferne $ordner...\"",
            "  rm -rf -- \"$ordner\" 2>/dev/null",
            "  [ -e \"$ordner\" ] || break",
            "  versuche=$((versuche + 1))",
            "  if [ \"$versuche\" -ge " + std::to_string(kCleanupAttempts) + " ]; then",
            "    echo \"Ordner konnte nicht entfernt werden: $ordner\"",
            "    break",
            "  fi",
            "  echo \"Warte und versuche erneut...\"",
            "  sleep 2",
            "done",
            "",
            "echo \"Fertig!\"",
            "",
            "# Lösche das Script selbst",
            "rm -f -- \"$0\"",
        },
        "\n");
}

}  // namespace

std::string cleanup_script_text(platform::ScriptDialect dialect, const std::string& install_folder) {
    return dialect == platform::ScriptDialect::windows_batch ? batch_script(install_folder)
                                                             : shell_script(install_folder);
}

std::string cleanup_script_name() {
    return platform::native_script_dialect() == platform::ScriptDialect::windows_batch
               ? "talmirone_cleanup.bat"
               : "talmirone_cleanup.sh";
}

fs::path write_cleanup_script(const fs::path& install_folder, const fs::path& script_folder) {
    const std::string text =
        cleanup_script_text(platform::native_script_dialect(), platform::path_to_utf8(install_folder));
    const fs::path script = script_folder / cleanup_script_name();
    write_file_atomically(script, platform::encode_script_text(text));
    return script;
}

fs::path cleanup_working_folder(const fs::path& install_folder) {
    const fs::path parent = install_folder.parent_path();
    if (parent.empty() || parent == install_folder) return platform::system_temp_dir();
    return parent;
}

}  // namespace talmirone::uninstall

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

std::string join_lines(const std::vector<std::string>& lines, const char* line_end) {
    std::string out;
    for (const auto& line : lines) out += line + line_end;
    return out;
}

std::vector<std::string> utf8_paths(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(platform::path_to_utf8(p));
    return out;
}

// No path stands inside a parenthesised block: a ")" in a folder name would end it early. A file
// name is deleted only while it is not a folder ("NAME\" exists only for a folder), since del on a
// folder would empty it.
std::string batch_script(const CleanupPlan& plan) {
    const std::string echoed = batch_echoed(platform::path_to_utf8(plan.install_folder));
    const std::string attempts = std::to_string(kCleanupAttempts);
    std::vector<std::string> lines = {
        "@echo off",
        "setlocal DisableDelayedExpansion",
        "REM Talmirone Cleanup Script",
        "REM Wartet und entfernt die Programmdateien, dann die leeren Ordner",
        "",
        "REM Warte bis uninstall.exe vollständig beendet ist",
        "timeout /t 5 /nobreak > nul",
        "",
        "REM Mehrere Versuche, die Programmdateien zu löschen",
        "set /a TALMIRONE_VERSUCHE=0",
        ":RETRY",
        "echo Entferne Programmdateien in " + echoed + "...",
    };
    for (const auto& file : utf8_paths(plan.files)) {
        const std::string quoted = "\"" + batch_quoted(file) + "\"";
        const std::string as_folder = "\"" + batch_quoted(file) + "\\*\"";
        lines.push_back("if exist " + quoted + " if not exist " + as_folder + " del /Q " + quoted + " 2>nul");
    }
    for (const auto& file : utf8_paths(plan.files)) {
        const std::string quoted = "\"" + batch_quoted(file) + "\"";
        const std::string as_folder = "\"" + batch_quoted(file) + "\\*\"";
        lines.push_back("if exist " + quoted + " if not exist " + as_folder + " goto WARTEN");
    }
    for (const std::string& line : std::vector<std::string>{
             "goto ORDNER",
             ":WARTEN",
             "set /a TALMIRONE_VERSUCHE+=1",
             "if %TALMIRONE_VERSUCHE% GEQ " + attempts + " goto AUFGEBEN",
             "echo Warte und versuche erneut...",
             "timeout /t 2 /nobreak > nul",
             "goto RETRY",
             "",
             ":AUFGEBEN",
             "echo Dateien konnten nicht entfernt werden: " + echoed,
             "",
             ":ORDNER",
             "REM Nur leere Ordner werden entfernt (rd ohne /S)",
         })
        lines.push_back(line);
    for (const auto& folder : utf8_paths(plan.folders))
        lines.push_back("rd \"" + batch_quoted(folder) + "\" 2>nul");
    for (const char* line :
         {"", "echo Fertig!", "", "REM Lösche das Batch-Script selbst", "(goto) 2>nul & del \"%~f0\""})
        lines.emplace_back(line);
    return join_lines(lines, "\r\n");
}

std::string shell_words(const std::vector<fs::path>& paths) {
    std::string out;
    for (const auto& p : utf8_paths(paths)) out += (out.empty() ? "" : " ") + shell_quoted(p);
    return out;
}

std::string shell_script(const CleanupPlan& plan) {
    const std::string files = shell_words(plan.files);
    return join_lines(
        {
            "#!/bin/sh",
            "# Talmirone Cleanup Script",
            "# Wartet und entfernt die Programmdateien, dann die leeren Ordner",
            "",
            "# Warte bis uninstall vollständig beendet ist",
            "sleep 5",
            "",
            "# Mehrere Versuche, die Programmdateien zu löschen (nur Dateien, keine Links oder Ordner)",
            "ordner=" + shell_quoted(platform::path_to_utf8(plan.install_folder)),
            "versuche=0",
            "while :; do",
            "  echo \"Entferne Programmdateien in $ordner...\"",
            "  rest=0",
            "  for datei in " + (files.empty() ? std::string("''") : files) + "; do",
            "    [ -f \"$datei\" ] && [ ! -L \"$datei\" ] || continue",
            "    rm -f -- \"$datei\" 2>/dev/null",
            "    [ -e \"$datei\" ] && rest=1",
            "  done",
            "  [ \"$rest\" = 0 ] && break",
            "  versuche=$((versuche + 1))",
            "  if [ \"$versuche\" -ge " + std::to_string(kCleanupAttempts) + " ]; then",
            "    echo \"Dateien konnten nicht entfernt werden: $ordner\"",
            "    break",
            "  fi",
            "  echo \"Warte und versuche erneut...\"",
            "  sleep 2",
            "done",
            "",
            "# Nur leere Ordner werden entfernt",
            "for leer in " + (plan.folders.empty() ? std::string("''") : shell_words(plan.folders)) + "; do",
            "  [ -n \"$leer\" ] && rmdir -- \"$leer\" 2>/dev/null",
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

std::string cleanup_script_text(platform::ScriptDialect dialect, const CleanupPlan& plan) {
    return dialect == platform::ScriptDialect::windows_batch ? batch_script(plan) : shell_script(plan);
}

std::string cleanup_script_name() {
    return platform::native_script_dialect() == platform::ScriptDialect::windows_batch
               ? "talmirone_cleanup.bat"
               : "talmirone_cleanup.sh";
}

fs::path write_cleanup_script(const CleanupPlan& plan, const fs::path& script_folder) {
    const std::string text = cleanup_script_text(platform::native_script_dialect(), plan);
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

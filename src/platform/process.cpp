// The OS-independent part of starting programs: Windows command-line quoting (also built on POSIX
// so it can be checked everywhere) and the shaping of captured output.
#include "platform/process.h"

#include "platform/paths.h"

namespace talmirone::platform {

std::string quote_windows_argument(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are escapes: each one doubled, then one more for the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out.push_back(c);
    }
    // Backslashes before the closing quote would escape it: double them.
    out.append(backslashes * 2, '\\');
    out.push_back('"');
    return out;
}

namespace {

// The file name of program in lower case ASCII, after either kind of slash.
std::string lowered_file_name(const std::string& program) {
    const auto slash = program.find_last_of("\\/");
    std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

bool is_cmd(const std::string& program) {
    const std::string name = lowered_file_name(program);
    return name == "cmd" || name == "cmd.exe";
}

bool is_command_switch(const std::string& arg) {
    return arg.size() == 2 && arg[0] == '/' &&
           (arg[1] == 'c' || arg[1] == 'C' || arg[1] == 'k' || arg[1] == 'K');
}

// One word of a command cmd runs: in quotes where cmd would otherwise split it or act on a character.
std::string quote_for_cmd(const std::string& arg) {
    if (arg.find('"') != std::string::npos)
        throw ProcessError("Anführungszeichen lassen sich nicht an cmd.exe übergeben: " + arg);
    if (!arg.empty() && arg.find_first_of(" \t&|<>^(),;=") == std::string::npos) return arg;
    return "\"" + arg + "\"";
}

}  // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = quote_windows_argument(program);
    std::size_t i = 0;
    const bool cmd = is_cmd(program);
    for (; i < args.size(); ++i) {
        if (cmd && is_command_switch(args[i])) break;
        line.push_back(' ');
        line += quote_windows_argument(args[i]);
    }
    if (i == args.size()) return line;
    // With /s cmd takes away just the first and the last quote of what follows and runs the rest
    // as it stands; without it, a path holding "(" or "&" would lose its quotes and split.
    line += " /s " + args[i] + " \"";
    for (std::size_t j = i + 1; j < args.size(); ++j) {
        if (j > i + 1) line.push_back(' ');
        line += quote_for_cmd(args[j]);
    }
    line.push_back('"');
    return line;
}

namespace detail {

std::string normalise_line_ends(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out.push_back(text[i]);
    }
    return out;
}

std::string timeout_message(const std::filesystem::path& program, std::chrono::milliseconds limit) {
    return "Zeitlimit von " + std::to_string(limit.count()) + " ms überschritten: " + path_to_utf8(program) +
           " wurde beendet";
}

}  // namespace detail

}  // namespace talmirone::platform

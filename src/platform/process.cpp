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

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    std::string line = quote_windows_argument(program);
    for (const auto& a : args) {
        line.push_back(' ');
        line += quote_windows_argument(a);
    }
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

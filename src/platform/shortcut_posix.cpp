// POSIX: a desktop entry. Name is the file's stem, Exec the target quoted by the desktop-entry rules,
// Path the working folder, Comment the description. Written to a temporary file beside it and renamed,
// so a reader never sees half an entry.
#include <fstream>
#include <system_error>

#include "platform/file_replace.h"
#include "platform/paths.h"
#include "platform/shortcut.h"

namespace talmirone::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kGroup = "[Desktop Entry]";

[[noreturn]] void fail(const fs::path& path, const std::string& cause) {
    throw ShortcutError("Verknüpfung " + path_to_utf8(path) + ": " + cause);
}

// A value of type string: backslash, line breaks and tab escaped; a leading blank as \s.
std::string escape_value(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case ' ':
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string unescape_value(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        switch (text[++i]) {
            case 's':
                out.push_back(' ');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case '\\':
                out.push_back('\\');
                break;
            default:
                out.push_back('\\');
                out.push_back(text[i]);
        }
    }
    return out;
}

// One argument of Exec: quoted when it holds a reserved character; inside the quotes the four
// characters " ` $ \ get a backslash. A percent sign is doubled (a single one starts a field code).
std::string exec_argument(const std::string& arg) {
    std::string body;
    for (char c : arg) {
        if (c == '%')
            body += "%%";
        else
            body.push_back(c);
    }
    if (!body.empty() && body.find_first_of(" \t\n\"'\\><~|&;$*?#()`") == std::string::npos) return body;
    std::string out = "\"";
    for (char c : body) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// The first argument of an (unescaped) Exec value.
std::string first_exec_argument(const std::string& exec) {
    std::string out;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            out.push_back('%');
            ++i;
        } else if (quoted) {
            if (c == '\\' && i + 1 < exec.size()) {
                out.push_back(exec[++i]);
            } else if (c == '"') {
                quoted = false;
            } else {
                out.push_back(c);
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ' ' || c == '\t') {
            if (!out.empty()) break;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void write_replacing(const fs::path& path, const std::string& bytes) {
    // File managers start a desktop entry outside the system folders only when it is executable.
    try {
        write_file_replacing(path, bytes,
                             fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    } catch (const std::system_error& e) {
        fail(path, e.code().message());
    }
}

}  // namespace

void create_shortcut(const fs::path& path, const Shortcut& shortcut) {
    std::string text = std::string(kGroup) + "\n";
    text += "Type=Application\n";
    text += "Name=" + escape_value(path_to_utf8(path.stem())) + "\n";
    text += "Exec=" + escape_value(exec_argument(path_to_utf8(shortcut.target))) + "\n";
    text += "Path=" + escape_value(path_to_utf8(shortcut.working_directory)) + "\n";
    text += "Comment=" + escape_value(shortcut.description) + "\n";
    write_replacing(path, text);
}

Shortcut read_shortcut(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail(path, "nicht lesbar");
    Shortcut s;
    bool in_group = false;
    bool seen_group = false;
    bool seen_exec = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_group = line == kGroup;
            seen_group = seen_group || in_group;
            continue;
        }
        if (!in_group) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ') key.pop_back();
        std::size_t start = eq + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        const std::string value = unescape_value(line.substr(start));
        if (key == "Exec") {
            s.target = utf8_to_path(first_exec_argument(value));
            seen_exec = true;
        } else if (key == "Path") {
            s.working_directory = utf8_to_path(value);
        } else if (key == "Comment") {
            s.description = value;
        }
    }
    if (!seen_group || !seen_exec) fail(path, "kein Programmeintrag");
    return s;
}

std::string shortcut_file_name(const std::string& stem) { return stem + ".desktop"; }

}  // namespace talmirone::platform

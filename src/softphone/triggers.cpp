#include "softphone/triggers.h"

#include "base/utf8.h"
#include "platform/running_programs.h"
#include "softphone/settings_file.h"

namespace talmirone::softphone {

namespace {

std::string code_point_name(char32_t c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "U+";
    for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) text += kDigits[(c >> shift) & 0xF];
    return text;
}

// Walks the path's code points, refusing what would break the line; max is the largest one the
// file's form can hold.
std::string checked_path(std::string_view utf8_path, char32_t max, bool one_byte) {
    std::string out;
    out.reserve(utf8_path.size());
    std::size_t pos = 0;
    while (pos < utf8_path.size()) {
        const std::size_t start = pos;
        const std::optional<char32_t> c = decode_utf8(utf8_path, pos);
        if (!c) throw TriggerPathError("Der Pfad ist kein gültiger UTF-8-Text");
        if (*c > max)
            throw TriggerPathError("Der Pfad enthält ein Zeichen, das microsip.ini nicht speichern kann (" +
                                   code_point_name(*c) + ")");
        if (*c == '"' || *c < 0x20 || *c == 0x7F)
            throw TriggerPathError("Der Pfad enthält ein Anführungszeichen oder Steuerzeichen");
        if (one_byte) {
            out += static_cast<char>(static_cast<unsigned char>(*c));
        } else {
            out.append(utf8_path.substr(start, pos - start));
        }
    }
    return out;
}

bool ends_with_launcher_name(std::string_view path) {
    static const std::string kImage = platform::executable_image_name("Talmirone_Command");
    for (const std::string_view name :
         {std::string_view("Talmirone_Command.exe"), std::string_view(kImage)}) {
        if (path.size() > name.size() && path.ends_with(name)) {
            const char separator = path[path.size() - name.size() - 1];
            if (separator == '\\' || separator == '/') return true;
        }
    }
    return false;
}

bool is_line_of(const TriggerKey& trigger, std::string_view t) {
    if (!t.starts_with(trigger.key)) return false;
    t.remove_prefix(trigger.key.size());
    if (!t.starts_with("=\"")) return false;
    t.remove_prefix(2);
    const std::size_t quote = t.find('"');
    if (quote == std::string_view::npos) return false;
    const std::string_view path = t.substr(0, quote);
    const std::string_view rest = t.substr(quote + 1);
    return ends_with_launcher_name(path) && rest.size() == trigger.command.size() + 1 && rest[0] == ' ' &&
           rest.substr(1) == trigger.command;
}

}  // namespace

std::string launcher_path_bytes(std::string_view utf8_path) { return checked_path(utf8_path, 0xFF, true); }

std::string launcher_path_unicode(std::string_view utf8_path) {
    return checked_path(utf8_path, 0x10FFFF, false);
}

std::string trigger_line(const TriggerKey& trigger, std::string_view launcher_bytes) {
    std::string line(trigger.key);
    line += "=\"";
    line += launcher_bytes;
    line += "\" ";
    line += trigger.command;
    return line;
}

bool is_our_trigger_line(std::string_view line) {
    const std::string_view t = trimmed(line);
    for (const TriggerKey& trigger : kWrittenTriggers)
        if (is_line_of(trigger, t)) return true;
    return is_line_of(kEarlierTrigger, t);
}

std::string_view trigger_key_of(std::string_view line) {
    for (const TriggerKey& trigger : kWrittenTriggers)
        if (line_sets_key(line, trigger.key)) return trigger.key;
    for (const std::string_view key : kDroppedKeys)
        if (line_sets_key(line, key)) return key;
    return {};
}

}  // namespace talmirone::softphone

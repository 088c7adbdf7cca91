#include "softphone/triggers.h"

#include "base/utf8.h"

namespace talmirone::softphone {

namespace {
std::string code_point_name(char32_t c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "U+";
    for (int shift = c > 0xFFFF ? 20 : 12; shift >= 0; shift -= 4) text += kDigits[(c >> shift) & 0xF];
    return text;
}
}  // namespace

std::string launcher_path_bytes(std::string_view utf8_path) {
    std::string out;
    out.reserve(utf8_path.size());
    std::size_t pos = 0;
    while (pos < utf8_path.size()) {
        const std::optional<char32_t> c = decode_utf8(utf8_path, pos);
        if (!c) throw TriggerPathError("Der Pfad ist kein gültiger UTF-8-Text");
        if (*c > 0xFF)
            throw TriggerPathError("Der Pfad enthält ein Zeichen, das microsip.ini nicht speichern kann (" +
                                   code_point_name(*c) + ")");
        if (*c == '"' || *c < 0x20 || *c == 0x7F)
            throw TriggerPathError("Der Pfad enthält ein Anführungszeichen oder Steuerzeichen");
        out += static_cast<char>(static_cast<unsigned char>(*c));
    }
    return out;
}

std::string trigger_line(const TriggerKey& trigger, std::string_view launcher_bytes) {
    std::string line(trigger.key);
    line += "=\"";
    line += launcher_bytes;
    line += "\" ";
    line += trigger.command;
    return line;
}

}  // namespace talmirone::softphone

#include "base/utf8.h"

#include <cstdio>

namespace talmirone {

std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return static_cast<char32_t>(text[pos++]);
    int extra;
    char32_t cp;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return std::nullopt;
    }
    if (pos + extra >= text.size()) return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[pos + k]);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (next & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    pos += extra + 1;
    return cp;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (!decode_utf8(text, pos)) return false;
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

namespace {
// Moves past one code point, or past one byte where the bytes are not valid UTF-8.
void skip_one(std::string_view text, std::size_t& pos) {
    if (!decode_utf8(text, pos)) ++pos;
}
}  // namespace

std::size_t utf8_length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) skip_one(text, pos);
    return count;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) skip_one(text, pos);
    return std::string(text.substr(0, pos));
}

void drop_cut_off_utf8_tail(std::string& text) {
    std::size_t lead = text.size();
    std::size_t continuation = 0;
    while (lead > 0 && continuation < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) {
        --lead;
        ++continuation;
    }
    if (lead == 0) return;
    const auto first = static_cast<unsigned char>(text[lead - 1]);
    if (first < 0xC0) return;  // ASCII, or no lead byte where one would be
    const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    if (continuation + 1 < length) text.resize(lead - 1);
}

namespace {
std::string hex_escape(const char* format, unsigned value) {
    char buffer[16];  // "\u" and up to eight digits
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The marks and embeddings that reorder how a line is shown (U+202E shows the rest of a line
// backwards): a log reader would see another text than the one that arrived.
bool is_bidi_control(char32_t cp) {
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}
}  // namespace

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const std::optional<char32_t> cp = decode_utf8(text, pos);
        if (!cp) {
            out += hex_escape("\\x%02x", static_cast<unsigned char>(text[pos++]));
            continue;
        }
        switch (*cp) {
            case U'\n':
                out += "\\n";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\\':
                out += "\\\\";
                continue;
            default:
                break;
        }
        if (*cp < 0x20 || *cp == 0x7F) {
            out += hex_escape("\\x%02x", static_cast<unsigned>(*cp));
        } else if ((*cp >= 0x80 && *cp <= 0x9F) || *cp == 0x2028 || *cp == 0x2029 || is_bidi_control(*cp)) {
            out += hex_escape("\\u%04x", static_cast<unsigned>(*cp));
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

}  // namespace talmirone

#include "engine/text_words.h"

#include <cstdint>

#include "base/utf8.h"

namespace talmirone {

namespace {

// One code point at `pos`, moving past it; an invalid byte is taken as itself, with `valid` false,
// so callers can copy it unchanged.
char32_t decode(std::string_view s, std::size_t& pos, bool& valid) {
    if (auto cp = decode_utf8(s, pos)) {
        valid = true;
        return *cp;
    }
    valid = false;
    return static_cast<unsigned char>(s[pos++]);
}

char32_t lower(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c < 0xC0) return c;
    if (c <= 0xDE) return c == 0xD7 ? c : c + 32;  // Latin-1 letters, not the multiplication sign
    if (c >= 0x100 && c <= 0x17F) {
        // Latin Extended-A: mostly upper/lower pairs, with the pairing shifted by one in two runs.
        if (c == 0x178) return 0xFF;
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
        const bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_upper) return (c % 2 == 1) ? c + 1 : c;
        return (c % 2 == 0) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;  // Greek capitals
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 37;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 63;
    if (c >= 0x410 && c <= 0x42F) return c + 32;  // Cyrillic capitals
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    if (c == 0x1E9E) return 0xDF;  // capital sharp s
    return c;
}

bool is_space_at(std::string_view s, std::size_t pos, std::size_t& width) {
    const auto b = static_cast<unsigned char>(s[pos]);
    if (b == ' ' || (b >= '\t' && b <= '\r')) {
        width = 1;
        return true;
    }
    if (b == 0xC2 && pos + 1 < s.size() && static_cast<unsigned char>(s[pos + 1]) == 0xA0) {
        width = 2;
        return true;
    }
    return false;
}

}  // namespace

std::string utf8_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        bool valid = true;
        const char32_t cp = decode(text, pos, valid);
        if (!valid) {
            out += text[start];
            continue;
        }
        if (cp == 0x130) {  // capital I with dot: i followed by a combining dot, as Unicode lowers it
            out += 'i';
            append_utf8(out, 0x307);
            continue;
        }
        append_utf8(out, lower(cp));
    }
    return out;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t pos = 0;
    std::size_t word_start = std::string_view::npos;
    while (pos < text.size()) {
        std::size_t width = 0;
        if (is_space_at(text, pos, width)) {
            if (word_start != std::string_view::npos) {
                words.emplace_back(text.substr(word_start, pos - word_start));
                word_start = std::string_view::npos;
            }
            pos += width;
        } else {
            if (word_start == std::string_view::npos) word_start = pos;
            ++pos;
        }
    }
    if (word_start != std::string_view::npos) words.emplace_back(text.substr(word_start));
    return words;
}

std::string trim_spaces(std::string_view text) {
    std::size_t width = 0;
    std::size_t begin = 0;
    while (begin < text.size() && is_space_at(text, begin, width)) begin += width;
    std::size_t end = text.size();
    while (end > begin) {
        // The no-break space is two bytes; every other white-space character one.
        if (end - begin >= 2 && is_space_at(text, end - 2, width) && width == 2) {
            end -= 2;
        } else if (is_space_at(text, end - 1, width) && width == 1) {
            end -= 1;
        } else {
            break;
        }
    }
    return std::string(text.substr(begin, end - begin));
}

std::string join_words(const std::vector<std::string>& words, std::size_t first, std::size_t last) {
    std::string out;
    if (last > words.size()) last = words.size();
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) out += ' ';
        out += words[i];
    }
    return out;
}

}  // namespace talmirone

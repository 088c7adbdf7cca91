#include "engine/text_words.h"

#include <utf8proc.h>

#include <cstdlib>

#include "base/utf8.h"

namespace talmirone {

namespace {

// Folds one run of valid UTF-8.
void append_folded(std::string& out, std::string_view run) {
    utf8proc_uint8_t* folded = nullptr;
    const auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(run.data()),
                                static_cast<utf8proc_ssize_t>(run.size()), &folded,
                                static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE |
                                                               UTF8PROC_COMPAT | UTF8PROC_CASEFOLD));
    if (n < 0) {
        out.append(run);  // cannot happen for valid input; keep the text rather than lose it
    } else {
        out.append(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
    }
    std::free(folded);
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

std::string fold_case(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    std::size_t run_start = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        if (decode_utf8(text, pos)) continue;
        append_folded(out, text.substr(run_start, at - run_start));
        out += text[at];  // an invalid byte stays as it is
        pos = at + 1;
        run_start = pos;
    }
    append_folded(out, text.substr(run_start));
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

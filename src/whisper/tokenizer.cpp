#include "whisper/tokenizer.h"

#include <array>
#include <stdexcept>

namespace talmirone::whisper {
namespace {

// Code point -> byte of the byte-level alphabet; -1 for code points outside it. The 188 printable
// bytes stand for themselves, the other 68 bytes in increasing order take U+0100 onwards.
const std::array<int, 0x144>& byte_of_code_point() {
    static const std::array<int, 0x144> table = [] {
        std::array<int, 0x144> t{};
        t.fill(-1);
        int next = 0x100;
        for (int b = 0; b < 256; ++b) {
            const bool printable =
                (b >= 0x21 && b <= 0x7E) || (b >= 0xA1 && b <= 0xAC) || (b >= 0xAE && b <= 0xFF);
            t[static_cast<size_t>(printable ? b : next++)] = b;
        }
        return t;
    }();
    return table;
}

// Reads one UTF-8 sequence at s[i]; returns its length (0 when invalid) and the code point.
size_t read_utf8(std::string_view s, size_t i, char32_t& cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t min;
    if (c < 0x80) {
        cp = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// Length of the maximal prefix of an invalid sequence at s[i] that a lenient decoder swallows as
// one U+FFFD: the lead byte plus the continuation bytes that could still have completed it.
size_t invalid_run(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t want = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    size_t k = 1;
    while (k < want && i + k < s.size()) {
        const auto cc = static_cast<unsigned char>(s[i + k]);
        unsigned char lo = 0x80, hi = 0xBF;
        if (k == 1) {
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        }
        if (cc < lo || cc > hi) break;
        ++k;
    }
    return k;
}

}  // namespace

std::string bytes_from_token_text(std::string_view text) {
    const auto& table = byte_of_code_point();
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const size_t len = read_utf8(text, i, cp);
        if (len == 0) {
            out.push_back(text[i++]);
            continue;
        }
        if (cp < table.size() && table[cp] >= 0) {
            out.push_back(static_cast<char>(table[cp]));
        } else {
            out.append(text.substr(i, len));
        }
        i += len;
    }
    return out;
}

std::string strip_whitespace(std::string_view s) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    const auto a = s.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    return std::string(s.substr(a, s.find_last_not_of(ws) - a + 1));
}

std::string sanitize_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t cp = 0;
        const size_t len = read_utf8(bytes, i, cp);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_run(bytes, i);
        }
    }
    return out;
}

Tokenizer::Tokenizer(std::vector<std::string> vocabulary) : vocabulary_(std::move(vocabulary)) {
    ids_.reserve(vocabulary_.size());
    for (size_t i = 0; i < vocabulary_.size(); ++i) ids_.emplace(vocabulary_[i], static_cast<int>(i));
    eot_ = _require("<|endoftext|>");
    sot_ = _require("<|startoftranscript|>");
    sot_prev_ = _require("<|startofprev|>");
    transcribe_ = _require("<|transcribe|>");
    translate_ = _require("<|translate|>");
    no_timestamps_ = _require("<|notimestamps|>");
    if (auto id = id_of("<|nospeech|>")) {
        no_speech_ = *id;
    } else {
        no_speech_ = _require("<|nocaptions|>");
    }
    if (timestamp_begin() >= size()) throw std::runtime_error("vocabulary has no timestamp tokens");
}

int Tokenizer::_require(std::string_view token) const {
    if (auto id = id_of(token)) return *id;
    throw std::runtime_error("vocabulary lacks the special token " + std::string(token));
}

std::optional<int> Tokenizer::id_of(std::string_view token) const {
    auto it = ids_.find(std::string(token));
    if (it == ids_.end()) return std::nullopt;
    return it->second;
}

std::optional<int> Tokenizer::language_id(std::string_view code) const {
    if (code.empty() || code.find('|') != std::string_view::npos) return std::nullopt;
    auto id = id_of("<|" + std::string(code) + "|>");
    // Only the run of language tokens between SOT and the task tokens counts.
    if (!id || *id <= sot_ || *id >= translate_) return std::nullopt;
    return id;
}

std::string Tokenizer::language_code(int id) const {
    const std::string& t = token(id);
    if (t.size() >= 4 && t.starts_with("<|") && t.ends_with("|>")) return t.substr(2, t.size() - 4);
    return t;
}

std::string Tokenizer::decode(const std::vector<int>& ids) const {
    std::string bytes;
    for (int id : ids) {
        if (id < 0 || id >= eot_) continue;
        bytes += bytes_from_token_text(vocabulary_[static_cast<size_t>(id)]);
    }
    return sanitize_utf8(bytes);
}

}  // namespace talmirone::whisper

#include "softphone/settings_text.h"

#include <optional>

#include "base/utf8.h"
#include "softphone/settings_file.h"
#include "softphone/triggers.h"

namespace talmirone::softphone {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

std::string_view mark_of(TextForm form) {
    switch (form) {
        case TextForm::utf8:
            return kUtf8Mark;
        case TextForm::utf16_le:
            return kUtf16LeMark;
        case TextForm::utf16_be:
            return kUtf16BeMark;
        case TextForm::one_byte:
            break;
    }
    return {};
}

std::string from_utf16(std::string_view units, bool little_endian) {
    if (units.size() % 2 != 0)
        throw UndecodableSettings("microsip.ini ist als UTF-16 markiert, hat aber eine ungerade Byte-Zahl");
    const auto unit_at = [&](std::size_t i) -> char32_t {
        const auto lo = static_cast<unsigned char>(units[i + (little_endian ? 0 : 1)]);
        const auto hi = static_cast<unsigned char>(units[i + (little_endian ? 1 : 0)]);
        return static_cast<char32_t>(hi << 8 | lo);
    };
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); i += 2) {
        char32_t c = unit_at(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 2 < units.size() && unit_at(i + 2) >= 0xDC00 &&
            unit_at(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit_at(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            throw UndecodableSettings("microsip.ini enthält ein ungültiges UTF-16-Zeichen an Byte " +
                                      std::to_string(i + 2));
        }
        append_utf8(out, c);
    }
    return out;
}

std::string to_utf16(std::string_view utf8, bool little_endian) {
    std::string out;
    out.reserve(utf8.size() * 2);
    const auto put = [&](char32_t unit) {
        const char lo = static_cast<char>(unit & 0xFF);
        const char hi = static_cast<char>(unit >> 8 & 0xFF);
        out += little_endian ? lo : hi;
        out += little_endian ? hi : lo;
    };
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        const std::optional<char32_t> c = decode_utf8(utf8, pos);
        if (!c) throw UndecodableSettings("Text ist kein gültiges UTF-8");  // never from our own text
        if (*c >= 0x10000) {
            put(0xD800 + ((*c - 0x10000) >> 10));
            put(0xDC00 + ((*c - 0x10000) & 0x3FF));
        } else {
            put(*c);
        }
    }
    return out;
}

}  // namespace

SettingsText decode_settings(std::string_view bytes) {
    if (bytes.starts_with(kUtf16LeMark)) return {TextForm::utf16_le, from_utf16(bytes.substr(2), true)};
    if (bytes.starts_with(kUtf16BeMark)) return {TextForm::utf16_be, from_utf16(bytes.substr(2), false)};
    if (bytes.starts_with(kUtf8Mark)) {
        const std::string_view rest = bytes.substr(kUtf8Mark.size());
        if (!is_valid_utf8(rest))
            throw UndecodableSettings("microsip.ini ist als UTF-8 markiert, enthält aber ungültige Bytes");
        return {TextForm::utf8, std::string(rest)};
    }
    // Without a mark the part after the first "[Settings]" is edited as one-byte text; zero bytes
    // there mean UTF-16 without a mark, which one-byte lines would corrupt.
    const std::size_t marker = bytes.find(kSettingsMarker);
    const std::string_view edited = marker == std::string_view::npos ? bytes : bytes.substr(marker);
    if (edited.find('\0') != std::string_view::npos)
        throw UndecodableSettings("microsip.ini enthält Null-Bytes (UTF-16 ohne Byte-Order-Mark?)");
    return {TextForm::one_byte, std::string(bytes)};
}

std::string encode_settings(const SettingsText& text) {
    switch (text.form) {
        case TextForm::utf16_le:
            return std::string(kUtf16LeMark) + to_utf16(text.text, true);
        case TextForm::utf16_be:
            return std::string(kUtf16BeMark) + to_utf16(text.text, false);
        case TextForm::utf8:
        case TextForm::one_byte:
            break;
    }
    return std::string(mark_of(text.form)) + text.text;
}

std::string text_to_utf8(TextForm form, std::string_view text) {
    if (form != TextForm::one_byte) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (const unsigned char c : text) append_utf8(out, c);
    return out;
}

std::string launcher_path_in(TextForm form, std::string_view utf8_path) {
    if (form == TextForm::one_byte) return launcher_path_bytes(utf8_path);
    return launcher_path_unicode(utf8_path);
}

}  // namespace talmirone::softphone

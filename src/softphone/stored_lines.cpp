#include "softphone/stored_lines.h"

#include <array>

namespace talmirone::softphone {

namespace {

constexpr std::string_view kHeader = "talmirone softphone lines 1 ";

constexpr std::array<std::pair<TextForm, std::string_view>, 4> kForms = {{
    {TextForm::one_byte, "one-byte"},
    {TextForm::utf8, "utf-8"},
    {TextForm::utf16_le, "utf-16le"},
    {TextForm::utf16_be, "utf-16be"},
}};

constexpr std::array<std::pair<StoredLine::Place, std::string_view>, 5> kPlaces = {{
    {StoredLine::Place::instead_of_ours, "instead-of-ours"},
    {StoredLine::Place::after_ours, "after-ours"},
    {StoredLine::Place::after_line, "after-line"},
    {StoredLine::Place::after_previous, "after-previous"},
    {StoredLine::Place::at_start, "at-start"},
}};

template <typename T, std::size_t N>
std::string_view name_of(const std::array<std::pair<T, std::string_view>, N>& table, T value) {
    for (const auto& [v, name] : table)
        if (v == value) return name;
    return {};
}

template <typename T, std::size_t N>
std::optional<T> value_of(const std::array<std::pair<T, std::string_view>, N>& table, std::string_view name) {
    for (const auto& [v, n] : table)
        if (n == name) return v;
    return std::nullopt;
}

void append_escaped(std::string& out, std::string_view field) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (const char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
        } else {
            out += ch;
        }
    }
}

std::optional<std::string> unescaped(std::string_view field) {
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '%') {
            out += field[i];
            continue;
        }
        if (i + 2 >= field.size()) return std::nullopt;
        const int hi = digit(field[i + 1]);
        const int lo = digit(field[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
    }
    return out;
}

std::optional<int> small_number(std::string_view digits) {
    if (digits.empty() || digits.size() > 6 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoi(std::string(digits));
}

std::vector<std::string_view> split(std::string_view text, char at) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t end = text.find(at);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::string format_stored_lines(const StoredLines& stored) {
    std::string out(kHeader);
    out += name_of(kForms, stored.form);
    out += '\n';
    for (const StoredLine& s : stored.lines) {
        out += name_of(kPlaces, s.place);
        out += '\t';
        out += s.key;
        out += '\t';
        out += std::to_string(s.occurrence);
        for (const std::string& field : {s.anchor, s.line}) {
            out += '\t';
            append_escaped(out, field);
        }
        out += '\n';
    }
    return out;
}

std::optional<StoredLines> parse_stored_lines(std::string_view bytes) {
    if (!bytes.starts_with(kHeader) || !bytes.ends_with('\n')) return std::nullopt;
    bytes.remove_suffix(1);
    const std::vector<std::string_view> records = split(bytes, '\n');
    StoredLines stored;
    const auto form = value_of(kForms, records[0].substr(kHeader.size()));
    if (!form) return std::nullopt;
    stored.form = *form;
    for (std::size_t i = 1; i < records.size(); ++i) {
        const std::vector<std::string_view> fields = split(records[i], '\t');
        if (fields.size() != 5) return std::nullopt;
        const auto place = value_of(kPlaces, fields[0]);
        const std::string_view key = fields[1];
        const std::optional<int> occurrence = small_number(fields[2]);
        auto anchor = unescaped(fields[3]);
        auto line = unescaped(fields[4]);
        if (!place || !occurrence || !anchor || !line) return std::nullopt;
        if (key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
            std::string_view::npos)
            return std::nullopt;
        stored.lines.push_back({*place, std::string(key), *occurrence, std::move(*anchor), std::move(*line)});
    }
    return stored;
}

}  // namespace talmirone::softphone

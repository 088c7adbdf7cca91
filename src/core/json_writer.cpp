#include "core/json_writer.h"

#include "base/utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace talmirone {

using ordered_json = nlohmann::ordered_json;

std::string shortest_float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";

    // Shortest round-trip digits in scientific form "d[.ddd]e[+-]XX", then laid out positionally for
    // decimal exponents -4 <= e < 16 and scientifically otherwise.
    char buf[64];
    const double magnitude = std::fabs(value);
    auto res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const size_t epos = sci.find('e');
    std::string digits = sci.substr(0, epos);
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    const int exponent = std::stoi(sci.substr(epos + 1));

    std::string out = std::signbit(value) ? "-" : "";
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        } else if (static_cast<int>(digits.size()) <= exponent + 1) {
            out += digits + std::string(static_cast<size_t>(exponent + 1 - digits.size()), '0') + ".0";
        } else {
            out += digits.substr(0, exponent + 1) + "." + digits.substr(exponent + 1);
        }
        return out;
    }
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return out + exp;
}

namespace {

void append_hex4(std::string& out, unsigned v) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 0xF];
}

void append_string(std::string& out, const std::string& s, bool ensure_ascii) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            if (!ensure_ascii) {
                out += static_cast<char>(c);
                ++i;
                continue;
            }
            const auto decoded = decode_utf8(s, i);
            if (!decoded) throw std::runtime_error("Ungültiges UTF-8 in JSON-Text");
            const unsigned cp = *decoded;
            if (cp >= 0x10000) {
                const unsigned v = cp - 0x10000;
                append_hex4(out, 0xD800 + (v >> 10));
                append_hex4(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_hex4(out, cp);
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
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
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20 || (c == 0x7f && ensure_ascii)) {
                    append_hex4(out, c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

class Writer {
public:
    explicit Writer(const JsonStyle& style) : style_(style) {}

    void value(const ordered_json& v, int depth) {
        switch (v.type()) {
            case ordered_json::value_t::null:
                out += "null";
                break;
            case ordered_json::value_t::boolean:
                out += v.get<bool>() ? "true" : "false";
                break;
            case ordered_json::value_t::number_integer:
                out += std::to_string(v.get<std::int64_t>());
                break;
            case ordered_json::value_t::number_unsigned:
                out += std::to_string(v.get<std::uint64_t>());
                break;
            case ordered_json::value_t::number_float:
                out += shortest_float_text(v.get<double>());
                break;
            case ordered_json::value_t::string:
                append_string(out, v.get_ref<const std::string&>(), style_.ensure_ascii);
                break;
            case ordered_json::value_t::array:
                container(v, depth, '[', ']', false);
                break;
            case ordered_json::value_t::object:
                container(v, depth, '{', '}', true);
                break;
            default:
                throw std::runtime_error("Wert lässt sich nicht als JSON schreiben");
        }
    }

    std::string out;

private:
    void container(const ordered_json& v, int depth, char open, char close, bool is_object) {
        if (v.empty()) {
            out += open;
            out += close;
            return;
        }
        out += open;
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += style_.indent ? "," : ", ";
            first = false;
            break_line(depth + 1);
            if (is_object) {
                append_string(out, it.key(), style_.ensure_ascii);
                out += ": ";
            }
            value(*it, depth + 1);
        }
        break_line(depth);
        out += close;
    }

    void break_line(int depth) {
        if (!style_.indent) return;
        out += style_.newline;
        out.append(static_cast<size_t>(depth * *style_.indent), ' ');
    }

    const JsonStyle& style_;
};

}  // namespace

std::string dump_json(const ordered_json& value, const JsonStyle& style) {
    Writer w(style);
    w.value(value, 0);
    return std::move(w.out);
}

}  // namespace talmirone

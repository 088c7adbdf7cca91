#pragma once
// Strict UTF-8 decoding: one code point at a time, rejecting truncated sequences, stray
// continuation bytes, overlong forms, surrogates and values above U+10FFFF. Pure; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace talmirone {

// Decodes the code point that starts at text[pos] and moves pos past it; nothing (pos unchanged)
// when the bytes there are not valid UTF-8. pos must be below text.size().
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// Whether the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// The text made safe to write into a one-line log entry: control characters (C0, DEL, C1), the
// Unicode line and paragraph separators and the backslash are shown as escapes (\n, \r, \t, \\,
// \x1b, \u0085), bytes that are not UTF-8 as \xNN; everything else stays as it is. So a text from
// outside can neither start a forged log line nor send escape sequences to a terminal.
std::string escape_control_characters(std::string_view text);

}  // namespace talmirone

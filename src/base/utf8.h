#pragma once
// The program's one set of UTF-8 helpers. Strict decoding: one code point at a time, rejecting
// truncated sequences, stray continuation bytes, overlong forms, surrogates and values above
// U+10FFFF; encoding; lengths and prefixes in code points; log-safe escaping. Pure; any thread.
// (Case folding for matching is in base/ascii.h; the engine's word filters fold further letters.)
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

// Appends the code point's UTF-8 bytes.
void append_utf8(std::string& out, char32_t cp);

// Number of Unicode code points of a UTF-8 text (a byte that is not valid UTF-8 counts as one).
std::size_t utf8_length(std::string_view text);

// The first `count` code points of a UTF-8 text (the whole text when it is shorter).
std::string utf8_prefix(std::string_view text, std::size_t count);

// Removes a multi-byte sequence that was cut off at the text's end (a buffer filled to its limit).
void drop_cut_off_utf8_tail(std::string& text);

// The text made safe to write into a one-line log entry: control characters (C0, DEL, C1), the
// Unicode line and paragraph separators, the bidirectional marks, embeddings, overrides and
// isolates (U+061C, U+200E/F, U+202A-E, U+2066-9) and the backslash are shown as escapes (\n, \r,
// \t, \\, \x1b, \u0085, \u202e), bytes that are not UTF-8 as \xNN; everything else stays as it is.
// So a text from outside can neither start a forged log line, nor send escape sequences to a
// terminal, nor show itself reordered.
std::string escape_control_characters(std::string_view text);

}  // namespace talmirone

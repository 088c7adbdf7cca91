#pragma once
// Strict UTF-8 decoding: one code point at a time, rejecting truncated sequences, stray
// continuation bytes, overlong forms, surrogates and values above U+10FFFF. Pure; any thread.
#include <cstddef>
#include <optional>
#include <string_view>

namespace talmirone {

// Decodes the code point that starts at text[pos] and moves pos past it; nothing (pos unchanged)
// when the bytes there are not valid UTF-8. pos must be below text.size().
std::optional<char32_t> decode_utf8(std::string_view text, std::size_t& pos);

// Whether the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace talmirone

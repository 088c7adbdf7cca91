// Word and letter helpers for the engine's text filters: case folding with Unicode's rules and
// splitting at runs of white space; lengths and prefixes in code points come with base/utf8.h.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace talmirone {

// The form of a UTF-8 text in which texts that read alike compare equal: compatibility-composed
// (NFKC: "u" with a combining diaeresis is "ü", a ligature its letters) and case-folded ("Grüße"
// and "GRÜSSE" both give "grüsse"). Bytes that are not valid UTF-8 are kept as they are.
std::string fold_case(std::string_view text);

// The runs of non-white-space characters, in order; white space is ASCII space, tab, line feed,
// carriage return, vertical tab and form feed, plus the no-break space U+00A0.
std::vector<std::string> split_words(std::string_view text);

// The text without white space (as split_words() defines it) at both ends.
std::string trim_spaces(std::string_view text);

// The words joined with single spaces.
std::string join_words(const std::vector<std::string>& words, std::size_t first = 0,
                       std::size_t last = static_cast<std::size_t>(-1));

}  // namespace talmirone

// Recognisers tend to invent stock phrases ("Vielen Dank", "Untertitel ...", "thanks for watching")
// for noise and near-silence. A short text that contains one of these phrases anywhere (also
// inside a longer word) is taken for such an invention and not delivered. Texts of 100 or more
// characters are always kept. Characters are counted as Unicode code points, not UTF-8 bytes, so
// umlauts count once. Pure functions; any thread.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace talmirone {

// The phrases, lower case, in the order in which they are compared.
extern const std::array<std::string_view, 31> kHallucinationPhrases;

// Texts of at least this many characters are never taken for a hallucination.
inline constexpr std::size_t kHallucinationMaxLength = 100;

// The first phrase that the lower-cased text contains when the text is shorter than the limit;
// empty when the text is to be delivered.
std::optional<std::string_view> find_hallucination(std::string_view text);

inline bool is_hallucination(std::string_view text) { return find_hallucination(text).has_value(); }

}  // namespace talmirone

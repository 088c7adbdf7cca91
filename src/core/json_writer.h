#pragma once
// Writes JSON text in the program's file layout: members in the object's order, ", " and ": "
// separators (item separator "," at line ends when indented), [] and {} for empty containers,
// integers without fraction, floats in their shortest round-trip form with at least one digit
// after the point (2.0, 0.85, -0.5, 1e-05, 1e+16, NaN, Infinity), null, true, false, and the
// short escapes \" \\ \n \r \t \b \f (other control characters as \u00XX). Lines end with
// `newline` (CR LF for the program's files); no line end after the last brace. Pure function;
// any thread.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace talmirone {

struct JsonStyle {
    std::optional<int> indent = 4;  // nothing: one line with ", " between items
    bool ensure_ascii = false;      // true: every non-ASCII character as \uXXXX (surrogate pairs)
    std::string newline = "\r\n";
};

// Throws std::runtime_error for values JSON cannot hold (binary) and, with ensure_ascii, for
// strings that are not valid UTF-8.
std::string dump_json(const nlohmann::ordered_json& value, const JsonStyle& style = {});

// A float's text in files: the shortest digits that read back to the same value, positional for
// decimal exponents -4 to 15 with at least one digit after the point, scientific otherwise with a
// signed two-digit exponent ("2.0", "0.85", "1e-05", "1e+16", "-0.0"; infinity is "Infinity").
std::string shortest_float_text(double value);

}  // namespace talmirone

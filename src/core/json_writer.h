#pragma once
// Writes JSON text in exactly the form of Python's json.dumps with indent and ensure_ascii given:
// members in the object's order, ", " and ": " separators (item separator "," at line ends when
// indented), [] and {} for empty containers, integers without fraction, floats in Python's repr
// form (2.0, 0.85, -0.5, 1e-05, 1e+16, NaN, Infinity), null, true, false, and Python's string
// escapes. Lines end with `newline` (CR LF for the program's files); no line end after the last
// brace. Pure function; any thread.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace talmirone {

struct JsonStyle {
    std::optional<int> indent = 4;  // nothing: one line, like json.dumps without indent
    bool ensure_ascii = false;      // true: every non-ASCII character as \uXXXX (surrogate pairs)
    std::string newline = "\r\n";
};

// Throws std::runtime_error for values JSON cannot hold (binary) and, with ensure_ascii, for
// strings that are not valid UTF-8.
std::string dump_json(const nlohmann::ordered_json& value, const JsonStyle& style = {});

// Python's repr of a float ("2.0", "0.85", "1e-05", "-0.0", "inf" is written "Infinity").
std::string python_float_repr(double value);

}  // namespace talmirone

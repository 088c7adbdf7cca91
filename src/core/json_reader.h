#pragma once
// Parsing JSON from files we do not control: nesting deeper than a limit is refused while parsing,
// before the parser builds it, so a hostile file cannot exhaust the stack of whatever walks the
// result. Pure; any thread.
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace talmirone {

// Far deeper than any file of ours (config.json is two levels, a saved conversation three).
inline constexpr int kMaxJsonNesting = 500;

class JsonTooDeep : public std::runtime_error {
public:
    JsonTooDeep() : std::runtime_error("JSON zu tief verschachtelt") {}
};

// Throws nlohmann::json::exception for invalid JSON and JsonTooDeep beyond max_depth levels.
nlohmann::ordered_json parse_json_bounded(std::string_view text, int max_depth = kMaxJsonNesting);

}  // namespace talmirone

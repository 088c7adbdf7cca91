#include "core/json_reader.h"

namespace talmirone {

nlohmann::ordered_json parse_json_bounded(std::string_view text, int max_depth) {
    const nlohmann::ordered_json::parser_callback_t limit_depth =
        [max_depth](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) {
            if (depth > max_depth) throw JsonTooDeep();
            return true;
        };
    return nlohmann::ordered_json::parse(text.begin(), text.end(), limit_depth);
}

}  // namespace talmirone

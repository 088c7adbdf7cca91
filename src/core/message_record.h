#pragma once
// One shown chat message: channel ("caller" or any other name for the user), text, ISO 8601 local
// timestamp (when it arrived), and when it was spoken (the local times its speech began and ended;
// empty when not known, as for files saved before they were kept). Records loaded from a saved conversation
// keep every key of the file in `extra`, so that saving them again writes them back unchanged. Plain value
// type; no threading of its own.
#include <nlohmann/json.hpp>
#include <string>

namespace talmirone {

struct MessageRecord {
    std::string channel;
    std::string text;
    std::string timestamp;
    // The full object as read from a file (all keys, in file order); null for records made live.
    nlohmann::ordered_json extra;
    std::string spoken_start = {};
    std::string spoken_end = {};
};

}  // namespace talmirone

#include "platform/running_programs.h"

namespace talmirone::platform::detail {

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool listing_mentions(const std::string& listing, const std::string& image_name) {
    if (image_name.empty()) return false;
    return ascii_lower(listing).find(ascii_lower(image_name)) != std::string::npos;
}

}  // namespace talmirone::platform::detail

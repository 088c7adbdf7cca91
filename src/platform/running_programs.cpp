#include "platform/running_programs.h"

#include "base/ascii.h"

namespace talmirone::platform::detail {

bool listing_mentions(const std::string& listing, const std::string& image_name) {
    if (image_name.empty()) return false;
    return ascii_lower(listing).find(ascii_lower(image_name)) != std::string::npos;
}

}  // namespace talmirone::platform::detail

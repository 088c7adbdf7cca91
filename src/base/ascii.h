#pragma once
// ASCII case folding for texts that are matched, not shown: hex digests, device names, image names,
// address schemes. Only A–Z change, whatever the process locale (a GUI toolkit sets the user's
// locale, where std::tolower could alter bytes of UTF-8 text). Header-only, so the platform layer
// below core may use it as well.
#include <string>

namespace talmirone {

inline std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace talmirone

#pragma once
// ASCII case folding for texts that are matched, not shown: hex digests, device names, image names,
// address schemes. Only A–Z change, whatever the process locale (a GUI toolkit sets the user's
// locale, where std::tolower could alter bytes of UTF-8 text). Header-only, so the platform layer
// below core may use it as well.
#include <string>
#include <string_view>

namespace talmirone {

inline std::string ascii_lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// UTF-8 text lower-cased in ASCII and in the capitals of Latin-1 (À to Þ, so "KOPFHÖRER" and
// "kopfhörer" compare equal); every other byte stays as it is.
inline std::string latin1_lower(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if (c == 0xC3 && i + 1 < utf8.size()) {
            // U+00C0..U+00DE are encoded C3 80..C3 9E; their small forms are 0x20 higher. U+00D7 is "×".
            const auto next = static_cast<unsigned char>(utf8[i + 1]);
            out.push_back(static_cast<char>(c));
            out.push_back(
                static_cast<char>(next >= 0x80 && next <= 0x9E && next != 0x97 ? next + 0x20 : next));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace talmirone

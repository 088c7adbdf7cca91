#include "platform/open_url.h"

#include "base/ascii.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_programs.h"

namespace talmirone::platform {

bool is_web_address(const std::string& url) {
    const std::string lowered = ascii_lower(url.substr(0, 8));
    std::size_t host_start = 0;
    if (lowered.starts_with("https://")) {
        host_start = 8;
    } else if (lowered.starts_with("http://")) {
        host_start = 7;
    } else {
        return false;
    }
    if (host_start >= url.size() || url[host_start] == '/' || url[host_start] == '?' ||
        url[host_start] == '#')
        return false;
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`') return false;
    }
    return true;
}

void open_url(const std::string& url) {
    if (!is_web_address(url)) throw UrlRejected("Keine Web-Adresse (nur http und https): " + url);
    if (auto opener = env_value("TALMIRONE_URL_OPENER")) {
        start_detached(utf8_to_path(*opener), {url});
        return;
    }
    detail::open_in_default_browser(url);
}

}  // namespace talmirone::platform

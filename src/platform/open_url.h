#pragma once
// Opening a web address in the user's default browser, returning at once. Only http and https
// addresses are taken: anything else (a file path, "file:", a program name) could start a local
// program. The environment variable TALMIRONE_URL_OPENER, when set, names a program that is started
// detached with the address as its one argument instead of the browser (tests use it).
// Windows: ShellExecuteW "open"; POSIX: xdg-open, started detached. Any thread.
#include <stdexcept>
#include <string>

namespace talmirone::platform {

class UrlRejected : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// "http://" or "https://" (any case) followed by a host, with no blank, control character, quote,
// angle bracket or backslash anywhere.
bool is_web_address(const std::string& url);

// Throws UrlRejected for an address is_web_address refuses, ProcessError when the browser (or the
// opener) cannot be started.
void open_url(const std::string& url);

namespace detail {
void open_in_default_browser(const std::string& url);  // per OS
}  // namespace detail

}  // namespace talmirone::platform

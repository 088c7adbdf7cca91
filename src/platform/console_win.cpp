#include <windows.h>
#include <io.h>

#include <cstdio>

#include "platform/console.h"

namespace talmirone::platform {

namespace {
bool handle_usable(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}
}  // namespace

void capture_standard_stream_state() {}

void finish_standard_streams() {
    std::fflush(stdout);
    std::fflush(stderr);
}

bool has_standard_output() { return handle_usable(STD_OUTPUT_HANDLE) && ::_fileno(stdout) >= 0; }
bool has_standard_error() { return handle_usable(STD_ERROR_HANDLE) && ::_fileno(stderr) >= 0; }

bool redirect_missing_standard_streams(const std::filesystem::path& file) {
    bool redirected = false;
    if (!has_standard_output()) {
        redirected = ::_wfreopen(file.c_str(), L"a", stdout) != nullptr;
    }
    if (!has_standard_error() && redirected) {
        if (::_wfreopen(file.c_str(), L"a", stderr) != nullptr) std::setvbuf(stderr, nullptr, _IONBF, 0);
    }
    return redirected;
}

bool redirected_streams_translate_line_ends() { return true; }

}  // namespace talmirone::platform

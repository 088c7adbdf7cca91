#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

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

namespace {
// Puts `stream` (descriptor `fd`, 1 or 2) on the end of `file` in text mode, so "\n" is written as
// CR LF, and makes it the process's standard handle as well, for code that writes to the handle.
// A process without a console starts with streams that have no descriptor at all, and the msvcrt
// runtime (and wine's) refuses to freopen() such a stream; the descriptor is therefore opened and
// moved onto fd first and the stream pointed at it.
bool reopen_on(const std::filesystem::path& file, std::FILE* stream, int fd, DWORD which) {
#if defined(_MSC_VER) || defined(_UCRT)
    if (::_wfreopen(file.c_str(), L"a", stream) == nullptr) return false;
#else
    const int opened =
        ::_wopen(file.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (opened < 0) return false;
    const bool moved = opened == fd || ::_dup2(opened, fd) == 0;
    if (opened != fd) ::_close(opened);
    if (!moved) return false;
    stream->_file = fd;
    std::clearerr(stream);
#endif
    ::SetStdHandle(which, reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))));
    return true;
}
}  // namespace

bool redirect_missing_standard_streams(const std::filesystem::path& file) {
    bool redirected = false;
    if (!has_standard_output()) redirected = reopen_on(file, stdout, 1, STD_OUTPUT_HANDLE);
    if (!has_standard_error() && redirected) {
        if (reopen_on(file, stderr, 2, STD_ERROR_HANDLE)) std::setvbuf(stderr, nullptr, _IONBF, 0);
    }
    return redirected;
}

bool redirected_streams_translate_line_ends() { return true; }

}  // namespace talmirone::platform

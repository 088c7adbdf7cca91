#include "core/print.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace talmirone {

namespace {
std::mutex g_print_mutex;
std::atomic<bool> g_crlf{false};

void put_line(std::FILE* stream, const std::string& text) {
    const bool crlf = g_crlf.load();
    std::lock_guard lock(g_print_mutex);
    for (char c : text) {
        if (c == '\n' && crlf) std::fputc('\r', stream);
        std::fputc(c, stream);
    }
    std::fputs(crlf ? "\r\n" : "\n", stream);
    std::fflush(stream);
}
}  // namespace

void print_line(const std::string& text) { put_line(stdout, text); }
void print_error_line(const std::string& text) { put_line(stderr, text); }
void set_print_crlf(bool crlf) { g_crlf.store(crlf); }

}  // namespace talmirone

// A small program the process tests start. Its first argument picks what it does:
//   args A B ...        prints every further argument as "<byte count>:<argument>" on its own line
//   streams O E CODE    writes O to standard output, E to standard error, ends with status CODE
//   bulk N              writes N bytes of text to standard output
//   sleep MS            prints "pid <id>" and sleeps MS milliseconds
//   marker FILE MS      waits MS milliseconds, then writes its id into FILE (relative to its folder)
//   detach FILE MS      starts "marker FILE MS" of itself detached in the current folder and ends
// Any other first argument: the arguments are appended, one per line, to the file named by
// TALMIRONE_PROBE_RECORD (the program then stands in for a browser).
// Arguments are read as UTF-8 (on Windows from the wide command line); output is written as bytes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "base/wide_text_win.h"
#endif

namespace {

namespace pf = talmirone::platform;

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    for (int i = 0; wide && i < count; ++i) out.push_back(pf::wide_to_utf8(wide[i]));
    if (wide) ::LocalFree(wide);
#else
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
#endif
    return out;
}

void sleep_ms(const std::string& ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoll(ms)));
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Bytes out as given, on every OS: no "\n" to CR LF in the C runtime.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
    const std::vector<std::string> args = arguments(argc, argv);
    if (args.size() < 2) return 2;
    const std::string& mode = args[1];
    if (mode == "args") {
        for (std::size_t i = 2; i < args.size(); ++i)
            std::printf("%zu:%s\n", args[i].size(), args[i].c_str());
        return 0;
    }
    if (mode == "streams" && args.size() == 5) {
        std::fputs(args[2].c_str(), stdout);
        std::fflush(stdout);
        std::fputs(args[3].c_str(), stderr);
        std::fflush(stderr);
        return std::atoi(args[4].c_str());
    }
    if (mode == "bulk" && args.size() == 3) {
        const std::string line(99, 'x');
        long long left = std::stoll(args[2]);
        while (left > 0) {
            const std::string chunk =
                left >= 100 ? line + "\n" : std::string(static_cast<std::size_t>(left), 'y');
            std::fwrite(chunk.data(), 1, chunk.size(), stdout);
            left -= static_cast<long long>(chunk.size());
        }
        return 0;
    }
    if (mode == "sleep" && args.size() == 3) {
        std::printf("pid %lld\n", static_cast<long long>(pf::current_process_id()));
        std::fflush(stdout);
        sleep_ms(args[2]);
        return 0;
    }
    if (mode == "marker" && args.size() == 4) {
        sleep_ms(args[3]);
        std::ofstream(pf::utf8_to_path(args[2])) << pf::current_process_id() << "\n";
        return 0;
    }
    if (mode == "detach" && args.size() == 4) {
        pf::start_detached(pf::executable_path(), {"marker", args[2], args[3]});
        return 0;
    }
    if (const char* record = std::getenv("TALMIRONE_PROBE_RECORD")) {
        std::ofstream out(pf::utf8_to_path(record), std::ios::app | std::ios::binary);
        for (std::size_t i = 1; i < args.size(); ++i) out << args[i] << "\n";
        return 0;
    }
    return 2;
}

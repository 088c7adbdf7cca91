#include "support/fake_hub_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "support/scratch_dir.h"

namespace talmirone::test {

std::filesystem::path test_hub_cache_root() {
    // Fixed at the first call: tests point HOME elsewhere afterwards.
    static const std::filesystem::path root = [] {
        const std::string env = env_or("TALMIRONE_TEST_HUB", "");
        if (!env.empty()) return std::filesystem::path(env);
        return std::filesystem::path(env_or("HOME", "/root")) / ".cache" / "talmirone-test-assets" / "hub";
    }();
    return root;
}

FakeHubServer::FakeHubServer(const std::filesystem::path& root, const std::filesystem::path& log_file,
                             const FakeHubFaults& faults)
    : log_(log_file) {
    const std::string script =
        (std::filesystem::path(env_or("TALMIRONE_SOURCE_DIR", ".")) / "tests" / "hub" / "fake_hub.py")
            .string();
    std::vector<std::string> args{"python3", script, "--root", root.string(), "--log", log_file.string()};
    if (faults.cut_after > 0) args.insert(args.end(), {"--cut-after", std::to_string(faults.cut_after)});
    if (!faults.corrupt.empty()) args.insert(args.end(), {"--corrupt", faults.corrupt});
    if (faults.no_range) args.push_back("--no-range");
    if (!faults.endless.empty()) args.insert(args.end(), {"--endless", faults.endless});
    if (faults.bare) args.push_back("--bare");
    if (faults.page_size > 0) args.insert(args.end(), {"--page-size", std::to_string(faults.page_size)});
    for (const auto& s : faults.statuses) args.insert(args.end(), {"--status", s});
    if (!faults.lie_size.empty()) args.insert(args.end(), {"--lie-size", faults.lie_size});
    if (faults.no_sha) args.push_back("--no-sha");

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    char line[64] = {};
    if (!f || !std::fgets(line, sizeof line, f)) {
        if (f) std::fclose(f);
        throw std::runtime_error("fake hub did not start");
    }
    std::fclose(f);
    port_ = std::atoi(line);
    if (port_ <= 0) throw std::runtime_error("fake hub gave no port");
}

FakeHubServer::~FakeHubServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string FakeHubServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> FakeHubServer::requests() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

}  // namespace talmirone::test

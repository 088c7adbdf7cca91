#include "support/scratch_dir.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace talmirone::test {

namespace fs = std::filesystem;

std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}

ScratchDir::ScratchDir(const std::string& name) {
    static std::atomic<int> counter{0};
    fs::path root = env_or("TALMIRONE_TEST_TMP", (fs::temp_directory_path() / "talmirone-tests").string());
    path_ = root / (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    if (std::getenv("TALMIRONE_KEEP_TEST_TMP")) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string read_file_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file_bytes(const fs::path& file, const std::string& bytes) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace talmirone::test

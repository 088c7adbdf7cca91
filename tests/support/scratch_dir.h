#pragma once
// A fresh, empty folder per test under TALMIRONE_TEST_TMP (or the system's temp folder),
// removed again when the object goes out of scope unless TALMIRONE_KEEP_TEST_TMP is set.
#include <filesystem>
#include <string>

namespace talmirone::test {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

// Reads a whole file as bytes; empty when it does not exist.
std::string read_file_bytes(const std::filesystem::path& file);
// Writes bytes to a file, creating parent folders.
void write_file_bytes(const std::filesystem::path& file, const std::string& bytes);
// Value of an environment variable, or the fallback when unset.
std::string env_or(const char* name, const std::string& fallback);

}  // namespace talmirone::test

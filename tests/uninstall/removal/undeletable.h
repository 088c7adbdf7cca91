#pragma once
// Makes one file impossible to delete for a while, also for root: the immutable flag on Linux
// (chattr +i); on Windows the file is held open without delete sharing, as a running program holds
// its files. Released when the object goes away.
#include <filesystem>

namespace talmirone::test {

class Undeletable {
public:
    explicit Undeletable(const std::filesystem::path& file);
    ~Undeletable() { release(); }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;
    void release();

private:
    std::filesystem::path file_;
    bool held_ = false;
    void* handle_ = nullptr;  // Windows: the open file
};

}  // namespace talmirone::test

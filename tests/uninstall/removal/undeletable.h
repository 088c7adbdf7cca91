#pragma once
// Makes one file impossible to delete for a while, also for root: the immutable flag on Linux
// (chattr +i), the read-only attribute on Windows. Released when the object goes away.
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
};

}  // namespace talmirone::test

#pragma once
// Collects what an uninstall run logs and how long it asked to wait, for the run's tests.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "uninstall/removal/uninstall_run.h"

namespace talmirone::test {

struct RunLog {
    std::vector<std::string> lines;
    std::vector<std::chrono::milliseconds> waits;

    // Waits are recorded and shortened (a stopped process still needs a moment to be gone).
    uninstall::RunHooks hooks() {
        uninstall::RunHooks h;
        h.log = [this](const std::string& line) { lines.push_back(line); };
        h.wait = [this](std::chrono::milliseconds d) {
            waits.push_back(d);
            std::this_thread::sleep_for(std::min(d, std::chrono::milliseconds(300)));
        };
        return h;
    }
    bool has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string text() const {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }
};

}  // namespace talmirone::test

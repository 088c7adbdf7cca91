#pragma once
// Records the engine's log lines while it lives, so tests can look for them. Thread-safe.
#include <mutex>
#include <string>
#include <vector>

#include "core/engine_log.h"

namespace talmirone::engine_log {

class LineRecorder {
public:
    struct Line {
        Level level;
        std::string message;
    };
    LineRecorder() {
        set_observer([this](Level l, const std::string& m) {
            std::lock_guard lock(mutex_);
            lines_.push_back({l, m});
        });
    }
    ~LineRecorder() { set_observer({}); }
    LineRecorder(const LineRecorder&) = delete;
    LineRecorder& operator=(const LineRecorder&) = delete;
    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Whether a line of this level contains the text.
    bool has(Level level, const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& l : lines_)
            if (l.level == level && l.message.find(text) != std::string::npos) return true;
        return false;
    }
    int count(const std::string& text) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& l : lines_) n += l.message.find(text) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace talmirone::engine_log

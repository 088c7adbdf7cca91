#pragma once
// Records the log lines of one component (the engine's by default), debug included, while it
// lives, so tests can look for them. One recorder at a time (it is the log's observer). Thread-safe.
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace talmirone::log {

class LineRecorder {
public:
    struct Line {
        Level level;
        std::string message;
    };
    explicit LineRecorder(std::string component = engine().component()) : component_(std::move(component)) {
        set_observer([this](const std::string& c, Level l, const std::string& m) {
            if (c != component_) return;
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
    const std::string component_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace talmirone::log

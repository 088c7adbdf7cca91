#include "whisper/decoding/segments.h"

#include <cstddef>

namespace talmirone::whisper {
using std::size_t;
namespace {
constexpr double kTimestampSeconds = 0.02;
constexpr double kFrameSeconds = 0.01;
constexpr int kFramesPerTimestamp = 2;
}  // namespace

WindowSplit split_window(const std::vector<int>& tokens, int tb, double time_offset, int segment_frames) {
    WindowSplit out;
    const size_t n = tokens.size();
    auto is_ts = [&](size_t i) { return tokens[i] >= tb; };
    const bool single_timestamp_ending = n >= 2 && !is_ts(n - 2) && is_ts(n - 1);

    std::vector<size_t> cuts;
    for (size_t i = 1; i < n; ++i) {
        if (is_ts(i) && is_ts(i - 1)) cuts.push_back(i);
    }
    if (!cuts.empty()) {
        if (single_timestamp_ending) cuts.push_back(n);
        size_t last = 0;
        for (size_t cut : cuts) {
            WindowSegment s;
            s.tokens.assign(tokens.begin() + static_cast<long>(last),
                            tokens.begin() + static_cast<long>(cut));
            s.start = time_offset + (s.tokens.front() - tb) * kTimestampSeconds;
            s.end = time_offset + (s.tokens.back() - tb) * kTimestampSeconds;
            out.segments.push_back(std::move(s));
            last = cut;
        }
        if (single_timestamp_ending) {
            out.seek_advance = segment_frames;
        } else {
            // The text after the last complete pair is cut off: decode again from its start.
            out.seek_advance = (tokens[last - 1] - tb) * kFramesPerTimestamp;
        }
    } else {
        double duration = segment_frames * kFrameSeconds;
        for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
            if (*it >= tb) {
                if (*it != tb) duration = (*it - tb) * kTimestampSeconds;
                break;
            }
        }
        WindowSegment s;
        s.start = time_offset;
        s.end = time_offset + duration;
        s.tokens = tokens;
        out.segments.push_back(std::move(s));
        out.seek_advance = segment_frames;
    }
    // A window always moves the read position on, so a degenerate decoding cannot loop forever.
    if (out.seek_advance <= 0) out.seek_advance = segment_frames;
    return out;
}

}  // namespace talmirone::whisper

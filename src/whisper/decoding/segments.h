// Cutting the tokens of one decoded window into timed segments at its timestamp pairs, and the
// number of frames the window's read position moves on. Pure function; any thread.
#pragma once

#include <vector>

namespace talmirone::whisper {

struct WindowSegment {
    double start = 0.0;  // seconds from the start of the audio
    double end = 0.0;
    std::vector<int> tokens;
};

struct WindowSplit {
    std::vector<WindowSegment> segments;
    int seek_advance = 0;  // frames (10 ms each)
};

// tokens: generated tokens of the window (timestamps are ids >= timestamp_begin, 20 ms each).
// time_offset: seconds at the window's first frame; segment_frames: frames of audio in the window.
WindowSplit split_window(const std::vector<int>& tokens, int timestamp_begin, double time_offset,
                         int segment_frames);

}  // namespace talmirone::whisper

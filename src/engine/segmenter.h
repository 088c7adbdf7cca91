#pragma once
// Segmenter: cuts one channel's stream of blocks into utterances, from the voice-activity model's
// verdict on each block and the audio time at which the block was taken. An utterance begins with
// the pre-roll (the blocks just before its first speech block), takes every block until the speaker
// has been silent for the pause timeout, and is handed over without the block that reached it.
// Speech that goes on for the piece length is handed over in pieces, each cut at the quietest block
// of its last seconds; the blocks after the cut begin the next utterance, so nothing is lost or
// doubled.
//
// Pure: no threads, no clock and no logging; feed() returns what happened and the caller acts on it
// (the channel's capture thread logs and queues). One caller at a time (the channel feeds it under
// its recording lock).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace talmirone {

// Speech that reaches this length is handed over in pieces while recording goes on.
inline constexpr double kMaxPieceSeconds = 15.0;
// A piece ends at the quietest block of its last seconds, so the cut falls into a pause if there is one.
inline constexpr double kCutSearchSeconds = 3.0;

struct SegmenterSettings {
    int sample_rate = 16000;
    std::size_t pre_roll_blocks = 0;
    double piece_seconds = kMaxPieceSeconds;
    double cut_search_seconds = kCutSearchSeconds;
    // When set, a silence of this many seconds inside an utterance (shorter than the pause timeout)
    // is reported once as early_silence, and speech that comes back after it as resumed: work started
    // at the early silence must then be discarded, since the utterance goes on.
    std::optional<double> early_silence_seconds;
};

// Why an utterance was handed over.
enum class UtteranceEnd { pause, piece, stop };

struct SegmentedUtterance {
    std::uint64_t id = 0;
    std::vector<std::vector<float>> blocks;
    double voiced_seconds = 0.0;   // the blocks the model took for speech
    double started_at = 0.0;       // audio time of its first speech block (of its first block for a
                                   // piece's continuation)
    double speech_ended_at = 0.0;  // audio time of its last speech block (started_at when it has none)
    double ended_at = 0.0;         // audio time of the block that ended it
    double silence_seconds = 0.0;  // pause: the silence that ended it
    UtteranceEnd end = UtteranceEnd::pause;
};

struct SegmentEvent {
    enum class Kind {
        started,        // a new utterance began (id, at); `continues` after a piece was cut off
        early_silence,  // the utterance reached the early silence (id, at, silence_seconds)
        resumed,        // speech came back after early_silence, before the pause timeout (id, at)
        utterance,      // an utterance is handed over (`utterance`)
    };
    Kind kind = Kind::started;
    std::uint64_t id = 0;
    double at = 0.0;
    double silence_seconds = 0.0;
    bool continues = false;
    std::optional<SegmentedUtterance> utterance;
};

// The recording in progress, for drafts of its text.
struct RecordingSnapshot {
    std::uint64_t id = 0;
    std::vector<std::vector<float>> blocks;
    double voiced_seconds = 0.0;
    double started_at = 0.0;
    double speech_ended_at = 0.0;  // audio time of its last speech block so far
};

class Segmenter {
public:
    explicit Segmenter(SegmenterSettings settings);

    // One block, its verdict and its audio time (seconds, never decreasing); the events in order.
    std::vector<SegmentEvent> feed(std::vector<float> block, bool speech, double now, double pause_timeout);
    // Hands over the recording in progress (a stop), or nothing when no utterance is open.
    std::optional<SegmentedUtterance> flush(double now);
    // Forgets the pre-roll, so that blocks of an earlier call never begin an utterance of the next one.
    void clear_pre_roll() { pre_roll_.clear(); }

    bool recording() const { return recording_; }
    // The last utterance was handed over and no new one has begun.
    bool handed_over() const { return handed_over_; }
    std::optional<double> last_speech_time() const { return last_speech_; }
    // The open utterance's start (its first speech block; a piece's continuation: its first block).
    double open_since() const { return started_at_; }
    std::size_t buffered_blocks() const { return buffer_.size(); }
    std::size_t pre_roll_blocks() const { return pre_roll_.size(); }
    // The open utterance's id (0 when none is open).
    std::uint64_t open_id() const { return recording_ && !handed_over_ ? id_ : 0; }
    // The open utterance's blocks so far (empty when none is open).
    std::optional<RecordingSnapshot> snapshot() const;

    const SegmenterSettings& settings() const { return settings_; }

private:
    void _begin(double now, bool continues, std::vector<SegmentEvent>& events);
    void _append(std::vector<float> block, bool voiced, double now);
    void _keep_for_pre_roll(std::vector<float> block);
    void _cut_long_speech(double now, std::vector<SegmentEvent>& events);
    SegmentedUtterance _take(std::size_t count, double now, UtteranceEnd end);

    SegmenterSettings settings_;
    std::size_t piece_samples_;
    std::size_t cut_search_samples_;

    bool recording_ = false;
    bool handed_over_ = false;
    bool early_reported_ = false;
    std::optional<double> last_speech_;
    std::uint64_t next_id_ = 1;
    std::uint64_t id_ = 0;
    double started_at_ = 0.0;
    bool started_at_known_ = false;  // the open utterance's first speech block has come
    std::vector<std::vector<float>> buffer_;
    std::vector<bool> voiced_;   // per block of buffer_
    std::vector<double> times_;  // per block of buffer_: its audio time
    std::size_t buffered_samples_ = 0;
    std::deque<std::vector<float>> pre_roll_;  // the latest blocks while idle, oldest first
};

// Where a long recording is cut: the index of the block with the lowest energy among the blocks that
// start within the last `search_samples` samples (the earliest of equals). The piece handed over
// ends with that block. `blocks` must not be empty.
std::size_t quietest_cut_block(const std::vector<std::vector<float>>& blocks, std::size_t search_samples);

}  // namespace talmirone

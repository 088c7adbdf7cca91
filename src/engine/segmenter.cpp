#include "engine/segmenter.h"

#include <algorithm>
#include <iterator>

namespace talmirone {

std::size_t quietest_cut_block(const std::vector<std::vector<float>>& blocks, std::size_t search_samples) {
    std::size_t first = blocks.size() - 1, tail = blocks.back().size();
    while (first > 0 && tail + blocks[first - 1].size() <= search_samples) tail += blocks[--first].size();
    std::size_t best = first;
    double best_energy = -1.0;
    for (std::size_t i = first; i < blocks.size(); ++i) {
        double energy = 0.0;
        for (float v : blocks[i]) energy += static_cast<double>(v) * v;
        energy /= std::max<std::size_t>(1, blocks[i].size());
        if (best_energy < 0.0 || energy < best_energy) best = i, best_energy = energy;
    }
    return best;
}

Segmenter::Segmenter(SegmenterSettings settings)
    : settings_(settings),
      piece_samples_(static_cast<std::size_t>(settings.piece_seconds * settings.sample_rate)),
      cut_search_samples_(static_cast<std::size_t>(settings.cut_search_seconds * settings.sample_rate)) {}

std::vector<SegmentEvent> Segmenter::feed(std::vector<float> block, bool speech, double now,
                                          double pause_timeout) {
    std::vector<SegmentEvent> events;
    if (speech) {
        if (!recording_) {
            // The pre-roll's blocks come before this one; they were not taken for speech.
            buffer_.assign(std::make_move_iterator(pre_roll_.begin()),
                           std::make_move_iterator(pre_roll_.end()));
            voiced_.assign(buffer_.size(), false);
            times_.assign(buffer_.size(), now);
            pre_roll_.clear();
            buffered_samples_ = 0;
            for (const auto& b : buffer_) buffered_samples_ += b.size();
            _begin(now, false, events);
        } else if (early_reported_) {
            events.push_back({SegmentEvent::Kind::resumed, id_, now, 0.0, false, std::nullopt});
        }
        early_reported_ = false;
        if (!started_at_known_) {
            started_at_ = now;
            started_at_known_ = true;
        }
        _append(std::move(block), true, now);
        last_speech_ = now;
        _cut_long_speech(now, events);
    } else if (recording_ && last_speech_ && !handed_over_) {
        const double silence = now - *last_speech_;
        if (silence >= pause_timeout) {
            SegmentedUtterance u = _take(buffer_.size(), now, UtteranceEnd::pause);
            u.silence_seconds = silence;
            handed_over_ = true;
            recording_ = false;
            last_speech_.reset();
            events.push_back({SegmentEvent::Kind::utterance, u.id, now, silence, false, std::move(u)});
            _keep_for_pre_roll(std::move(block));
        } else {
            if (settings_.early_silence_seconds && !early_reported_ &&
                silence >= *settings_.early_silence_seconds) {
                early_reported_ = true;
                events.push_back({SegmentEvent::Kind::early_silence, id_, now, silence, false, std::nullopt});
            }
            _append(std::move(block), false, now);
            _cut_long_speech(now, events);
        }
    } else {
        _keep_for_pre_roll(std::move(block));
    }
    return events;
}

std::optional<SegmentedUtterance> Segmenter::flush(double now) {
    if (!recording_ || handed_over_ || buffer_.empty()) return std::nullopt;
    SegmentedUtterance u = _take(buffer_.size(), now, UtteranceEnd::stop);
    handed_over_ = true;
    recording_ = false;
    last_speech_.reset();
    early_reported_ = false;
    return u;
}

std::optional<RecordingSnapshot> Segmenter::snapshot() const {
    if (!recording_ || buffer_.empty()) return std::nullopt;
    RecordingSnapshot s;
    s.id = id_;
    s.blocks = buffer_;
    for (std::size_t i = 0; i < buffer_.size(); ++i)
        if (voiced_[i]) s.voiced_seconds += static_cast<double>(buffer_[i].size()) / settings_.sample_rate;
    s.started_at = started_at_;
    s.speech_ended_at = last_speech_.value_or(started_at_);
    return s;
}

void Segmenter::_begin(double now, bool continues, std::vector<SegmentEvent>& events) {
    id_ = next_id_++;
    recording_ = true;
    handed_over_ = false;
    early_reported_ = false;
    started_at_known_ = continues;
    if (continues) started_at_ = now;
    events.push_back({SegmentEvent::Kind::started, id_, now, 0.0, continues, std::nullopt});
}

void Segmenter::_append(std::vector<float> block, bool voiced, double now) {
    buffered_samples_ += block.size();
    buffer_.push_back(std::move(block));
    voiced_.push_back(voiced);
    times_.push_back(now);
}

void Segmenter::_keep_for_pre_roll(std::vector<float> block) {
    if (settings_.pre_roll_blocks == 0) return;
    pre_roll_.push_back(std::move(block));
    while (pre_roll_.size() > settings_.pre_roll_blocks) pre_roll_.pop_front();
}

void Segmenter::_cut_long_speech(double now, std::vector<SegmentEvent>& events) {
    if (buffered_samples_ < piece_samples_ || buffer_.empty()) return;
    // The piece ends with the quietest block of its last seconds; the blocks after it begin the
    // next utterance, so nothing is lost or doubled. Recording goes on with the next block.
    const std::size_t cut = quietest_cut_block(buffer_, cut_search_samples_);
    SegmentedUtterance piece = _take(cut + 1, now, UtteranceEnd::piece);
    events.push_back({SegmentEvent::Kind::utterance, piece.id, now, 0.0, false, std::move(piece)});
    const double continued_at = times_.empty() ? now : times_.front();
    _begin(continued_at, true, events);
}

SegmentedUtterance Segmenter::_take(std::size_t count, double now, UtteranceEnd end) {
    count = std::min(count, buffer_.size());
    SegmentedUtterance u;
    u.id = id_;
    u.started_at = started_at_known_ ? started_at_ : now;
    u.ended_at = now;
    u.speech_ended_at = u.started_at;
    u.end = end;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = buffer_[i].size();
        buffered_samples_ -= std::min(buffered_samples_, n);
        if (voiced_[i]) {
            u.voiced_seconds += static_cast<double>(n) / settings_.sample_rate;
            u.speech_ended_at = std::max(u.speech_ended_at, times_[i]);
        }
    }
    const auto take = static_cast<std::ptrdiff_t>(count);
    u.blocks.assign(std::make_move_iterator(buffer_.begin()),
                    std::make_move_iterator(buffer_.begin() + take));
    buffer_.erase(buffer_.begin(), buffer_.begin() + take);
    voiced_.erase(voiced_.begin(), voiced_.begin() + take);
    times_.erase(times_.begin(), times_.begin() + take);
    if (buffer_.empty()) buffered_samples_ = 0;
    return u;
}

}  // namespace talmirone

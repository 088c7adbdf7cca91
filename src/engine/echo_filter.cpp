#include "engine/echo_filter.h"

#include <algorithm>
#include <set>

#include "engine/text_words.h"

namespace talmirone {

namespace {

constexpr std::size_t kMinEchoWords = 3;

// Folded word by word, so that the n-th folded word is the n-th word of the text.
std::vector<std::string> folded_words(std::string_view text) {
    std::vector<std::string> words = split_words(text);
    for (std::string& w : words) w = fold_case(w);
    return words;
}

std::size_t distinct_common_words(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::set<std::string> sa(a.begin(), a.end());
    std::set<std::string> common;
    for (const auto& w : b) {
        if (sa.count(w)) common.insert(w);
    }
    return common.size();
}

}  // namespace

double spoken_gap(const SpokenTime& a, const SpokenTime& b) {
    return std::max({0.0, b.started - a.ended, a.started - b.ended});
}

std::string other_channel_of(std::string_view channel) { return channel == "caller" ? "user" : "caller"; }

std::size_t common_prefix_length(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

EchoResult EchoFilter::filter(std::string_view channel, std::string_view text, const SpokenTime& spoken,
                              const EchoSettings& settings) {
    std::lock_guard lock(mutex_);
    return filter_locked(channel, text, spoken, settings);
}

EchoResult EchoFilter::filter_and_record(std::string_view channel, std::string_view text,
                                         const SpokenTime& spoken, const EchoSettings& settings) {
    std::lock_guard lock(mutex_);
    EchoResult result = filter_locked(channel, text, spoken, settings);
    // Switched off, the filter prunes nothing itself; keep the history small all the same.
    if (result.kind == EchoResult::Kind::disabled) prune_locked(spoken, settings.time_window);
    if (result.delivers()) history_.push_back(HistoryEntry{spoken, std::string(channel), result.text});
    return result;
}

void EchoFilter::record(const SpokenTime& spoken, std::string_view channel, std::string_view text,
                        double time_window) {
    std::lock_guard lock(mutex_);
    prune_locked(spoken, time_window);
    history_.push_back(HistoryEntry{spoken, std::string(channel), std::string(text)});
}

std::vector<HistoryEntry> EchoFilter::entries() const {
    std::lock_guard lock(mutex_);
    return {history_.begin(), history_.end()};
}

std::size_t EchoFilter::prune_locked(const SpokenTime& spoken, double time_window) {
    const auto before = history_.size();
    std::erase_if(history_, [&](const HistoryEntry& e) {
        return spoken.started - e.spoken.ended > time_window + kEchoHistoryKeepSeconds;
    });
    return before - history_.size();
}

EchoResult EchoFilter::filter_locked(std::string_view channel, std::string_view text,
                                     const SpokenTime& spoken, const EchoSettings& settings) {
    EchoResult result;
    result.text = std::string(text);
    result.other_channel = other_channel_of(channel);
    if (!settings.enabled) return result;

    result.kind = EchoResult::Kind::no_echo;
    result.pruned = prune_locked(spoken, settings.time_window);
    result.history_size = history_.size();

    const auto words = folded_words(text);
    for (const HistoryEntry& entry : history_) {
        if (entry.channel != result.other_channel) continue;
        const double gap = spoken_gap(entry.spoken, spoken);
        if (gap > settings.time_window) continue;
        const auto earlier = folded_words(entry.text);
        if (distinct_common_words(words, earlier) < kMinEchoWords) continue;
        const std::size_t common = common_prefix_length(words, earlier);
        if (common < kMinEchoWords) continue;

        const auto received = split_words(text);
        result.earlier = entry.text;
        result.age = gap;
        result.removed = join_words(received, 0, common);
        result.text = join_words(received, common);
        result.kind = result.text.empty() ? EchoResult::Kind::complete : EchoResult::Kind::partial;
        return result;
    }
    return result;
}

}  // namespace talmirone

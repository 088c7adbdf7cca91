#include "app/window/live_bubbles.h"

#include <algorithm>

namespace talmirone {

LiveBubbles::LiveBubbles(ChatView& view, Conversation& conversation, std::function<Style()> style,
                         std::function<bool(const std::string& channel)> shows_drafts)
    : view_(view),
      conversation_(conversation),
      style_(std::move(style)),
      shows_drafts_(std::move(shows_drafts)) {}

std::size_t LiveBubbles::open_bubbles() const {
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.settled; }));
}

LiveBubbles::Entry* LiveBubbles::_find(const std::string& channel, std::uint64_t utterance) {
    if (utterance == 0) return nullptr;
    for (Entry& e : entries_)
        if (e.utterance == utterance && e.channel == channel) return &e;
    return nullptr;
}

std::size_t LiveBubbles::_record_index(std::size_t entry_index) const {
    const auto settled = [](const Entry& e) { return e.settled && e.record; };
    const auto all = static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), settled));
    const auto above = static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entry_index), settled));
    const std::size_t before_call =
        conversation_.messages.size() - std::min(all, conversation_.messages.size());
    return before_call + above;
}

LiveBubbles::Entry& LiveBubbles::_open(const UtteranceEvent& event, const std::string& text,
                                       bool provisional) {
    Entry entry;
    entry.channel = event.channel;
    entry.utterance = event.spoken.utterance;
    // A text without its utterance has no spoken time: it goes to the end.
    entry.started = event.spoken.utterance != 0 || entries_.empty()
                        ? event.spoken.started
                        : std::max(event.spoken.started, entries_.back().started);
    const auto place = std::upper_bound(entries_.begin(), entries_.end(), entry.started,
                                        [](double started, const Entry& e) { return started < e.started; });
    const auto index = static_cast<int>(place - entries_.begin());
    const Style style = style_();
    const int first_live_row = view_.row_count() - static_cast<int>(entries_.size());
    entry.bubble = view_.insert_bubble(first_live_row + index, QString::fromStdString(event.channel),
                                       QString::fromStdString(text), style.look, style.row_spacing);
    if (provisional) entry.bubble->set_text(QString::fromStdString(text), true);
    return *entries_.insert(place, entry);
}

bool LiveBubbles::show(const UtteranceEvent& event) {
    Entry* entry = _find(event.channel, event.spoken.utterance);
    switch (event.kind) {
        case UtteranceEvent::Kind::began:
            if (entry || !shows_drafts_(event.channel)) return false;
            _open(event, kPlaceholder, true);
            return true;
        case UtteranceEvent::Kind::draft:
            if ((entry && entry->settled) || !shows_drafts_(event.channel) || event.text.empty())
                return false;
            if (entry) {
                // The early final text (the chosen model's words for the speech so far) gives way only to
                // a draft that heard more speech (the speaker went on), and an early final text of
                // speech that went on gives way to nothing.
                const bool hears_more = entry->speech_until < event.spoken.ended;
                const bool hears_less = event.spoken.ended < entry->speech_until;
                if (event.early_final ? hears_less : entry->early_final && !hears_more) return false;
            }
            if (!entry) entry = &_open(event, event.text, !event.early_final);
            // Shown as settled: it is the text the archive gets when the pause confirms the utterance.
            entry->bubble->set_text(QString::fromStdString(event.text), !event.early_final);
            entry->early_final = event.early_final;
            entry->speech_until = std::max(entry->speech_until, event.spoken.ended);
            return true;
        case UtteranceEvent::Kind::final_text: {
            if (entry && entry->settled) return false;  // one text per utterance
            if (!entry) {
                entry = &_open(event, event.text, false);
            } else {
                entry->bubble->set_text(QString::fromStdString(event.text), false);
            }
            // The place is counted before this entry counts as settled: its record is not there yet.
            const std::size_t record = _record_index(static_cast<std::size_t>(entry - entries_.data()));
            entry->settled = true;
            conversation_.insert(record, event.channel, event.text, event.spoken);
            return true;
        }
        case UtteranceEvent::Kind::no_text:
            if (entry && entry->settled) return false;
            if (event.trace) {
                // Something was said that gave no text: the side keeps a provisional marker of it,
                // which is never a record.
                const std::string marker(kNoTextMarker);
                if (!entry) entry = &_open(event, marker, true);
                entry->bubble->set_text(QString::fromStdString(marker), true);
                entry->settled = true;
                entry->record = false;
                return true;
            }
            if (!entry) return false;
            view_.remove_bubble(entry->bubble);
            entries_.erase(entries_.begin() + (entry - entries_.data()));
            return true;
    }
    return false;
}

}  // namespace talmirone

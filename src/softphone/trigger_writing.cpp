#include "softphone/trigger_writing.h"

#include <array>
#include <map>

#include "softphone/settings_file.h"
#include "softphone/triggers.h"

namespace talmirone::softphone {

namespace {

bool is_section_header(std::string_view trimmed_line) {
    return !trimmed_line.empty() && trimmed_line.front() == '[' && trimmed_line.back() == ']';
}

// Where the next line taken out stood: after the last line that stays in some form.
class Places {
public:
    // occurrence: how many kept lines equal to this one came before it.
    void after_line(const std::string& line, int occurrence) {
        place_ = StoredLine::Place::after_line;
        key_.clear();
        occurrence_ = occurrence;
        anchor_ = line;
    }
    void after_ours(std::string_view key, int occurrence) {
        place_ = StoredLine::Place::after_ours;
        key_ = key;
        occurrence_ = occurrence;
        anchor_.clear();
    }
    StoredLine taken_out(const std::string& line) {
        StoredLine s{place_, key_, occurrence_, anchor_, line};
        place_ = StoredLine::Place::after_previous;
        key_.clear();
        occurrence_ = 0;
        anchor_.clear();
        return s;
    }

private:
    StoredLine::Place place_ = StoredLine::Place::at_start;
    std::string key_;
    int occurrence_ = 0;
    std::string anchor_;
};

}  // namespace

TriggerEdit edit_triggers(std::string_view text, std::string_view launcher_text) {
    const SettingsFile in = split_settings_file(text);
    SettingsFile out;
    out.prefix = in.prefix;
    TriggerEdit edit;

    constexpr std::size_t kTriggerCount = std::size(kWrittenTriggers);
    std::array<bool, kTriggerCount> written{};
    std::array<int, kTriggerCount> ours_out{};  // our lines of each key put out so far
    const auto put_missing = [&] {
        for (std::size_t i = 0; i < kTriggerCount; ++i) {
            if (written[i]) continue;
            out.lines.push_back(trigger_line(kWrittenTriggers[i], launcher_text));
            written[i] = true;
            ++ours_out[i];
        }
    };

    Places places;
    std::map<std::string, int> kept;  // kept lines met so far, by their bytes
    bool inside_settings = false;
    bool end_handled = false;
    bool opened_settings = false;
    for (const std::string& line : in.lines) {
        const std::string_view t = trimmed(line);
        const bool ours = is_our_trigger_line(line);
        edit.held_ours |= ours;
        if (t == kSettingsMarker) {
            inside_settings = true;
            opened_settings = true;
            out.lines.push_back(line);
            places.after_line(line, kept[line]++);
            continue;
        }
        if (is_section_header(t)) {
            if (inside_settings && !end_handled) {
                put_missing();
                end_handled = true;
            }
            inside_settings = false;
        }
        const std::string_view key = trigger_key_of(line);
        if (key.empty()) {
            out.lines.push_back(line);
            places.after_line(line, kept[line]++);
            continue;
        }
        std::size_t index = kTriggerCount;
        for (std::size_t i = 0; i < kTriggerCount; ++i)
            if (kWrittenTriggers[i].key == key) index = i;
        if (index < kTriggerCount) {
            // Ours goes where each line of its key stood; another program's line is kept aside.
            const int occurrence = ours_out[index]++;
            if (!ours)
                edit.stored.push_back(
                    {StoredLine::Place::instead_of_ours, std::string(key), occurrence, {}, line});
            out.lines.push_back(trigger_line(kWrittenTriggers[index], launcher_text));
            written[index] = true;
            places.after_ours(key, occurrence);
            continue;
        }
        if (!ours) edit.stored.push_back(places.taken_out(line));
    }

    // A file whose "[Settings]" never stands alone on a line (none at all, or only inside another
    // line) gets the lines at its end: the edit never reports success without the triggers.
    if (inside_settings || !opened_settings) put_missing();
    edit.text = join_settings_file(out);
    return edit;
}

std::string write_triggers(std::string_view text, std::string_view launcher_text) {
    return edit_triggers(text, launcher_text).text;
}

}  // namespace talmirone::softphone

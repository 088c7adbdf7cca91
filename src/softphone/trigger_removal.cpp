#include "softphone/trigger_removal.h"

#include <algorithm>
#include <map>
#include <optional>

#include "softphone/settings_file.h"
#include "softphone/triggers.h"

namespace talmirone::softphone {

namespace {

// One line of the result and the stored lines that follow it. A gap stands where our line was
// dropped (or before the first line) and writes nothing of its own.
struct Slot {
    bool gap = false;
    std::string line;
    std::string_view ours_key;  // the key of our line that stood here
    int occurrence = 0;         // ... and which of our lines of that key it was
    std::vector<std::string> followers;
    bool restored = false;  // the line is a stored one put back in place of ours
};

std::string_view key_of_line(std::string_view line) {
    const std::string_view t = trimmed(line);
    const std::size_t eq = t.find('=');
    return eq == std::string_view::npos ? std::string_view{} : trimmed(t.substr(0, eq));
}

class Restoring {
public:
    Restoring(const SettingsFile& file, const std::vector<StoredLine>& stored) : stored_(stored) {
        slots_.push_back({true, {}, {}, 0, {}, false});  // the start of the text part
        for (const std::string& line : file.lines) {
            if (!is_our_trigger_line(line)) {
                present_.emplace_back(trimmed(line));
                foreign_keys_.emplace_back(trigger_key_of(line));
            }
        }
    }

    void walk(const SettingsFile& file, TriggerRemoval& result) {
        used_.assign(stored_.size(), false);
        for (const std::string& line : file.lines) {
            if (!is_our_trigger_line(line)) {
                slots_.push_back({false, line, {}, 0, {}, false});
                continue;
            }
            result.removed.emplace_back(trimmed(line));
            const std::string_view key = trigger_key_of(line);
            const int occurrence = seen_[key]++;
            Slot slot{true, {}, key, occurrence, {}, false};
            if (const auto i = unused_instead_of(key, occurrence); i && !foreign_sets(key)) {
                slot.gap = false;
                slot.restored = true;
                slot.line = stored_[*i].line;
                used_[*i] = true;
                result.restored.emplace_back(trimmed(slot.line));
            }
            slots_.push_back(std::move(slot));
        }
        std::size_t previous = fallback();
        for (std::size_t i = 0; i < stored_.size(); ++i) {
            if (used_[i]) continue;
            const StoredLine& s = stored_[i];
            if (s.place == StoredLine::Place::instead_of_ours && foreign_sets(s.key)) continue;
            if (std::find(present_.begin(), present_.end(), trimmed(s.line)) != present_.end()) continue;
            const std::size_t at = place_of(s, previous);
            slots_[at].followers.push_back(s.line);
            result.restored.emplace_back(trimmed(s.line));
            present_.emplace_back(trimmed(s.line));
            previous = at;
        }
    }

    SettingsFile result(std::string prefix) const {
        SettingsFile out{std::move(prefix), {}};
        for (const Slot& slot : slots_) {
            if (!slot.gap) out.lines.push_back(slot.line);
            out.lines.insert(out.lines.end(), slot.followers.begin(), slot.followers.end());
        }
        return out;
    }

private:
    std::optional<std::size_t> unused_instead_of(std::string_view key, int occurrence) const {
        for (std::size_t i = 0; i < stored_.size(); ++i)
            if (!used_[i] && stored_[i].place == StoredLine::Place::instead_of_ours &&
                stored_[i].key == key && stored_[i].occurrence == occurrence)
                return i;
        return std::nullopt;
    }
    bool foreign_sets(std::string_view key) const {
        return std::find(foreign_keys_.begin(), foreign_keys_.end(), key) != foreign_keys_.end();
    }
    // Where our first line stood, else the end.
    std::size_t fallback() const {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (!slots_[i].ours_key.empty()) return i;
        return slots_.size() - 1;
    }
    std::size_t place_of(const StoredLine& s, std::size_t previous) const {
        switch (s.place) {
            case StoredLine::Place::at_start:
                return 0;
            case StoredLine::Place::after_previous:
                return previous;
            case StoredLine::Place::after_ours:
                for (std::size_t i = 0; i < slots_.size(); ++i)
                    if (slots_[i].ours_key == s.key && slots_[i].occurrence == s.occurrence) return i;
                for (std::size_t i = 0; i < slots_.size(); ++i)
                    if (slots_[i].ours_key == s.key) return i;
                break;
            case StoredLine::Place::after_line: {
                // The same one of several equal lines (blank lines, say), else the first of them.
                std::optional<std::size_t> first;
                int seen = 0;
                for (std::size_t i = 0; i < slots_.size(); ++i) {
                    if (slots_[i].gap || slots_[i].restored || slots_[i].line != s.anchor) continue;
                    if (seen++ == s.occurrence) return i;
                    if (!first) first = i;
                }
                if (first) return *first;
                const std::string_view key = key_of_line(s.anchor);
                for (std::size_t i = 0; i < slots_.size() && !key.empty(); ++i)
                    if (!slots_[i].gap && key_of_line(slots_[i].line) == key) return i;
                break;
            }
            case StoredLine::Place::instead_of_ours:
                break;
        }
        return fallback();
    }

    const std::vector<StoredLine>& stored_;
    std::vector<bool> used_;
    std::vector<Slot> slots_;
    std::vector<std::string> present_;  // trimmed lines of others in the text
    std::vector<std::string_view> foreign_keys_;
    std::map<std::string_view, int> seen_;  // our lines of each key met so far
};

}  // namespace

TriggerRemoval remove_talmirone_triggers(std::string_view text, const std::vector<StoredLine>& stored) {
    const SettingsFile file = split_settings_file(text);
    TriggerRemoval result;
    Restoring restoring(file, stored);
    restoring.walk(file, result);
    // Without a change the caller leaves the file alone; the text is still the original one.
    result.bytes = result.changed() ? join_settings_file(restoring.result(file.prefix)) : std::string(text);
    return result;
}

}  // namespace talmirone::softphone

#include "core/config_migrations.h"

#include "core/config.h"
#include "core/log.h"

namespace talmirone {

namespace {

using Section = ConfigMigration::Section;
using When = ConfigMigration::When;

// The step's condition on the section's object in the file.
bool holds(const ConfigMigration& step, const nlohmann::ordered_json& section) {
    const auto it = section.find(step.key);
    switch (step.when) {
        case When::key_missing:
            return it == section.end();
        case When::key_is_zero:
            return it != section.end() && it->is_number() && it->get<double>() == 0.0;
    }
    return false;
}

// clang-format off
constexpr ConfigMigration kMigrations[] = {
    // Keys missing from the file: their defaults (the features on) are written at the next save.
    {Section::audio, "enable_adaptive_beam", When::key_missing,
     "⚙️ Migration: Füge Adaptive Beam-Size Einstellungen hinzu...", nullptr},
    {Section::audio, "enable_adaptive_pause", When::key_missing,
     "⚙️ Migration: Füge Adaptive Pausen-Erkennung hinzu...", nullptr},
    {Section::audio, "enable_echo_filter", When::key_missing,
     "⚙️ Migration: Füge Echo-Filterung hinzu...", nullptr},
    // A gui section without the switch shows the test buttons: true, not the default false.
    {Section::gui, "show_test_buttons", When::key_missing, nullptr,
     [](Config& c) { c.gui.show_test_buttons = true; }},
    // A 0 for the user or the pass-through device stands for the system's default (absent), so
    // device 0 never survives a restart there; the caller device keeps a 0.
    {Section::audio, "user_device", When::key_is_zero,
     "⚙️ Migration: Setze user_device auf Systemstandard (None)...",
     [](Config& c) { c.audio.user_device = std::nullopt; }},
    {Section::audio, "output_device", When::key_is_zero,
     "⚙️ Migration: Setze output_device auf Systemstandard (None)...",
     [](Config& c) { c.audio.output_device = std::nullopt; }},
};
// clang-format on

}  // namespace

std::span<const ConfigMigration> config_migrations() { return kMigrations; }

bool apply_config_migrations(Config& config, const nlohmann::ordered_json& file) {
    bool applied = false;
    for (const ConfigMigration& step : kMigrations) {
        const auto section = file.find(step.section == Section::audio ? "audio" : "gui");
        if (section == file.end() || !holds(step, *section)) continue;
        if (step.message) print_line(step.message);
        if (step.apply) step.apply(config);
        applied = true;
    }
    return applied;
}

}  // namespace talmirone

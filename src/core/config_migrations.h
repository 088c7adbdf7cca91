#pragma once
// The steps that bring an older config.json up to date while it is loaded, as one table. Each step
// looks at what the file itself holds (a key missing from a section, or a number 0 where an older
// version wrote 0 for "the system's default"), never at the values already read into memory, so a
// file that has the key keeps the user's value. Load only (construction, one thread).
#include <nlohmann/json.hpp>
#include <span>

namespace talmirone {

class Config;

struct ConfigMigration {
    enum class Section { audio, gui };
    enum class When { key_missing, key_is_zero };
    Section section;
    const char* key;
    When when;
    // Printed when the step applies; nullptr: the step is silent.
    const char* message;
    // Changes the loaded values; nullptr: the default already in memory is the migrated value, the
    // step only makes the next save write the key.
    void (*apply)(Config&);
};

// The steps in the order they run (and print).
std::span<const ConfigMigration> config_migrations();

// Runs every step whose section is in `file` (the parsed object) and whose condition holds, in
// table order; returns whether one applied, i.e. whether the file must be saved.
bool apply_config_migrations(Config& config, const nlohmann::ordered_json& file);

}  // namespace talmirone

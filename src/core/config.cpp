#include "core/config.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <string_view>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "core/atomic_file.h"
#include "core/config_migrations.h"
#include "core/json_reader.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/paths.h"

namespace talmirone {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

std::mutex g_discovery_mutex;
DeviceDiscovery& process_discovery() {
    static DeviceDiscovery* d = new DeviceDiscovery;
    return *d;
}
ValueRules& process_rules() {  // under g_discovery_mutex
    static ValueRules* r = new ValueRules;
    return *r;
}
ValueRules installed_rules() {
    std::lock_guard lock(g_discovery_mutex);
    return process_rules();
}

// Whether a value that has the right type is still one the program cannot use.
template <typename T>
bool breaks_rule(const ValueRules& rules, const char* key, const Setting<T>& field) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (std::string_view(key) == "whisper_model" && rules.whisper_model)
            return !rules.whisper_model(field.get());
    }
    return false;
}

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

std::optional<int> json_to_int(const ordered_json& v) {
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
            return static_cast<int>(u);
        }
        const auto i = v.get<std::int64_t>();
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) return std::nullopt;
        return static_cast<int>(i);
    }
    if (v.is_number_float()) {  // 16000.0 for an integer field: take it when it is a whole number
        // The range test comes first: converting a double outside int's range is undefined.
        const double d = v.get<double>();
        if (d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max() &&
            d == std::trunc(d))
            return static_cast<int>(d);
    }
    return std::nullopt;
}

// Reads a JSON value into a field of type T; false when the value has the wrong type.
template <typename T>
bool assign_from_json(Setting<T>& field, const ordered_json& v) {
    if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return false;
        field = v.get<bool>();
    } else if constexpr (std::is_same_v<T, int>) {
        auto i = json_to_int(v);
        if (!i) return false;
        field = *i;
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.is_number()) return false;
        field = v.get<double>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return false;
        field = v.get<std::string>();
    } else if constexpr (std::is_same_v<T, fs::path>) {
        if (!v.is_string()) return false;
        field = platform::utf8_to_path(v.get<std::string>());
    } else if constexpr (std::is_same_v<T, std::optional<int>>) {
        if (v.is_null()) {
            field = std::nullopt;
            return true;
        }
        auto i = json_to_int(v);
        if (!i) return false;
        field = i;
    } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
        if (v.is_null()) {
            field = std::nullopt;
        } else if (v.is_string()) {
            field = v.get<std::string>();
        } else {
            return false;
        }
    } else {
        static_assert(!sizeof(T), "field type without a JSON form");
    }
    return true;
}

template <typename T>
ordered_json to_json_value(const Setting<T>& field) {
    const T value = field.get();
    if constexpr (std::is_same_v<T, double>) {
        return ordered_json(static_cast<double>(value));  // always a float, so 1.0 stays "1.0"
    } else if constexpr (std::is_same_v<T, fs::path>) {
        return platform::path_to_utf8(value);
    } else if constexpr (is_optional<T>::value) {
        return value ? ordered_json(*value) : ordered_json(nullptr);
    } else {
        return ordered_json(value);
    }
}

// Every value that cannot be used keeps the field's default; `rejected` gets its key and its JSON text.
template <typename Section>
void apply_section(Section& section, const ordered_json& data, const char* name, const ValueRules& rules,
                   std::map<std::string, std::string>& rejected) {
    if (!data.is_object())
        throw std::runtime_error(std::string("Abschnitt '") + name + "' ist kein JSON-Objekt");
    section.for_each_field([&](const char* key, auto& field) {
        auto it = data.find(key);
        if (it == data.end()) return;
        const auto before = field.get();
        if (assign_from_json(field, *it) && !breaks_rule(rules, key, field)) return;
        field = before;
        rejected[key] = it->dump();
        print_line(std::string("⚠️ Konfiguration: Ungültiger Wert für '") + key + "' ignoriert");
    });
}

template <typename Section>
ordered_json section_json(const Section& section) {
    ordered_json out = ordered_json::object();
    section.for_each_field([&](const char* key, const auto& field) { out[key] = to_json_value(field); });
    return out;
}

// A settings file is a few kilobytes; the limit keeps a link to an endless file from filling the memory.
constexpr std::size_t kMaxConfigBytes = std::size_t(16) * 1024 * 1024;

std::string read_whole_file(const fs::path& file) {
    platform::BoundedRead read = platform::read_file_bounded(file, kMaxConfigBytes);
    if (read.status == platform::BoundedRead::Status::too_large)
        throw std::runtime_error("Datei ist größer als 16 MB: " + platform::path_to_utf8(file));
    if (read.status != platform::BoundedRead::Status::ok)
        throw std::runtime_error("Datei kann nicht gelesen werden: " + platform::path_to_utf8(file));
    return std::move(read.bytes);
}

}  // namespace

fs::path damaged_copy_name(const fs::path& config_file) { return dated_copy_name(config_file, "damaged"); }

fs::path dated_copy_name(const fs::path& config_file, const char* tag) {
    const std::tm t = platform::local_time(std::time(nullptr));
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    const std::string base = platform::path_to_utf8(config_file.filename()) + "." + tag + "-" + stamp;
    std::error_code ec;
    fs::path candidate = config_file.parent_path() / platform::utf8_to_path(base);
    for (int n = 2; fs::exists(candidate, ec) || ec; ++n)
        candidate = config_file.parent_path() / platform::utf8_to_path(base + "-" + std::to_string(n));
    return candidate;
}

void install_device_discovery(DeviceDiscovery discovery) {
    std::lock_guard lock(g_discovery_mutex);
    process_discovery() = std::move(discovery);
}

void install_value_rules(ValueRules rules) {
    std::lock_guard lock(g_discovery_mutex);
    process_rules() = std::move(rules);
}

std::optional<std::string> Config::rejected_value(const std::string& key) const {
    std::lock_guard lock(save_mutex_);
    auto it = rejected_.find(key);
    if (it == rejected_.end()) return std::nullopt;
    return it->second;
}

void Config::forget_rejected_value(const std::string& key) {
    std::lock_guard lock(save_mutex_);
    rejected_.erase(key);
}

Config::Config(fs::path base, std::optional<DeviceDiscovery> discovery, SaveMode mode)
    : base_path(std::move(base)),
      config_file(base_path / "config.json"),
      discovery_(std::move(discovery)),
      saves_held_(mode == SaveMode::held) {
    fs::create_directories(base_path);
    audio.temp_dir = base_path / "temp_audio";
    audio.save_dir = base_path / "conversations";
    fs::create_directories(audio.temp_dir.get());
    fs::create_directories(audio.save_dir.get());

    std::error_code ec;
    const bool first_start = !fs::exists(config_file, ec);
    load();
    if (first_start) {
        choose_first_start_devices();
        save();
    }
}

DeviceDiscovery Config::_discovery() const {
    if (discovery_) return *discovery_;
    std::lock_guard lock(g_discovery_mutex);
    return process_discovery();
}

void Config::load() {
    std::error_code ec;
    if (!fs::exists(config_file, ec)) return;
    try {
        const ordered_json data = parse_json_bounded(read_whole_file(config_file));
        if (!data.is_object()) throw std::runtime_error("config.json enthält kein JSON-Objekt");

        const auto audio_it = data.find("audio");
        const auto gui_it = data.find("gui");
        const bool has_audio = audio_it != data.end();
        const bool has_gui = gui_it != data.end();
        const ValueRules rules = installed_rules();
        std::map<std::string, std::string> rejected;
        if (has_audio) apply_section(audio, *audio_it, "audio", rules, rejected);
        if (has_gui) apply_section(gui, *gui_it, "gui", rules, rejected);
        {
            std::lock_guard lock(save_mutex_);
            rejected_ = std::move(rejected);
        }

        const bool updated = apply_config_migrations(*this, data);
        if (updated) {
            print_line("💾 Speichere aktualisierte Konfiguration...");
            save();
        }
    } catch (const std::exception& e) {
        print_line(std::string("Fehler beim Laden der Konfiguration: ") + e.what());
        // The user's settings may still be in there: the next save moves the file aside first.
        std::lock_guard lock(save_mutex_);
        damaged_copy_ = damaged_copy_name(config_file);
        print_line("⚠️ Die Datei bleibt erhalten: vor dem nächsten Speichern wird sie umbenannt in " +
                   platform::path_to_utf8(*damaged_copy_));
    }
}

void Config::_keep_damaged_file() {
    std::error_code ec;
    if (!fs::exists(config_file, ec)) {  // gone meanwhile: nothing left to keep
        damaged_copy_.reset();
        return;
    }
    fs::path target = *damaged_copy_;
    if (fs::exists(target, ec) || ec) target = damaged_copy_name(config_file);
    fs::rename(config_file, target, ec);
    if (ec)
        throw std::runtime_error("die beschädigte Datei konnte nicht nach " + platform::path_to_utf8(target) +
                                 " verschoben werden: " + ec.message());
    damaged_copy_.reset();
    print_line("⚠️ Beschädigte Konfiguration aufbewahrt als: " + platform::path_to_utf8(target));
}

ordered_json Config::to_json() const {
    ordered_json out = ordered_json::object();
    out["audio"] = section_json(audio);
    out["gui"] = section_json(gui);
    return out;
}

std::string Config::to_file_text() const { return dump_json(to_json(), JsonStyle{}); }

void Config::save() {
    std::lock_guard lock(save_mutex_);
    if (saves_held_) {
        save_pending_ = true;
        return;
    }
    _write_locked();
}

void Config::release_saves() {
    std::lock_guard lock(save_mutex_);
    saves_held_ = false;
    if (!save_pending_) return;
    save_pending_ = false;
    _write_locked();
}

void Config::_write_locked() {
    try {
        if (config_file.has_parent_path()) fs::create_directories(config_file.parent_path());
        // Never written over: when it cannot be moved aside, this save fails and the next one tries again.
        if (damaged_copy_) _keep_damaged_file();
        write_file_atomically(config_file, to_file_text());
        print_line("Konfiguration gespeichert: " + platform::path_to_utf8(config_file));
    } catch (const std::exception& e) {
        print_line(std::string("Fehler beim Speichern der Konfiguration: ") + e.what());
        print_error_line(std::string("Config::save: ") + e.what());
    }
}

std::vector<DeviceRecord> Config::get_available_devices() const {
    const DeviceDiscovery d = _discovery();
    if (!d.inputs) throw std::runtime_error("Keine Geräteerkennung verfügbar");
    return d.inputs();
}

std::vector<DeviceRecord> Config::get_available_output_devices() const {
    const DeviceDiscovery d = _discovery();
    if (!d.outputs) throw std::runtime_error("Keine Geräteerkennung verfügbar");
    return d.outputs();
}

void Config::choose_first_start_devices() {
    const DeviceDiscovery d = _discovery();
    if (d.auto_select) {
        try {
            d.auto_select(audio);
            return;
        } catch (const std::exception& e) {
            print_line(std::string("⚠️ Fehler bei automatischer Geräte-Auswahl: ") + e.what());
        } catch (...) {
            print_line("⚠️ Fehler bei automatischer Geräte-Auswahl: unbekannter Fehler");
        }
    }
    audio.caller_device = std::nullopt;
    audio.user_device = std::nullopt;
    audio.output_device = std::nullopt;
}

namespace {
std::atomic<bool> g_hold_process_saves{false};
}

void hold_process_config_saves() { g_hold_process_saves = true; }

Config& config() {
    // Lives until the process ends.
    static Config* instance =
        new Config(platform::user_data_dir(), std::nullopt,
                   g_hold_process_saves ? Config::SaveMode::held : Config::SaveMode::immediate);
    return *instance;
}

}  // namespace talmirone

#include "audio/devices/device_names.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "core/log.h"
#include "platform/file_replace.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace talmirone {

namespace {
const log::Logger& logger() {
    static const log::Logger l("main");
    return l;
}

bool has_channels(const audio::DeviceInfo& d, DeviceKind kind) {
    return kind == DeviceKind::input ? d.max_input_channels > 0 : d.max_output_channels > 0;
}

const audio::DeviceInfo* by_index(const std::vector<audio::DeviceInfo>& devices, int index, DeviceKind kind) {
    for (const auto& d : devices)
        if (d.index == index && has_channels(d, kind)) return &d;
    return nullptr;
}

const audio::DeviceInfo* by_name(const std::vector<audio::DeviceInfo>& devices, const std::string& name,
                                 DeviceKind kind) {
    for (const auto& d : devices)
        if (d.name == name && has_channels(d, kind)) return &d;
    return nullptr;
}
}  // namespace

std::filesystem::path DeviceNames::file_in(const std::filesystem::path& user_data_dir) {
    return user_data_dir / "device_names.json";
}

DeviceNames::DeviceNames(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;
    const std::optional<std::string> text = platform::read_file(file_);
    try {
        if (!text) throw std::runtime_error("nicht lesbar");
        const auto json = nlohmann::json::parse(*text);
        for (const auto& [key, value] : json.items())
            entries_[key] =
                RememberedDevice{value.at("index").get<int>(), value.at("name").get<std::string>()};
    } catch (const std::exception& e) {
        entries_.clear();
        auto aside = file_;
        aside += ".damaged";
        std::filesystem::rename(file_, aside, ec);
        logger().warning("Gerätenamen-Datei unlesbar (" + std::string(e.what()) + "), beiseitegelegt als " +
                         platform::path_to_utf8(aside));
    }
}

std::optional<RememberedDevice> DeviceNames::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void DeviceNames::remember(const std::string& key, const RememberedDevice& device) {
    std::lock_guard lock(mutex_);
    entries_[key] = device;
    nlohmann::json json = nlohmann::json::object();
    for (const auto& [k, d] : entries_) json[k] = {{"index", d.index}, {"name", d.name}};
    try {
        std::filesystem::create_directories(file_.parent_path());
        platform::write_file_replacing(file_, json.dump(4) + "\n");
    } catch (const std::exception& e) {
        logger().error("Gerätenamen konnten nicht gespeichert werden: " + std::string(e.what()));
    }
}

DeviceChoice choose_device(const std::string& key, std::optional<int> configured, DeviceKind kind,
                           const std::vector<audio::DeviceInfo>& devices, DeviceNames& names) {
    if (!configured) return DeviceChoice{true, std::nullopt, {}};
    const int number = *configured;
    const audio::DeviceInfo* now = by_index(devices, number, kind);
    const std::optional<RememberedDevice> remembered = names.get(key);
    if (!remembered || remembered->index != number) {
        // A new choice: what the number names now is what was chosen.
        if (!now)
            return DeviceChoice{false, std::nullopt,
                                "Gerät Nr. " + std::to_string(number) + " ist nicht vorhanden"};
        names.remember(key, RememberedDevice{number, now->name});
        return DeviceChoice{true, number, {}};
    }
    if (now && now->name == remembered->name) return DeviceChoice{true, number, {}};
    if (const audio::DeviceInfo* moved = by_name(devices, remembered->name, kind)) {
        logger().info(key + ": Gerät '" + remembered->name + "' hat jetzt Nr. " +
                      std::to_string(moved->index) + " (statt " + std::to_string(number) +
                      ") - verwende Nr. " + std::to_string(moved->index));
        return DeviceChoice{true, moved->index, {}};
    }
    logger().warning(key + ": Gerät '" + remembered->name + "' (Nr. " + std::to_string(number) +
                     ") nicht gefunden" +
                     (now ? " - Nr. " + std::to_string(number) + " ist jetzt '" + now->name + "'" : ""));
    return DeviceChoice{false, std::nullopt, "Gerät '" + remembered->name + "' ist nicht mehr vorhanden"};
}

void remember_configured_devices(const AudioConfig& audio, const std::vector<audio::DeviceInfo>& devices,
                                 DeviceNames& names, bool replace) {
    const struct {
        const char* key;
        std::optional<int> number;
        DeviceKind kind;
    } sides[] = {{"caller_device", audio.caller_device.get(), DeviceKind::input},
                 {"user_device", audio.user_device.get(), DeviceKind::input},
                 {"output_device", audio.output_device.get(), DeviceKind::output}};
    for (const auto& side : sides) {
        if (!side.number) continue;
        const audio::DeviceInfo* now = by_index(devices, *side.number, side.kind);
        if (!now) continue;
        const std::optional<RememberedDevice> remembered = names.get(side.key);
        const bool known = remembered && remembered->index == *side.number;
        if (known && (!replace || remembered->name == now->name)) continue;
        names.remember(side.key, RememberedDevice{*side.number, now->name});
    }
}

}  // namespace talmirone

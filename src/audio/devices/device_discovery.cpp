#include "audio/devices/device_discovery.h"

#include <algorithm>
#include <set>
#include <string>

#include "base/ascii.h"
#include "core/log.h"

namespace talmirone::audio {
namespace {

bool contains_any(const std::string& lowered, std::initializer_list<const char*> parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [&](const char* p) { return lowered.find(p) != std::string::npos; });
}

enum class Direction { input, output };

std::vector<DeviceRecord> filter_devices(const std::vector<DeviceInfo>& devices, Direction dir) {
    static const std::initializer_list<const char*> excluded_inputs = {
        "loopback",     "stereo mix", "primary sound",  "what u hear",
        "wave out mix", "mapping",    "microsoft sound"};
    static const std::initializer_list<const char*> excluded_outputs = {"loopback", "primary sound",
                                                                        "mapping", "microsoft sound"};
    std::vector<DeviceRecord> out;
    std::set<std::string> taken;
    for (const auto& d : devices) {
        const int channels = dir == Direction::input ? d.max_input_channels : d.max_output_channels;
        if (channels < 1) continue;
        if (!(d.default_sample_rate > 0)) continue;
        if (contains_any(ascii_lower(d.name), dir == Direction::input ? excluded_inputs : excluded_outputs))
            continue;
        if (d.host_api != 0) continue;
        if (!taken.insert(d.name).second) continue;
        out.push_back(DeviceRecord{d.index, d.name, channels});
    }
    return out;
}

}  // namespace

std::optional<int> find_virtual_cable(const std::vector<DeviceInfo>& devices) {
    for (const auto& d : devices)
        if (d.max_input_channels >= 1 && contains_any(ascii_lower(d.name), {"cable", "virtual", "vb-audio"}))
            return d.index;
    return std::nullopt;
}

std::vector<DeviceRecord> filter_input_devices(const std::vector<DeviceInfo>& devices) {
    return filter_devices(devices, Direction::input);
}

std::vector<DeviceRecord> filter_output_devices(const std::vector<DeviceInfo>& devices) {
    return filter_devices(devices, Direction::output);
}

void auto_select_devices(AudioConfig& audio, const std::vector<DeviceInfo>& devices) {
    const std::optional<int> cable = find_virtual_cable(devices);
    if (cable) {
        print_line("✓ Virtual Cable gefunden und als Anrufer-Gerät gesetzt: Index " + std::to_string(*cable));
    } else {
        print_line("⚠️ WARNUNG: Kein Virtual Cable gefunden! Bitte Virtual Cable installieren.");
        print_line("   Die Telefon-Transkription funktioniert ohne Virtual Cable NICHT!");
    }
    audio.caller_device = cable;
    audio.user_device = std::nullopt;
    audio.output_device = std::nullopt;
    print_line("✓ Mikrofon: Systemstandard");
    print_line("✓ Lautsprecher: Systemstandard");
}

DeviceDiscovery portaudio_device_discovery() {
    DeviceDiscovery d;
    d.inputs = [] { return filter_input_devices(list_devices()); };
    d.outputs = [] { return filter_output_devices(list_devices()); };
    d.auto_select = [](AudioConfig& audio) { auto_select_devices(audio, list_devices()); };
    return d;
}

void install_portaudio_device_discovery() { install_device_discovery(portaudio_device_discovery()); }

}  // namespace talmirone::audio

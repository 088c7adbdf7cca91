#include "installer/run/audio_detection.h"

#include <exception>

#include "audio/devices/device_discovery.h"
#include "base/ascii.h"
#include "installer/run/download_pages.h"

namespace talmirone::installer {

using namespace std::chrono_literals;

std::optional<int> find_device(const DeviceList& devices, const std::string_view* keywords,
                               std::size_t count) {
    for (const auto& [index, name] : devices) {
        const std::string lowered = latin1_lower(name);
        for (std::size_t k = 0; k < count; ++k) {
            if (lowered.find(latin1_lower(keywords[k])) != std::string::npos) return index;
        }
    }
    return std::nullopt;
}

std::vector<audio::DeviceInfo> current_device_list() {
    audio::refresh_devices();
    return audio::list_devices();
}

bool has_virtual_cable(const std::vector<audio::DeviceInfo>& devices) {
    // "cable", "virtual" or "vb-audio" in an input's name ("vb cable" holds "cable").
    return audio::find_virtual_cable(devices).has_value();
}

namespace {

std::string device_text(const DeviceList& list, int index) {
    for (const auto& [i, name] : list)
        if (i == index) return "[" + std::to_string(i) + "] " + name;
    return "[" + std::to_string(index) + "]";
}

// Chooses one role's device, stores it and logs the outcome.
void choose(const DeviceList& list, const std::string_view* keywords, std::size_t count,
            std::optional<int>& slot, const std::string& found_label, const std::string& missing_line,
            const RunReporter& reporter) {
    slot = find_device(list, keywords, count);
    if (slot) {
        reporter.log("  ✅ " + found_label + ": " + device_text(list, *slot));
    } else {
        reporter.log(missing_line);
    }
}

}  // namespace

void detect_audio_devices(const std::function<std::vector<audio::DeviceInfo>()>& list_devices,
                          DeviceChoice& choice, const RunReporter& reporter) {
    try {
        reporter.log("🔍 Suche Audio-Geräte...\n");
        reporter.wait(500ms);
        const std::vector<audio::DeviceInfo> devices = list_devices();
        choice.listed = devices;
        DeviceList inputs;
        DeviceList outputs;
        for (const audio::DeviceInfo& d : devices) {
            if (d.max_input_channels > 0) {
                inputs.emplace_back(d.index, d.name);
                reporter.log("  📥 Input: [" + std::to_string(d.index) + "] " + d.name);
            }
            if (d.max_output_channels > 0) {
                outputs.emplace_back(d.index, d.name);
                reporter.log("  📤 Output: [" + std::to_string(d.index) + "] " + d.name);
            }
        }
        choice.audio_devices = inputs;
        reporter.log("\n✅ " + std::to_string(inputs.size()) + " Input-Geräte gefunden");
        reporter.log("✅ " + std::to_string(outputs.size()) + " Output-Geräte gefunden\n");
        reporter.wait(500ms);
        reporter.log("🎯 Ordne Geräte automatisch zu...\n");

        choose(inputs, kCallerKeywords, std::size(kCallerKeywords), choice.caller_device_id, "Anrufer",
               "  ⚠️ Anrufer: VB-Cable nicht gefunden - muss manuell konfiguriert werden", reporter);
        reporter.wait(300ms);
        // The caller's device is not excluded: a lone cable can be both.
        choose(inputs, kUserKeywords, std::size(kUserKeywords), choice.user_device_id, "Nutzer",
               "  ⚠️ Nutzer: Mikrofon nicht gefunden - muss manuell konfiguriert werden", reporter);
        reporter.wait(300ms);
        choose(outputs, kOutputKeywords, std::size(kOutputKeywords), choice.output_device_id, "Lautsprecher",
               "  ⚠️ Lautsprecher: Nicht gefunden - muss manuell konfiguriert werden", reporter);

        reporter.log("\n✅ Audio-Erkennung abgeschlossen!");
        if (!choice.caller_device_id) {
            reporter.log("\n⚠️ WICHTIG: VB-Audio Virtual Cable wurde nicht gefunden!");
            reporter.log("   Bitte installieren Sie VB-Audio Virtual Cable:");
            reporter.log(std::string("   → ") + kVirtualCableDownload);
        }
    } catch (const std::exception& e) {
        reporter.log(std::string("\n❌ Fehler bei Audio-Erkennung: ") + e.what());
    }
}

}  // namespace talmirone::installer

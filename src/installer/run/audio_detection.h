#pragma once
// Finding the audio devices for the first configuration: the input and output lists of the audio
// library's device list and the choice of the caller's input (the virtual cable), the user's
// microphone and the loudspeaker by keywords in their names. Runs on a background thread; the log
// lines and pauses go through the reporter.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audio/devices/portaudio_streams.h"
#include "installer/run/run_reporter.h"

namespace talmirone::installer {

using DeviceList = std::vector<std::pair<int, std::string>>;  // (device index, name) in list order

inline constexpr std::string_view kCallerKeywords[] = {"CABLE", "Virtual", "VB-Audio", "VB Cable"};
inline constexpr std::string_view kUserKeywords[] = {"Mikrofon", "Microphone", "Mic"};
inline constexpr std::string_view kOutputKeywords[] = {"Lautsprecher", "Speaker", "Headphone", "Kopfhörer"};

// The detection's results, kept by the front end between runs.
struct DeviceChoice {
    DeviceList audio_devices;  // the inputs of the last detection
    // The whole device list the choice was made from: the name each chosen number meant is
    // remembered from it when the first config.json is written.
    std::vector<audio::DeviceInfo> listed;
    std::optional<int> caller_device_id;
    std::optional<int> user_device_id;
    std::optional<int> output_device_id;
};

// The first device, in list order, whose lower-cased name contains one of the lower-cased keywords
// (tried in their order for each device): the device order decides before the keyword order, and
// a keyword also matches inside a longer word ("Mic" in "Dynamic").
std::optional<int> find_device(const DeviceList& devices, const std::string_view* keywords,
                               std::size_t count);
template <std::size_t N>
std::optional<int> find_device(const DeviceList& devices, const std::string_view (&keywords)[N]) {
    return find_device(devices, keywords, N);
}

// The audio library's device list read afresh (so a cable installed meanwhile shows). Throws
// audio::AudioError.
std::vector<audio::DeviceInfo> current_device_list();

// Whether the list holds the virtual cable (an input whose name names it).
bool has_virtual_cable(const std::vector<audio::DeviceInfo>& devices);

// Lists the devices (list_devices may throw), logs them per list and chooses the three devices,
// updating choice as it goes: after a failure, logged as "❌ Fehler bei Audio-Erkennung", the
// choices made so far stay and the rest keep their earlier values. Never throws.
void detect_audio_devices(const std::function<std::vector<audio::DeviceInfo>()>& list_devices,
                          DeviceChoice& choice, const RunReporter& reporter);

}  // namespace talmirone::installer

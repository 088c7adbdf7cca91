#pragma once
// Devices are known by name as well as by number. The configuration stores device numbers
// (caller_device, user_device, output_device), and numbers shift when devices come or go: without
// its cable, the microphone may take the cable's number. So the name each number meant when it was
// chosen is kept in a small file of our own beside config.json ("device_names.json"), and every
// call start checks the number against it:
//   - the number still names the remembered device: it is used;
//   - it names another device and the remembered one is listed under another number: that number is
//     used (and logged);
//   - the remembered device is listed nowhere: nothing is opened, the side reports why.
// A number without a remembered name (or with one remembered for another number) was just chosen:
// its current name is remembered. Qt-free; any thread, one DeviceNames per file.
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/portaudio_streams.h"
#include "core/config.h"

namespace talmirone {

struct RememberedDevice {
    int index = -1;
    std::string name;
};

class DeviceNames {
public:
    // The file beside config.json in the user-data folder.
    static std::filesystem::path file_in(const std::filesystem::path& user_data_dir);

    // Reads the file; a missing or unreadable file counts as empty (it is rewritten at the next
    // choice; an unreadable one is kept aside as "<name>.damaged").
    explicit DeviceNames(std::filesystem::path file);

    std::optional<RememberedDevice> get(const std::string& key) const;
    // Remembers and writes the file at once (replacing it in one step). Write failures are logged.
    void remember(const std::string& key, const RememberedDevice& device);

private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, RememberedDevice> entries_;  // guarded by mutex_
};

enum class DeviceKind { input, output };

// The outcome of checking one configured number.
struct DeviceChoice {
    // Whether the side may open a device at all; when false nothing is opened.
    bool usable = true;
    // The device to open (absent: the system's default, only when none is configured).
    std::optional<int> index;
    // With !usable: why, in the window's words ("Gerät Nr. 7 ist nicht vorhanden").
    std::string problem;
};

// Checks `configured` (the value of config key `key`) against `devices` and the remembered names.
DeviceChoice choose_device(const std::string& key, std::optional<int> configured, DeviceKind kind,
                           const std::vector<audio::DeviceInfo>& devices, DeviceNames& names);

// Remembers, for each of the three configured numbers of `audio` that names a listed device, that
// device's name: where no name is remembered for that number yet (after the first start's automatic
// choice or the installer's), or always with `replace` (the user has just chosen in the settings).
// Numbers that name nothing listed are left alone; the next call start reports them.
void remember_configured_devices(const AudioConfig& audio, const std::vector<audio::DeviceInfo>& devices,
                                 DeviceNames& names, bool replace);

}  // namespace talmirone

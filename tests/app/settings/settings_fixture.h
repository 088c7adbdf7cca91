#pragma once
// Set-up shared by the settings tests: a configuration in a scratch folder whose device lists are
// fixed (or taken from PortAudio), and helpers to find the dialog's widgets.
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/settings/audio_tab.h"
#include "app/settings/settings_dialog.h"
#include "core/config.h"
#include "support/scratch_dir.h"

class QRadioButton;

namespace talmirone::test {

// The lists the fixed discovery offers: a microphone at 0, the cable at 1, a headset at 2; a
// speaker at 0 and headphones at 3.
std::vector<DeviceRecord> fixed_inputs();
std::vector<DeviceRecord> fixed_outputs();
DeviceDiscovery fixed_discovery(std::vector<DeviceRecord> inputs = fixed_inputs(),
                                std::vector<DeviceRecord> outputs = fixed_outputs());

struct SettingsEnv {
    explicit SettingsEnv(const std::string& name,
                         std::optional<DeviceDiscovery> discovery = fixed_discovery());
    ScratchDir dir;
    std::unique_ptr<Config> config;
    // A fresh Config read from the file (the next program start).
    std::unique_ptr<Config> reread() const;
    std::string file_text() const;
};

// Processes events (deferred deletes included) until `done` holds or the limit passes.
bool settle_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

// The radio button of `radios` whose device number is `device`, or null.
QRadioButton* radio_for(const std::vector<QRadioButton*>& radios, int device);
// The device numbers of the checked radio buttons (at most one).
std::vector<int> checked_devices(const std::vector<QRadioButton*>& radios);

// Selects the model menu's entry of `model` (the entries' texts depend on what is on disk).
void choose_model(settings::AudioTab* tab, const char* model);

}  // namespace talmirone::test

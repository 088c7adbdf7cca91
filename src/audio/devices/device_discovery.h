#pragma once
// Device discovery for the configuration: the first-start choice of the caller device (the virtual
// cable) and the input and output lists offered in the settings, on the PortAudio device list.
// The filters work on a plain device list so that any list can be judged; the DeviceDiscovery
// hook reads the live list. Any thread.
#include <optional>
#include <vector>

#include "audio/devices/portaudio_streams.h"
#include "core/config.h"
#include "core/device_record.h"

namespace talmirone::audio {

// First device in index order with at least one input channel whose lower-cased name contains
// "cable", "virtual" or "vb-audio" (every host API counts).
std::optional<int> find_virtual_cable(const std::vector<DeviceInfo>& devices);

// The lists of the settings dialog: inputs (or outputs) with a sample rate above 0, without the
// excluded name parts, of host API 0 only, each name once; records carry the channel count.
std::vector<DeviceRecord> filter_input_devices(const std::vector<DeviceInfo>& devices);
std::vector<DeviceRecord> filter_output_devices(const std::vector<DeviceInfo>& devices);

// Sets caller_device (the cable or absent), makes user_device and output_device absent and prints
// the messages of the choice on standard output.
void auto_select_devices(AudioConfig& audio, const std::vector<DeviceInfo>& devices);

// The configuration hook on the live PortAudio list; failures of the library are thrown.
DeviceDiscovery portaudio_device_discovery();
// Installs portaudio_device_discovery() as the process-wide hook (call before config()).
void install_portaudio_device_discovery();

}  // namespace talmirone::audio

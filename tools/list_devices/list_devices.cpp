// Talmirone_Devices: lists the audio devices as the program sees them (index, name, input and
// output channels) and marks the system's default input and output, so that the device numbers in
// the settings can be checked. The main window's error boxes name this tool.
#include <cstdio>
#include <exception>

#include "audio/devices/portaudio_streams.h"

int main() {
    try {
        using namespace talmirone::audio;
        ensure_initialized();
        const auto in = default_input_device();
        const auto out = default_output_device();
        std::printf("%5s  %-60s %5s %5s\n", "Index", "Name", "Ein", "Aus");
        for (const DeviceInfo& d : list_devices()) {
            std::printf("%5d  %-60s %5d %5d%s%s\n", d.index, d.name.c_str(), d.max_input_channels,
                        d.max_output_channels, in && *in == d.index ? "  [Standard-Eingang]" : "",
                        out && *out == d.index ? "  [Standard-Ausgang]" : "");
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Audio-Geräte konnten nicht gelesen werden: %s\n", e.what());
        return 1;
    }
}

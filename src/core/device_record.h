#pragma once
// One audio device as offered for choice: the audio library's device index (the number stored in
// caller_device, user_device and output_device), its name unchanged, and its maximum number of
// input channels (input list) or output channels (output list). Plain value type.
#include <string>

namespace talmirone {

struct DeviceRecord {
    int index = 0;
    std::string name;
    int channels = 0;

    bool operator==(const DeviceRecord&) const = default;
};

}  // namespace talmirone

// The two kinds of failure that building or starting the transcription service reports to its
// caller. The main window tells them apart: an InvalidConfigError is shown as a configuration
// problem ("Konfigurationsfehler"), every other std::exception as a general error. Catch
// InvalidConfigError first; ServiceError (model, voice-activity model, audio library) and any
// other std::exception are the general kind.
#pragma once

#include <stdexcept>

namespace talmirone {

// A value of the configuration that the service cannot work with (an unknown model name, a sample
// rate, beam bounds, pause or VAD level that make no sense). Devices are not tested here: a device
// that cannot be opened stops only its channel, on the channel's capture thread.
class InvalidConfigError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Everything else that keeps the service from being built: the Whisper model is missing from the
// cache or cannot be loaded, the voice-activity model fails, the audio library fails.
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace talmirone

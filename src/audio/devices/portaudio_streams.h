#pragma once
// PortAudio behind small RAII types: the device list, callback-driven mono float input streams and
// block-written mono float output streams. Every function may be called from any thread; a stream
// object itself is used by one owner at a time (see AudioChannel for the pass-through rule).
// PortAudio is initialised on first use and stays initialised for the life of the process.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace talmirone::audio {

// A failure of the audio library.
class AudioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The device specification itself is invalid (no such device index, no channels of the wanted kind).
class InvalidDeviceError : public AudioError {
public:
    using AudioError::AudioError;
};

// One entry of the audio library's device list, across all host APIs.
struct DeviceInfo {
    int index = -1;
    std::string name;
    int host_api = -1;
    int max_input_channels = 0;
    int max_output_channels = 0;
    double default_sample_rate = 0.0;
};

// Initialises PortAudio once per process (idempotent, thread-safe). Throws AudioError.
void ensure_initialized();
// Re-reads the device list (PortAudio reads it once at initialisation): terminates and initialises the
// library again. Only call while no stream is open.
void refresh_devices();

std::vector<DeviceInfo> list_devices();
// The system's default input / output device index, or nullopt when there is none.
std::optional<int> default_input_device();
std::optional<int> default_output_device();

// Called on the audio library's thread with the first channel of one captured block.
using InputCallback = std::function<void(std::span<const float> block)>;

class InputStream {
public:
    // Opens a mono float32 stream on `device` (nullopt: the default input). Throws InvalidDeviceError
    // for an impossible device, AudioError for other failures.
    static std::unique_ptr<InputStream> open(std::optional<int> device, int sample_rate, int block_frames,
                                             InputCallback callback);
    ~InputStream();  // stops and closes, never throws
    void start();
    void stop_and_close();  // idempotent, never throws
    // Callbacks for which the audio library reported that input was lost before it (input overflow).
    long input_overflows() const;

private:
    InputStream() = default;
    struct State;
    std::unique_ptr<State> state_;
};

class OutputStream {
public:
    static std::unique_ptr<OutputStream> open(std::optional<int> device, int sample_rate, int block_frames);
    ~OutputStream();
    void start();
    // Writes one mono block; waits until the stream takes it. Throws AudioError (an underflow is no
    // failure).
    void write(std::span<const float> block);
    // Frames the stream takes now without waiting. Throws AudioError.
    long writable_frames() const;
    void stop_and_close();  // idempotent, never throws

private:
    OutputStream() = default;
    void* stream_ = nullptr;
};

}  // namespace talmirone::audio

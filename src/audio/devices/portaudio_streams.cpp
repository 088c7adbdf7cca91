#include "audio/devices/portaudio_streams.h"

#include <portaudio.h>

#include <atomic>
#include <mutex>

namespace talmirone::audio {
namespace {

// PortAudio's calls that set up or tear down (initialise, terminate, open, start, stop, close) must not
// run at once on several threads: its ALSA host keeps error state in globals, and a failing open on one
// capture thread while another thread opens its stream ends in an assertion inside the library. The
// two channels open their streams on their own threads, so every such call takes this lock. The audio
// callbacks and the block writes of the pass-through never take it.
std::recursive_mutex g_portaudio_mutex;
bool g_initialized = false;

[[noreturn]] void throw_pa(PaError err, const std::string& what) {
    const std::string text = what + ": " + Pa_GetErrorText(err);
    // Device specifications that cannot work, as opposed to a device that fails to open or run.
    if (err == paInvalidDevice || err == paInvalidChannelCount) throw InvalidDeviceError(text);
    throw AudioError(text);
}

void check(PaError err, const std::string& what) {
    if (err < 0) throw_pa(err, what);
}

// Resolves a device index to stream parameters; throws InvalidDeviceError for an impossible one.
PaStreamParameters parameters_for(std::optional<int> device, bool input) {
    ensure_initialized();
    PaStreamParameters p{};
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) throw_pa(count, "Geräteliste nicht lesbar");
    PaDeviceIndex index =
        device ? *device : (input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice());
    if (index == paNoDevice)
        throw InvalidDeviceError(input ? "No default input device" : "No default output device");
    if (index < 0 || index >= count)
        throw InvalidDeviceError("Invalid device index " + std::to_string(index) + " (" +
                                 std::to_string(count) + " devices)");
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info) throw InvalidDeviceError("Invalid device index " + std::to_string(index));
    if ((input ? info->maxInputChannels : info->maxOutputChannels) < 1)
        throw InvalidDeviceError("Invalid number of channels: device " + std::to_string(index) + " has no " +
                                 (input ? "input" : "output") + " channels");
    p.device = index;
    p.channelCount = 1;
    p.sampleFormat = paFloat32;
    p.suggestedLatency = input ? info->defaultLowInputLatency : info->defaultLowOutputLatency;
    return p;
}

}  // namespace

static void initialize_locked() {
    if (g_initialized) return;
    check(Pa_Initialize(), "PortAudio not initialised");
    g_initialized = true;
}

void ensure_initialized() {
    std::lock_guard lock(g_portaudio_mutex);
    initialize_locked();
}

void refresh_devices() {
    std::lock_guard lock(g_portaudio_mutex);
    if (g_initialized) {
        Pa_Terminate();
        g_initialized = false;
    }
    check(Pa_Initialize(), "PortAudio not initialised");
    g_initialized = true;
}

std::vector<DeviceInfo> list_devices() {
    std::lock_guard lock(g_portaudio_mutex);  // the list stays valid while it is read
    initialize_locked();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    if (count < 0) throw_pa(count, "Error querying device list");
    std::vector<DeviceInfo> out;
    out.reserve(static_cast<std::size_t>(count));
    for (PaDeviceIndex i = 0; i < count; ++i) {
        const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
        DeviceInfo d;
        d.index = i;
        if (info) {
            d.name = info->name ? info->name : "";
            d.host_api = info->hostApi;
            d.max_input_channels = info->maxInputChannels;
            d.max_output_channels = info->maxOutputChannels;
            d.default_sample_rate = info->defaultSampleRate;
        }
        out.push_back(std::move(d));
    }
    return out;
}

std::optional<int> default_input_device() {
    std::lock_guard lock(g_portaudio_mutex);
    initialize_locked();
    const PaDeviceIndex i = Pa_GetDefaultInputDevice();
    return i == paNoDevice ? std::nullopt : std::optional<int>(i);
}

std::optional<int> default_output_device() {
    std::lock_guard lock(g_portaudio_mutex);
    initialize_locked();
    const PaDeviceIndex i = Pa_GetDefaultOutputDevice();
    return i == paNoDevice ? std::nullopt : std::optional<int>(i);
}

// --- InputStream ---------------------------------------------------------------------------------

struct InputStream::State {
    PaStream* stream = nullptr;
    InputCallback callback;
    std::mutex close_mutex;
    std::atomic<long> overflows{0};

    static int on_audio(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags flags, void* user) {
        auto* self = static_cast<State*>(user);
        if (flags & paInputOverflow) self->overflows.fetch_add(1, std::memory_order_relaxed);
        if (input && frames > 0) {
            try {
                self->callback(std::span<const float>(static_cast<const float*>(input), frames));
            } catch (...) {
                // A failure belongs to one block; the stream goes on.
            }
        }
        return paContinue;
    }
};

std::unique_ptr<InputStream> InputStream::open(std::optional<int> device, int sample_rate, int block_frames,
                                               InputCallback callback) {
    std::lock_guard api(g_portaudio_mutex);
    PaStreamParameters p = parameters_for(device, true);
    std::unique_ptr<InputStream> s(new InputStream());
    s->state_ = std::make_unique<State>();
    s->state_->callback = std::move(callback);
    check(
        Pa_OpenStream(&s->state_->stream, &p, nullptr, sample_rate, static_cast<unsigned long>(block_frames),
                      paNoFlag, &State::on_audio, s->state_.get()),
        "Error opening input stream");
    return s;
}

InputStream::~InputStream() { stop_and_close(); }

long InputStream::input_overflows() const { return state_ ? state_->overflows.load() : 0; }

void InputStream::start() {
    std::lock_guard api(g_portaudio_mutex);
    check(Pa_StartStream(state_->stream), "Error starting input stream");
}

void InputStream::stop_and_close() {
    if (!state_) return;
    std::lock_guard lock(state_->close_mutex);
    if (!state_->stream) return;
    std::lock_guard api(g_portaudio_mutex);
    Pa_StopStream(state_->stream);
    Pa_CloseStream(state_->stream);
    state_->stream = nullptr;
}

// --- OutputStream --------------------------------------------------------------------------------

std::unique_ptr<OutputStream> OutputStream::open(std::optional<int> device, int sample_rate,
                                                 int block_frames) {
    std::lock_guard api(g_portaudio_mutex);
    PaStreamParameters p = parameters_for(device, false);
    std::unique_ptr<OutputStream> s(new OutputStream());
    PaStream* stream = nullptr;
    check(Pa_OpenStream(&stream, nullptr, &p, sample_rate, static_cast<unsigned long>(block_frames), paNoFlag,
                        nullptr, nullptr),
          "Error opening output stream");
    s->stream_ = stream;
    return s;
}

OutputStream::~OutputStream() { stop_and_close(); }

void OutputStream::start() {
    std::lock_guard api(g_portaudio_mutex);
    check(Pa_StartStream(static_cast<PaStream*>(stream_)), "Error starting output stream");
}

void OutputStream::write(std::span<const float> block) {
    if (!stream_) throw AudioError("Output stream is closed");
    const PaError err = Pa_WriteStream(static_cast<PaStream*>(stream_), block.data(),
                                       static_cast<unsigned long>(block.size()));
    if (err < 0 && err != paOutputUnderflowed) throw_pa(err, "Error writing output stream");
}

long OutputStream::writable_frames() const {
    if (!stream_) throw AudioError("Output stream is closed");
    const long n = Pa_GetStreamWriteAvailable(static_cast<PaStream*>(stream_));
    if (n < 0) throw_pa(static_cast<PaError>(n), "Error querying output stream");
    return n;
}

void OutputStream::stop_and_close() {
    if (!stream_) return;
    auto* s = static_cast<PaStream*>(stream_);
    stream_ = nullptr;
    std::lock_guard api(g_portaudio_mutex);
    Pa_StopStream(s);
    Pa_CloseStream(s);
}

}  // namespace talmirone::audio

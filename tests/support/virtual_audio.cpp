#include "support/virtual_audio.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace talmirone::test {
namespace fs = std::filesystem;
namespace {

struct DeviceSpec {
    const char* name;
    const char* file;  // raw file of the files back-end
    bool input;
    const char* pulse_device;
};

const DeviceSpec kDevices[] = {
    {kCableOutputName, "cable_output.raw", true, "cable.monitor"},
    {kCableInputName, "cable_input.raw", false, "cable"},
    {kMicrophoneName, "microphone.raw", true, "mic.monitor"},
    {kSpeakerName, "speaker.raw", false, "speaker"},
};

const DeviceSpec& spec_for(const std::string& device) {
    for (const auto& d : kDevices)
        if (device == d.name) return d;
    throw std::runtime_error("No virtual device named " + device);
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One PCM per device; `asym` keeps each device to its one direction, so PortAudio reports input
// channels only for inputs and output channels only for outputs.
std::string file_pcm(const DeviceSpec& d, const fs::path& dir, int rate, int n) {
    const std::string inner = "talmirone_dev" + std::to_string(n);
    std::ostringstream o;
    o << "pcm.\"" << d.name << "\" {\n    type asym\n    " << (d.input ? "capture" : "playback") << ".pcm {\n"
      << "        type plug\n        slave { pcm \"" << inner << "\" format S16_LE rate " << rate
      << " channels 1 }\n    }\n}\n";
    o << "pcm." << inner << " {\n    type file\n    slave.pcm \"null\"\n    format \"raw\"\n";
    if (d.input)
        o << "    file \"/dev/null\"\n    infile \"" << (dir / d.file).string() << "\"\n";
    else
        o << "    file \"" << (dir / d.file).string() << "\"\n";
    o << "}\n";
    return o.str();
}

std::string pulse_pcm(const DeviceSpec& d) {
    std::ostringstream o;
    o << "pcm.\"" << d.name << "\" {\n    type asym\n    " << (d.input ? "capture" : "playback") << ".pcm {\n"
      << "        type pulse\n        device \"" << d.pulse_device << "\"\n    }\n}\n";
    return o.str();
}

}  // namespace

VirtualAudio::VirtualAudio(const fs::path& dir, Backend backend, int sample_rate)
    : dir_(fs::absolute(dir)), config_(dir_ / "asound.conf"), backend_(backend), sample_rate_(sample_rate) {
    fs::create_directories(dir_);
    if (backend == Backend::files)
        for (const auto& d : kDevices)
            if (d.input) write_input(d.name, {}, 0.0);
    write_config();
    if (const char* old = std::getenv("ALSA_CONFIG_PATH")) {
        had_alsa_config_ = true;
        old_alsa_config_ = old;
    }
    const std::string path = "/usr/share/alsa/alsa.conf:" + config_.string();
    ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    if (backend == Backend::pulse) start_pulse();
}

void VirtualAudio::write_config() {
    std::ostringstream conf;
    int n = 0;
    for (const auto& d : kDevices) {
        const bool removed = std::find(removed_.begin(), removed_.end(), d.name) != removed_.end();
        if (backend_ == Backend::files) {
            const std::string pcm = file_pcm(d, dir_, sample_rate_, n++);
            if (!removed) conf << pcm;
        } else if (!removed) {
            conf << pulse_pcm(d);
        }
    }
    std::ofstream(config_) << conf.str();
}

void VirtualAudio::remove_devices(const std::vector<std::string>& names) {
    for (const auto& name : names) spec_for(name);
    removed_ = names;
    write_config();
}

void VirtualAudio::restore_devices() {
    removed_.clear();
    write_config();
}

void VirtualAudio::suspend(const std::string& device, bool suspended) const {
    std::string sink = spec_for(device).pulse_device;
    if (auto dot = sink.find('.'); dot != std::string::npos)
        sink.resize(dot);  // "mic.monitor": its sink "mic"
    const std::string cmd =
        "pactl suspend-sink " + quote(sink) + (suspended ? " 1" : " 0") + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("pactl failed: " + cmd);
}

VirtualAudio::~VirtualAudio() {
    stop_pulse();
    if (had_alsa_config_)
        ::setenv("ALSA_CONFIG_PATH", old_alsa_config_.c_str(), 1);
    else
        ::unsetenv("ALSA_CONFIG_PATH");
}

fs::path VirtualAudio::raw_file(const std::string& device) const { return dir_ / spec_for(device).file; }

void VirtualAudio::write_input(const std::string& device, std::span<const float> samples,
                               double silence_seconds) {
    std::string bytes = to_s16le(samples);
    bytes.append(static_cast<std::size_t>(silence_seconds * sample_rate_) * 2, '\0');
    std::ofstream(raw_file(device), std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<float> VirtualAudio::read_output(const std::string& device) const {
    std::ifstream in(raw_file(device), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return from_s16le(ss.str());
}

void VirtualAudio::start_pulse() {
    // A short private runtime folder: the server's socket path must stay below ~100 characters.
    char tmpl[] = "/tmp/talmirone-pa.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    runtime_dir_ = tmpl;
    ::setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
    ::setenv("PULSE_RUNTIME_PATH", (runtime_dir_ / "pulse").c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    // The authentication cookie too: by default server and clients make ~/.config/pulse/cookie when
    // it is missing, and two daemons started at once (two test runs on one machine) could each
    // write their own there.
    const fs::path cookie = runtime_dir_ / "cookie";
    ::setenv("PULSE_COOKIE", cookie.c_str(), 1);
    std::string cmd = "pulseaudio --daemonize=yes --exit-idle-time=-1 -n --log-target=file:" +
                      quote((runtime_dir_ / "pa.log").string()) +
                      " --load=" + quote("module-native-protocol-unix auth-cookie=" + cookie.string());
    for (const char* sink : {"cable", "mic", "speaker"})
        cmd += " --load=" + quote(std::string("module-null-sink sink_name=") + sink +
                                  " rate=" + std::to_string(sample_rate_));
    cmd += " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        std::error_code ec;
        fs::remove_all(runtime_dir_, ec);
        throw std::runtime_error("pulseaudio did not start: " + cmd);
    }
    pulse_started_ = true;
    for (int i = 0; i < 100; ++i) {
        if (std::system("pactl list short sinks 2>/dev/null | grep -q cable") == 0) {
            watch_pulse();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop_pulse();
    throw std::runtime_error("pulseaudio null sink did not appear");
}

// A test process that dies without its destructors (crash, time-out, exit()) must not leave the
// daemon behind: a small watcher ends it once this process is gone. A normal stop removes the
// runtime folder first, which ends the watcher without touching anything.
void VirtualAudio::watch_pulse() const {
    pid_t pid = 0;
    std::ifstream(runtime_dir_ / "pulse" / "pid") >> pid;
    if (pid <= 0) return;
    const std::string dir = runtime_dir_.string();
    const std::string script = "while kill -0 " + std::to_string(::getpid()) + " 2>/dev/null && [ -d " + dir +
                               " ]; do sleep 0.5; done; if [ -d " + dir + " ]; then kill " +
                               std::to_string(pid) + " 2>/dev/null; rm -rf " + dir + "; fi";
    // Its own session: a time-out that signals the test's whole process group must not end it too.
    const std::string cmd = "setsid sh -c " + quote(script) + " >/dev/null 2>&1 </dev/null &";
    std::system(cmd.c_str());
}

void VirtualAudio::stop_pulse() {
    if (!pulse_started_) return;
    pulse_started_ = false;
    // The daemon of this object, by the process id it wrote into its own runtime folder.
    pid_t pid = 0;
    std::ifstream(runtime_dir_ / "pulse" / "pid") >> pid;
    if (pid > 0 && ::kill(pid, SIGTERM) == 0) {
        for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ec;
    fs::remove_all(runtime_dir_, ec);
}

void VirtualAudio::play_into_cable(const fs::path& wav) const {
    const std::string cmd = "aplay -q -D " + quote(kCableInputName) + " " + quote(wav.string()) + " 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("aplay failed: " + cmd);
}

void VirtualAudio::play_into_microphone(const fs::path& wav) const {
    const std::string cmd = "paplay --device=mic " + quote(wav.string()) + " 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("paplay failed: " + cmd);
}

std::string to_s16le(std::span<const float> samples) {
    std::string out(samples.size() * 2, '\0');
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float v = std::clamp(samples[i], -1.0f, 1.0f);
        const auto s = static_cast<int16_t>(std::lrint(v * 32767.0f));
        out[2 * i] = static_cast<char>(s & 0xff);
        out[2 * i + 1] = static_cast<char>((s >> 8) & 0xff);
    }
    return out;
}

std::vector<float> from_s16le(const std::string& bytes) {
    std::vector<float> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto lo = static_cast<unsigned char>(bytes[2 * i]);
        const auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
        out[i] = static_cast<float>(static_cast<int16_t>(lo | (hi << 8))) / 32768.0f;
    }
    return out;
}

bool synthesize_speech(const std::string& text, const std::string& voice, const fs::path& wav,
                       int sample_rate) {
    const fs::path raw = wav.string() + ".espeak.wav";
    const std::string speak = "espeak-ng -v " + quote(voice) + " -w " + quote(raw.string()) + " " +
                              quote(text) + " >/dev/null 2>&1";
    if (std::system(speak.c_str()) != 0) return false;
    const std::string convert = "sox " + quote(raw.string()) + " -r " + std::to_string(sample_rate) +
                                " -c 1 -b 16 " + quote(wav.string()) + " >/dev/null 2>&1";
    const bool ok = std::system(convert.c_str()) == 0;
    std::error_code ec;
    fs::remove(raw, ec);
    return ok;
}

}  // namespace talmirone::test

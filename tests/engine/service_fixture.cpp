#include "service_fixture.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "audio/wav_file.h"
#include "engine/text_words.h"
#include "support/virtual_audio.h"
#include "vad/silero_vad.h"

namespace talmirone::test {

namespace fs = std::filesystem;

fs::path test_hub_root() {
    const std::string home = env_or("HOME", "/root");
    return env_or("TALMIRONE_TEST_HUB", home + "/.cache/talmirone-test-assets/hub");
}

void use_test_hub() { ::setenv("HF_HUB_CACHE", test_hub_root().c_str(), 1); }

void seed_silero(const fs::path& temp_dir) {
    const fs::path shared = env_or("TALMIRONE_SHARED_DIR", "/work/shared");
    const fs::path target = SileroVAD::model_path(temp_dir / "torch_hub");
    fs::create_directories(target.parent_path());
    fs::copy_file(shared / "models" / "silero_vad.jit", target, fs::copy_options::overwrite_existing);
}

ServiceEnv::ServiceEnv(const std::string& name) : dir(name) {
    use_test_hub();
    // An empty discovery: the first start chooses no devices.
    config = std::make_unique<Config>(dir.path(), DeviceDiscovery{});
    config->audio.whisper_model = std::string("base");
    seed_silero(config->audio.temp_dir.get());
}

LogRecorder::LogRecorder() {
    engine_log::set_observer([this](engine_log::Level level, const std::string& line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(level, line);
    });
}

LogRecorder::~LogRecorder() { engine_log::set_observer({}); }

std::vector<std::pair<engine_log::Level, std::string>> LogRecorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogRecorder::contains(const std::string& fragment) const { return count(fragment) > 0; }

std::size_t LogRecorder::count(const std::string& fragment) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& [level, line] : lines_) n += line.find(fragment) != std::string::npos;
    return n;
}

std::string LogRecorder::dump() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [level, line] : lines_) out += "\n    " + line;
    return out;
}

void LogRecorder::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

void Deliveries::add(const std::string& channel, const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        items_.emplace_back(channel, text);
    }
    changed_.notify_all();
}

std::vector<std::pair<std::string, std::string>> Deliveries::all() const {
    std::lock_guard lock(mutex_);
    return items_;
}

bool Deliveries::wait_for(std::size_t n, double seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return items_.size() >= n; });
}

void speech_wav(const std::string& text, const fs::path& wav, const std::string& voice) {
    if (!synthesize_speech(text, voice, wav, 16000)) throw std::runtime_error("speech synthesis failed: " + text);
}

std::vector<float> speech_samples(const std::string& text, const fs::path& dir, const std::string& voice) {
    static std::atomic<int> counter{0};
    const fs::path wav = dir / ("speech-" + std::to_string(counter++) + ".wav");
    speech_wav(text, wav, voice);
    auto data = audio::read_wav(wav);
    fs::remove(wav);
    return std::move(data.samples);
}

std::string normalized(const std::string& text) {
    std::string out;
    for (char c : utf8_lower(text)) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || u >= 0x80 || c == ' ') out += c;
    }
    return out;
}

}  // namespace talmirone::test

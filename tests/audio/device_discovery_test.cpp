// Device discovery: the first-start choice and the two lists, on tables of device lists and on the
// virtual devices that PortAudio reads from the test's ALSA configuration.
#include "audio/devices/device_discovery.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"
#include "support/virtual_audio.h"

namespace talmirone::audio {
namespace {

DeviceInfo dev(int index, std::string name, int in, int out, int host_api = 0, double rate = 44100.0) {
    return DeviceInfo{index, std::move(name), host_api, in, out, rate};
}

std::vector<int> indices(const std::vector<DeviceRecord>& records) {
    std::vector<int> out;
    for (const auto& r : records) out.push_back(r.index);
    return out;
}

TEST(DeviceDiscoveryTest, FindsTheFirstInputNamedLikeAVirtualCable) {
    struct Case {
        const char* label;
        std::vector<DeviceInfo> devices;
        std::optional<int> expected;
    } cases[] = {
        {"mic then cable",
         {dev(0, "Mapper", 2, 0), dev(1, "Mikrofon (Realtek)", 2, 0),
          dev(2, "CABLE Output (VB-Audio Virtual Cable)", 8, 0)},
         2},
        {"virtual before cable, any case",
         {dev(0, "Mic", 1, 0), dev(1, "My VIRTUAL mic", 1, 0), dev(2, "CABLE Output", 2, 0)},
         1},
        {"vb-audio on another host api", {dev(0, "Mic", 1, 0), dev(1, "VB-Audio Point", 2, 0, 3)}, 1},
        {"output-only cable never",
         {dev(0, "CABLE Input (VB-Audio Virtual Cable)", 0, 8), dev(1, "Mic", 1, 0)},
         std::nullopt},
        {"none", {dev(0, "Mic", 1, 0), dev(1, "Speakers", 0, 2)}, std::nullopt},
        {"empty list", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_virtual_cable(c.devices), c.expected) << c.label;
}

TEST(DeviceDiscoveryTest, ListsFilterChannelsRateNamesHostApiAndDuplicates) {
    const std::vector<DeviceInfo> devices = {
        dev(0, "Microsoft Sound Mapper - Input", 2, 0),
        dev(1, "Mikrofon (USB)", 1, 0),
        dev(2, "Stereo Mix (Realtek)", 2, 2),
        dev(3, "STEREO MIX copy", 2, 0),
        dev(4, "Mikrofon (USB)", 2, 0),        // same name again
        dev(5, "mikrofon (usb)", 2, 0),        // other letter case: a name of its own
        dev(6, "Mikrofon (WASAPI)", 2, 0, 1),  // host API 1
        dev(7, "No rate", 2, 2, 0, 0.0),
        dev(8, "Lautsprecher", 0, 2),
        dev(9, "Primary Sound Driver", 0, 2),
        dev(10, "What U Hear", 2, 0),
        dev(11, "Loopback", 2, 2),
        dev(12, "microsoft sound thing", 0, 2),
        dev(13, "Kopfhörer", 0, 2, -1),  // missing host API
    };
    EXPECT_EQ(indices(filter_input_devices(devices)), (std::vector<int>{1, 5}));
    EXPECT_EQ(indices(filter_output_devices(devices)), (std::vector<int>{2, 8}));
    EXPECT_EQ(filter_input_devices(devices)[0], (DeviceRecord{1, "Mikrofon (USB)", 1}));
    EXPECT_EQ(filter_output_devices(devices)[0], (DeviceRecord{2, "Stereo Mix (Realtek)", 2}));
}

TEST(DeviceDiscoveryTest, WithoutCableWarnsAndLeavesAllAbsent) {
    AudioConfig audio;
    audio.caller_device = 4;
    audio.user_device = 2;
    testing::internal::CaptureStdout();
    auto_select_devices(audio, {dev(0, "Mic", 1, 0)});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "⚠️ WARNUNG: Kein Virtual Cable gefunden! Bitte Virtual Cable installieren.\n"
              "   Die Telefon-Transkription funktioniert ohne Virtual Cable NICHT!\n"
              "✓ Mikrofon: Systemstandard\n"
              "✓ Lautsprecher: Systemstandard\n");
    EXPECT_FALSE(audio.caller_device.get());
    EXPECT_FALSE(audio.user_device.get());
    EXPECT_FALSE(audio.output_device.get());
}

// The first start against the virtual devices picks the cable's output side as the caller device.
TEST(DeviceDiscoveryTest, FirstStartOnVirtualDevicesPicksTheCable) {
    test::ScratchDir dir("discovery_first_start");
    test::VirtualAudio devices(dir / "alsa");
    refresh_devices();
    int cable = -1;
    for (const auto& d : list_devices())
        if (d.name == test::kCableOutputName) cable = d.index;
    ASSERT_GE(cable, 0);

    testing::internal::CaptureStdout();
    Config config(dir / "base", portaudio_device_discovery());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(config.audio.caller_device.get(), std::optional<int>(cable));
    EXPECT_FALSE(config.audio.user_device.get());
    EXPECT_FALSE(config.audio.output_device.get());
    EXPECT_NE(
        out.find("✓ Virtual Cable gefunden und als Anrufer-Gerät gesetzt: Index " + std::to_string(cable) +
                 "\n✓ Mikrofon: Systemstandard\n✓ Lautsprecher: Systemstandard\n"),
        std::string::npos)
        << out;

    const auto inputs = config.get_available_devices();
    const auto outputs = config.get_available_output_devices();
    auto has = [](const std::vector<DeviceRecord>& list, const char* name) {
        for (const auto& r : list)
            if (r.name == name) return r.channels >= 1;
        return false;
    };
    EXPECT_TRUE(has(inputs, test::kCableOutputName));
    EXPECT_TRUE(has(inputs, test::kMicrophoneName));
    EXPECT_FALSE(has(inputs, test::kSpeakerName));
    EXPECT_TRUE(has(outputs, test::kSpeakerName));
    EXPECT_TRUE(has(outputs, test::kCableInputName));
    EXPECT_FALSE(has(outputs, test::kCableOutputName));
}

}  // namespace
}  // namespace talmirone::audio

// Device matching and the detection's log lines.
#include <gtest/gtest.h>

#include <stdexcept>

#include "install_tree.h"
#include "installer/run/audio_detection.h"

namespace inst = talmirone::installer;
using talmirone::audio::DeviceInfo;
using talmirone::test::RecordingReporter;

TEST(FindDevice, DeviceOrderBeforeKeywordOrderAndPlainSubstrings) {
    struct Case {
        const char* what;
        inst::DeviceList devices;
        std::optional<int> caller, user, output;
    };
    const Case cases[] = {
        {"cable listed twice: the lower index wins, whichever keyword it matched",
         {{0, "Virtual Mixer"},
          {3, "CABLE Output (VB-Audio Virtual Cable)"},
          {7, "CABLE Output (VB-Audio Virtual Cable)"}},
         0,
         std::nullopt,
         std::nullopt},
        {"'Mic' inside another word matches and comes first by device order",
         {{1, "Dynamic Line In"}, {2, "Mikrofon (USB)"}},
         std::nullopt,
         1,
         std::nullopt},
        {"case folds ASCII and umlaut capitals",
         {{4, "KOPFHÖRER (USB)"}, {5, "vb cable"}},
         5,
         std::nullopt,
         4},
        {"nothing matches", {{0, "Line In"}, {1, "HDMI"}}, std::nullopt, std::nullopt, std::nullopt},
        {"empty list", {}, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(inst::find_device(c.devices, inst::kCallerKeywords), c.caller) << c.what;
        EXPECT_EQ(inst::find_device(c.devices, inst::kUserKeywords), c.user) << c.what;
        EXPECT_EQ(inst::find_device(c.devices, inst::kOutputKeywords), c.output) << c.what;
    }
}

TEST(DetectAudioDevices, LogsBothListsAndTheChoice) {
    const std::vector<DeviceInfo> devices = {
        {0, "CABLE Output (VB-Audio Virtual Cable)", 0, 2, 0, 48000},
        {1, "Mikrofon (Realtek)", 0, 1, 0, 48000},
        {2, "Headset", 0, 1, 2, 48000},  // both lists
        {3, "Lautsprecher (Realtek)", 0, 0, 2, 48000},
    };
    RecordingReporter r;
    inst::DeviceChoice choice;
    inst::detect_audio_devices([&] { return devices; }, choice, r.reporter());
    EXPECT_EQ(r.lines, (std::vector<std::string>{
                           "🔍 Suche Audio-Geräte...\n",
                           "  📥 Input: [0] CABLE Output (VB-Audio Virtual Cable)",
                           "  📥 Input: [1] Mikrofon (Realtek)",
                           "  📥 Input: [2] Headset",
                           "  📤 Output: [2] Headset",
                           "  📤 Output: [3] Lautsprecher (Realtek)",
                           "\n✅ 3 Input-Geräte gefunden",
                           "✅ 2 Output-Geräte gefunden\n",
                           "🎯 Ordne Geräte automatisch zu...\n",
                           "  ✅ Anrufer: [0] CABLE Output (VB-Audio Virtual Cable)",
                           "  ✅ Nutzer: [1] Mikrofon (Realtek)",
                           "  ✅ Lautsprecher: [3] Lautsprecher (Realtek)",
                           "\n✅ Audio-Erkennung abgeschlossen!",
                       }));
    EXPECT_EQ(choice.caller_device_id, 0);
    EXPECT_EQ(choice.user_device_id, 1);
    EXPECT_EQ(choice.output_device_id, 3);
    EXPECT_EQ(choice.audio_devices.size(), 3u);
}

TEST(DetectAudioDevices, WithoutCableWarnsAndPointsToTheDownload) {
    RecordingReporter r;
    inst::DeviceChoice choice;
    choice.caller_device_id = 9;  // from an earlier detection: a new one decides afresh
    inst::detect_audio_devices(
        [] {
            return std::vector<DeviceInfo>{{0, "Line In", 0, 2, 0, 44100}};
        },
        choice, r.reporter());
    EXPECT_FALSE(choice.caller_device_id);
    ASSERT_GE(r.lines.size(), 4u);
    const std::vector<std::string> tail(r.lines.end() - 4, r.lines.end());
    EXPECT_EQ(tail,
              (std::vector<std::string>{
                  "\n✅ Audio-Erkennung abgeschlossen!",
                  "\n⚠️ WICHTIG: VB-Audio Virtual Cable wurde nicht gefunden!",
                  "   Bitte installieren Sie VB-Audio Virtual Cable:", "   → https://vb-audio.com/Cable/"}));
    EXPECT_TRUE(r.logged("  ⚠️ Anrufer: VB-Cable nicht gefunden - muss manuell konfiguriert werden"));
    EXPECT_TRUE(r.logged("  ⚠️ Nutzer: Mikrofon nicht gefunden - muss manuell konfiguriert werden"));
    EXPECT_TRUE(r.logged("  ⚠️ Lautsprecher: Nicht gefunden - muss manuell konfiguriert werden"));
}

TEST(DetectAudioDevices, FailureIsLoggedAndEarlierChoicesStay) {
    RecordingReporter r;
    inst::DeviceChoice choice;
    choice.caller_device_id = 4;
    choice.user_device_id = 5;
    inst::detect_audio_devices(
        []() -> std::vector<DeviceInfo> { throw std::runtime_error("PortAudio kaputt"); }, choice,
        r.reporter());
    EXPECT_EQ(r.lines.back(), "\n❌ Fehler bei Audio-Erkennung: PortAudio kaputt");
    EXPECT_EQ(choice.caller_device_id, 4);
    EXPECT_EQ(choice.user_device_id, 5);
}

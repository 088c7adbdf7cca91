// Devices known by name: the check of a configured number against the remembered name, the file
// beside config.json, and a damaged file kept aside.
#include "audio/devices/device_names.h"

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace talmirone {
namespace {

audio::DeviceInfo input(int index, const std::string& name) { return {index, name, 0, 2, 0, 48000.0}; }
audio::DeviceInfo output(int index, const std::string& name) { return {index, name, 0, 0, 2, 48000.0}; }

const std::string kCable = "CABLE Output (VB-Audio Virtual Cable)";

TEST(DeviceNamesTest, ConfiguredNumberIsCheckedAgainstTheRememberedName) {
    struct Case {
        const char* label;
        std::optional<RememberedDevice> remembered;
        std::optional<int> configured;
        std::vector<audio::DeviceInfo> devices;
        DeviceChoice expected;
        std::optional<RememberedDevice> remembered_after;
    } cases[] = {
        {"nothing configured: the default input",
         std::nullopt,
         std::nullopt,
         {input(0, "Mikrofon")},
         {true, std::nullopt, ""},
         std::nullopt},
        {"a new choice is remembered",
         std::nullopt,
         1,
         {input(0, "Mikrofon"), input(1, kCable)},
         {true, 1, ""},
         RememberedDevice{1, kCable}},
        {"same number, same name",
         RememberedDevice{1, kCable},
         1,
         {input(0, "Mikrofon"), input(1, kCable)},
         {true, 1, ""},
         RememberedDevice{1, kCable}},
        {"the remembered device moved",
         RememberedDevice{1, kCable},
         1,
         {input(0, "Mikrofon"), input(1, "Headset"), input(2, kCable)},
         {true, 2, ""},
         RememberedDevice{1, kCable}},
        {"the remembered device is gone, its number names the microphone",
         RememberedDevice{1, kCable},
         1,
         {input(0, "Lautsprecher"), input(1, "Mikrofon")},
         {false, std::nullopt, "Gerät '" + kCable + "' ist nicht mehr vorhanden"},
         RememberedDevice{1, kCable}},
        {"a number no list holds",
         std::nullopt,
         7,
         {input(0, "Mikrofon")},
         {false, std::nullopt, "Gerät Nr. 7 ist nicht vorhanden"},
         std::nullopt},
        {"an output-only device is no input",
         std::nullopt,
         1,
         {input(0, "Mikrofon"), output(1, "CABLE Input")},
         {false, std::nullopt, "Gerät Nr. 1 ist nicht vorhanden"},
         std::nullopt},
        {"the user chose another number",
         RememberedDevice{1, kCable},
         0,
         {input(0, "Mikrofon"), input(1, kCable)},
         {true, 0, ""},
         RememberedDevice{0, "Mikrofon"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::ScratchDir dir("device_names");
        DeviceNames names(DeviceNames::file_in(dir.path()));
        if (c.remembered) names.remember("caller_device", *c.remembered);
        const DeviceChoice got =
            choose_device("caller_device", c.configured, DeviceKind::input, c.devices, names);
        EXPECT_EQ(got.usable, c.expected.usable);
        EXPECT_EQ(got.index, c.expected.index);
        EXPECT_EQ(got.problem, c.expected.problem);
        const auto after = names.get("caller_device");
        ASSERT_EQ(after.has_value(), c.remembered_after.has_value());
        if (after) {
            EXPECT_EQ(after->index, c.remembered_after->index);
            EXPECT_EQ(after->name, c.remembered_after->name);
        }
    }
}

// The first start chose the cable as number 1; before the first call the cable goes and the
// microphone takes its number. Remembered at the choice, the number no longer passes for the cable.
TEST(DeviceNamesTest, NamesRememberedAtTheChoiceCatchAShiftBeforeTheFirstCall) {
    test::ScratchDir dir("device-names-choice");
    Config cfg(dir / "data", DeviceDiscovery{});
    cfg.audio.caller_device = 1;
    cfg.audio.user_device = 0;
    cfg.audio.output_device = 5;  // names nothing listed: left for the call start to report
    DeviceNames names(dir / "names.json");
    const std::vector<audio::DeviceInfo> at_start{input(0, "Mikrofon"), input(1, kCable),
                                                  output(2, "Lautsprecher")};
    remember_configured_devices(cfg.audio, at_start, names, false);
    EXPECT_EQ(names.get("caller_device")->name, kCable);
    EXPECT_EQ(names.get("user_device")->name, "Mikrofon");
    EXPECT_FALSE(names.get("output_device"));

    const std::vector<audio::DeviceInfo> cable_gone{input(0, "Headset"), input(1, "Mikrofon")};
    const DeviceChoice caller = choose_device("caller_device", 1, DeviceKind::input, cable_gone, names);
    EXPECT_FALSE(caller.usable);
    EXPECT_EQ(caller.problem, "Gerät '" + kCable + "' ist nicht mehr vorhanden");
    // A later start does not overwrite what was chosen; a save in the settings (replace) does.
    remember_configured_devices(cfg.audio, cable_gone, names, false);
    EXPECT_EQ(names.get("caller_device")->name, kCable);
    remember_configured_devices(cfg.audio, cable_gone, names, true);
    EXPECT_EQ(names.get("caller_device")->name, "Mikrofon");
    EXPECT_EQ(names.get("user_device")->name, "Headset");
}

TEST(DeviceNamesTest, NamesSurviveARestartAndADamagedFileIsKeptAside) {
    test::ScratchDir dir("device_names_file");
    const auto file = DeviceNames::file_in(dir.path());
    EXPECT_EQ(file, dir.path() / "device_names.json");
    {
        DeviceNames names(file);
        names.remember("caller_device", {2, kCable});
        names.remember("output_device", {5, "Lautsprecher (Ü)"});
    }
    DeviceNames again(file);
    ASSERT_TRUE(again.get("caller_device"));
    EXPECT_EQ(again.get("caller_device")->name, kCable);
    EXPECT_EQ(again.get("output_device")->index, 5);
    EXPECT_FALSE(again.get("user_device"));

    test::write_file_bytes(file, "{\"caller_device\": {\"index\": 2, \"na");
    DeviceNames damaged(file);
    EXPECT_FALSE(damaged.get("caller_device"));
    auto aside = file;
    aside += ".damaged";
    EXPECT_EQ(test::read_file_bytes(aside), "{\"caller_device\": {\"index\": 2, \"na");
    damaged.remember("user_device", {0, "Mikrofon"});
    EXPECT_TRUE(DeviceNames(file).get("user_device"));
}

}  // namespace
}  // namespace talmirone

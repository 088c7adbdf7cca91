// The unattended installation as an administrator runs it: the real `installer /silent` against a
// Windows-shaped scratch tree (LOCALAPPDATA, APPDATA, ProgramFiles, USERPROFILE in a temporary
// folder, microsip.ini under APPDATA\MicroSIP, the built programs beside the installer, virtual
// audio devices), then the installed Talmirone reading the first configuration.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/running_programs.h"
#include "platform/shell_folders.h"
#include "platform/shortcut.h"
#include "support/child_process.h"
#include "support/pid_namespace.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"
#include "support/virtual_audio.h"

namespace fs = std::filesystem;
namespace pf = talmirone::platform;
using namespace std::chrono_literals;
using talmirone::test::read_file_bytes;
using talmirone::test::write_file_bytes;

namespace {

struct Tree {
    talmirone::test::ScratchDir root{"installer_e2e"};
    talmirone::test::ScopedEnv env;
    std::unique_ptr<talmirone::test::VirtualAudio> audio;
    fs::path ini = root / "APPDATA" / "MicroSIP" / "microsip.ini";
    Tree() {
        for (const char* v :
             {"LOCALAPPDATA", "APPDATA", "ProgramFiles", "ProgramFiles(x86)", "USERPROFILE"}) {
            fs::create_directories(root / v);
            env.set(v, pf::path_to_utf8(root / v));
        }
        fs::create_directories(root / "USERPROFILE" / "Desktop");
        fs::create_directories(root / "APPDATA" / "autostart");
        env.set("HF_ENDPOINT", "http://127.0.0.1:9");  // no model fetch reaches anything
        audio = std::make_unique<talmirone::test::VirtualAudio>(root / "audio");
        write_file_bytes(ini, "[Settings]\r\nringtone=ring.wav\r\n\r\n[Account1]\r\nlabel=Büro\r\n");
    }
};

pf::ProcessResult install(const std::vector<std::string>& args) {
    return pf::run_process(talmirone::test::program_path("installer"), args, 90s);
}

std::string last_line(const std::string& output) {
    std::string text = output;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

}  // namespace

TEST(InstallerSilent, InstallsAndTheInstalledProgramTakesTheConfig) {
    Tree t;
    const fs::path dir = t.root / "Talmirone";
    const pf::ProcessResult run = install({"/silent", "/dir=" + pf::path_to_utf8(dir)});
    ASSERT_TRUE(run.finished()) << run.error;
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(last_line(run.output), "✅ Installation erfolgreich abgeschlossen!") << run.output;

    for (const char* name : {"Talmirone", "Talmirone_Command", "README.txt", "LICENSES.txt"})
        EXPECT_TRUE(fs::exists(dir / name)) << name << "\n" << run.output;
    EXPECT_TRUE(fs::exists(dir / "resources" / "app" / "tray_icon.png"));
    // The pinned voice-activity model goes along when the build put it beside the programs.
    const fs::path model = talmirone::test::program_path("silero_vad.jit");
    if (fs::exists(model)) {
        EXPECT_EQ(read_file_bytes(dir / "silero_vad.jit"), read_file_bytes(model));
    }
    EXPECT_FALSE(fs::exists(dir / pf::kDevelopmentMarker));  // the copy runs as an installed program
    const std::string log = read_file_bytes(dir / "installer.log");
    EXPECT_NE(log.find("✅ Installation erfolgreich abgeschlossen!\r\n"), std::string::npos) << log;
    // The manifest lists what the run made, the log written after it too.
    const std::string manifest = read_file_bytes(dir / "talmirone_install.manifest");
    EXPECT_NE(manifest.find("\"path\": \"installer.log\""), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"path\": \"Talmirone_Command\""), std::string::npos) << manifest;

    const fs::path config = t.root / "LOCALAPPDATA" / "Talmirone" / "config.json";
    const std::string first_config = read_file_bytes(config);
    EXPECT_NE(first_config.find("\"caller_device\": "), std::string::npos);
    EXPECT_EQ(first_config.find("\"caller_device\": null"), std::string::npos)
        << "the virtual cable was found";

    const std::string launcher = pf::path_to_utf8(dir / "Talmirone_Command");
    EXPECT_EQ(read_file_bytes(t.ini), "[Settings]\r\nringtone=ring.wav\r\n\r\ncmdCallStart=\"" + launcher +
                                          "\" /callstart\ncmdCallEnd=\"" + launcher +
                                          "\" /callend\n[Account1]\r\nlabel=Büro\r\n");
    EXPECT_TRUE(fs::exists(t.ini.parent_path() / "microsip.ini.backup_talmirone"));

    EXPECT_EQ(pf::read_shortcut(pf::desktop_dir() / pf::shortcut_file_name("Talmirone")).target,
              dir / "Talmirone");
    EXPECT_EQ(pf::read_shortcut(pf::programs_menu_dir() / "Talmirone" /
                                pf::shortcut_file_name("Talmirone deinstallieren"))
                  .target,
              dir / "uninstall");
    EXPECT_EQ(pf::read_shortcut(pf::startup_dir() / pf::shortcut_file_name("Talmirone")).working_directory,
              dir);

    // The installed main program completes the installer's file on its first start.
    const pf::ProcessResult main = pf::run_process(dir / "Talmirone", {}, 8s);
    ASSERT_TRUE(main.started) << main.error;
    for (const char* migration : {"⚙️ Migration: Füge Adaptive Beam-Size Einstellungen hinzu...",
                                  "⚙️ Migration: Füge Adaptive Pausen-Erkennung hinzu...",
                                  "⚙️ Migration: Füge Echo-Filterung hinzu..."})
        EXPECT_NE(main.output.find(migration), std::string::npos) << main.output;
    EXPECT_NE(read_file_bytes(config), first_config);
    EXPECT_NE(read_file_bytes(config).find("\"enable_echo_filter\": true"), std::string::npos);
}

TEST(InstallerSilent, SwitchesFailuresAndStart) {
    Tree t;
    {
        const pf::ProcessResult run = install({"/SILENT", "/bogus"});
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(last_line(run.output), "❌ FEHLER: Unbekannter Schalter: /bogus");
    }
    {
        write_file_bytes(t.root / "taken", "a file");
        const pf::ProcessResult run = install({"/silent", "/dir=" + pf::path_to_utf8(t.root / "taken")});
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_EQ(last_line(run.output).rfind("❌ FEHLER: ", 0), 0u) << run.output;
    }
    {
        // The home folder: refused with the reason, and not even the log is written there.
        const fs::path home = t.root / "USERPROFILE";
        const pf::ProcessResult run = install({"/silent", "/dir=" + pf::path_to_utf8(home)});
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_NE(last_line(run.output).find("ist ein Ordner des Benutzers oder des Systems"),
                  std::string::npos)
            << run.output;
        EXPECT_FALSE(fs::exists(home / "installer.log"));
        EXPECT_FALSE(fs::exists(home / "talmirone_install.manifest"));
        EXPECT_FALSE(fs::exists(home / "Talmirone"));
    }
    if (::geteuid() == 0) {
        // Without administrator rights (here: as the unprivileged user "nobody") it refuses.
        const pf::ProcessResult run =
            pf::run_process("setpriv",
                            {"--reuid=65534", "--regid=65534", "--clear-groups",
                             pf::path_to_utf8(talmirone::test::program_path("installer")), "/silent"},
                            30s);
        EXPECT_EQ(run.exit_code, 1) << run.output;
        EXPECT_EQ(last_line(run.output),
                  "❌ FEHLER: Für die unbeaufsichtigte Installation werden Administrator-Rechte benötigt");
    }
    if (!talmirone::test::in_own_pid_namespace())
        GTEST_SKIP() << "starting and stopping Talmirone needs a PID namespace";
    const fs::path dir = t.root / "Only programs";
    const pf::ProcessResult run = install({"/silent", "/dir=" + pf::path_to_utf8(dir), "/nomicrosip",
                                           "/nodesktop", "/nostartmenu", "/noautostart", "/start"});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(read_file_bytes(t.ini).find("cmdCallStart"), std::string::npos);
    EXPECT_FALSE(fs::exists(pf::desktop_dir() / pf::shortcut_file_name("Talmirone")));
    bool running = false;
    for (int i = 0; i < 100 && !running; ++i, std::this_thread::sleep_for(50ms))
        running = pf::query_running("Talmirone").running;
    EXPECT_TRUE(running) << run.output;
    pf::stop_all("Talmirone");
}

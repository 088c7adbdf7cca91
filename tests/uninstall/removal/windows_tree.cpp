#include "uninstall/removal/windows_tree.h"

#include "platform/paths.h"
#include "platform/running_programs.h"
#include "platform/shortcut.h"
#include "installation/install_manifest.h"
#include "uninstall/removal/install_folder.h"

namespace talmirone::test {

namespace fs = std::filesystem;

std::string microsip_ini_without_triggers() {
    return "[Settings]\r\nringingSound=\r\nvolumeRing=100\r\n"
           "cmdCallStart=\"C:\\Tools\\recorder.exe\" /start\r\n"
           "[Calls]\r\nlast=\xe4\xf6\xfc\r\n";
}

std::string microsip_ini_with_triggers(const std::string& command_path) {
    return "[Settings]\r\nringingSound=\r\nvolumeRing=100\r\n"
           "cmdCallStart=\"C:\\Tools\\recorder.exe\" /start\r\n"
           "cmdCallStart=\"" +
           command_path +
           "\" /callstart\n"
           "cmdCallEnd=\"" +
           command_path +
           "\" /callend\n"
           "[Calls]\r\nlast=\xe4\xf6\xfc\r\n";
}

WindowsTree::WindowsTree(const std::string& install_name) : scratch_("tree") {
    env_.set("LOCALAPPDATA", platform::path_to_utf8(local()));
    env_.set("APPDATA", platform::path_to_utf8(roaming()));
    env_.set("USERPROFILE", platform::path_to_utf8(profile()));
    env_.set("ProgramFiles", platform::path_to_utf8(root() / "ProgramFiles"));
    env_.set("ProgramFiles(x86)", platform::path_to_utf8(root() / "ProgramFilesX86"));
    env_.set("TMP", platform::path_to_utf8(temp()));
    env_.set("TEMP", platform::path_to_utf8(temp()));
    // The model cache is the one under the profile, whatever this machine's hub variables say.
    for (const char* name : {"HF_HUB_CACHE", "HUGGINGFACE_HUB_CACHE", "HF_HOME", "XDG_CACHE_HOME"})
        env_.set(name, nullptr);
    fs::create_directories(temp());

    locations = uninstall::current_locations();
    locations.install_path = root() / "ProgramFiles" / platform::utf8_to_path(install_name);
    fs::create_directories(locations.install_path);

    const fs::path data = locations.user_data_path;
    write_file_bytes(data / "config.json", "{\r\n}\r\n");
    write_file_bytes(data / "temp_audio" / "nadrelo.log", "log\r\n");
    write_file_bytes(data / "temp_audio" / "torch_hub" / "silero.jit", std::string(1000, 'v'));
    write_file_bytes(locations.conversations_path() / "gespraech_2026-12-24_10-00-00.json", "{}");
    write_file_bytes(locations.conversations_path() / "gespraech_2026-12-24_11-00-00.json", "{}");
    write_file_bytes(locations.conversations_path() / "export.txt", "text");

    const fs::path model = locations.whisper_cache_path / "models--Systran--faster-whisper-base";
    write_file_bytes(model / "blobs" / "abc", std::string(1 << 20, 'm'));
    write_file_bytes(model / "refs" / "main", "abc");
    write_file_bytes(locations.whisper_cache_path / "models--openai--whisper-tiny" / "blobs" / "c",
                     "checkpoint");
    write_file_bytes(other_cache_entry() / "blobs" / "x", "other");
    write_file_bytes(locations.whisper_cache_path / "models--other--whisper" / "blobs" / "y", "not ours");

    const std::string lnk = platform::shortcut_file_name("Talmirone");
    write_file_bytes(locations.autostart_path, "autostart");
    write_file_bytes(locations.startmenu_path / lnk, "startmenu");
    write_file_bytes(locations.startmenu_path / platform::shortcut_file_name("Talmirone deinstallieren"),
                     "un");
    write_file_bytes(desktop_shortcut(), "desktop");

    const std::string command =
        platform::path_to_utf8(locations.install_path / platform::executable_image_name("Talmirone_Command"));
    write_file_bytes(microsip_ini(), microsip_ini_with_triggers(command));
}

fs::path WindowsTree::desktop_shortcut() const {
    return profile() / "Desktop" / platform::shortcut_file_name("Talmirone");
}

fs::path WindowsTree::other_cache_entry() const {
    return locations.whisper_cache_path / "models--other--tokenizer";
}

void WindowsTree::install_programs(const fs::path& program) {
    const fs::path& dir = locations.install_path;
    for (const auto& name : uninstall::installed_program_names()) {
        if (program.empty()) {
            write_file_bytes(dir / name, "program " + name);
        } else {
            fs::copy_file(program, dir / name, fs::copy_options::overwrite_existing);
        }
    }
    write_file_bytes(dir / "README.txt", "readme\r\n");
    write_file_bytes(dir / "LICENSES.txt", "licenses\r\n");
    write_file_bytes(dir / "silero_vad.jit", std::string(2000, 's'));
    write_file_bytes(dir / "resources" / "app" / "tray_icon.png", "png");

    // The manifest as the installer writes it: every file above, its folders, the shortcuts.
    installation::InstallManifest m;
    m.install_folder = dir;
    std::vector<std::string> names = uninstall::installed_program_names();
    for (const char* name : {"README.txt", "LICENSES.txt", "silero_vad.jit", "resources/app/tray_icon.png"})
        names.emplace_back(name);
    for (const auto& name : names) m.files.push_back({name, *installation::digest_file(m.inside(name))});
    m.folders = {"", "resources", "resources/app"};
    for (const fs::path& link :
         {locations.autostart_path, desktop_shortcut(),
          locations.startmenu_path / platform::shortcut_file_name("Talmirone"),
          locations.startmenu_path / platform::shortcut_file_name("Talmirone deinstallieren")})
        m.outside_files.push_back({platform::path_to_utf8(link), *installation::digest_file(link)});
    m.outside_folders = {platform::path_to_utf8(locations.startmenu_path)};
    installation::write_manifest(m);
}

void WindowsTree::install_legacy_programs() {
    install_programs();
    fs::remove(locations.install_path / installation::kManifestName);
    write_file_bytes(locations.install_path / installation::kLegacyMarkerName,
                     std::string(installation::kLegacyMarkerText) + "\r\n");
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace talmirone::test

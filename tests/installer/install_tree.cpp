#include "install_tree.h"

#include <algorithm>
#include <chrono>

#include "installer/run/first_config.h"
#include "installer/run/install_layout.h"
#include "platform/paths.h"

namespace talmirone::test {

namespace fs = std::filesystem;

InstallTree::InstallTree(const std::string& name) : root(name) {
    for (const char* variable :
         {"LOCALAPPDATA", "APPDATA", "ProgramFiles", "ProgramFiles(x86)", "USERPROFILE"}) {
        fs::create_directories(root / variable);
        env.set(variable, platform::path_to_utf8(root / variable));
    }
    // The model cache of the tree, not the machine's: what "is already present" depends on the test.
    env.set("HF_HUB_CACHE", platform::path_to_utf8(root / "hub_cache"));
    fs::create_directories(root / "USERPROFILE" / "Desktop");
    fs::create_directories(root / "APPDATA" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                           "Startup");
    fs::create_directories(root / "APPDATA" / "autostart");
    source = root / "source";
    fs::create_directories(source);
    install_dir = root / "ProgramFiles" / "Talmirone";
    ini = root / "APPDATA" / "MicroSIP" / "microsip.ini";
}

void InstallTree::put_programs() {
    std::vector<std::string> names = installer::program_files();
    names.emplace_back(installer::kVoiceModelFile);
    for (const std::string& name : names) {
        write_file_bytes(source / name, name);
        fs::last_write_time(source / name, fs::last_write_time(source / name) - std::chrono::hours(1000));
    }
}

void InstallTree::put_ini(const std::string& bytes) { write_file_bytes(ini, bytes); }

installer::InstallOptions InstallTree::options() const {
    installer::InstallOptions o;
    o.install_path = install_dir;
    o.source_path = source;
    const fs::path resources = fs::path(env_or("TALMIRONE_SOURCE_DIR", ".")) / "resources";
    o.documents_dir = resources / "installer";
    o.app_resources_dir = resources / "app";
    o.user_data_dir = installer::installed_user_data_dir();
    if (fs::exists(ini)) o.microsip_ini_path = ini;
    if (o.microsip_ini_path) o.microsip_path = ini.parent_path();
    return o;
}

installer::RunReporter RecordingReporter::reporter() {
    return {[this](const std::string& l) { lines.push_back(l); },
            [this](const std::string& s) { statuses.push_back(s); }, [](std::chrono::milliseconds) {}};
}

bool RecordingReporter::logged(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string RecordingReporter::all() const {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

}  // namespace talmirone::test

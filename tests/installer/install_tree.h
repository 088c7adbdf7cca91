#pragma once
// A Windows-shaped scratch tree for installer tests: LOCALAPPDATA, APPDATA, ProgramFiles,
// ProgramFiles(x86) and USERPROFILE point at folders of one scratch directory (with Desktop and the
// Startup folder present, as on Windows), HF_HUB_CACHE at an empty model cache in it, a source folder holds
// stand-ins for the programs, and options() gives the run's options on it with the real resource folders of
// the source tree.
#include <filesystem>
#include <string>

#include "installer/run/install_run.h"
#include "support/scoped_env.h"
#include "support/scratch_dir.h"

namespace talmirone::test {

struct InstallTree {
    explicit InstallTree(const std::string& name);

    ScratchDir root;
    ScopedEnv env;
    std::filesystem::path source;       // the installer's folder: program stand-ins and silero_vad.jit
    std::filesystem::path install_dir;  // <ProgramFiles>/Talmirone
    std::filesystem::path ini;          // <APPDATA>/MicroSIP/microsip.ini (written by put_ini)

    // Programs ("Talmirone", "Talmirone_Command", "uninstall" with this OS's names) and the model,
    // each holding its own name as content, with an old modification time.
    void put_programs();
    void put_ini(const std::string& bytes);
    std::filesystem::path base(const char* variable) const { return root / variable; }

    installer::InstallOptions options() const;
};

// A reporter that records every log line and status text; waits are skipped.
struct RecordingReporter {
    std::vector<std::string> lines;
    std::vector<std::string> statuses;
    installer::RunReporter reporter();
    bool logged(const std::string& line) const;
    std::string all() const;
};

}  // namespace talmirone::test

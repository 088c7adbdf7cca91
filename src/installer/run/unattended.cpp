#include "installer/run/unattended.h"

#include <mutex>
#include <thread>

#include "base/ascii.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "installer/run/audio_detection.h"
#include "installer/run/install_record.h"
#include "installer/run/install_run.h"
#include "platform/admin.h"
#include "platform/paths.h"

namespace talmirone::installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSilent = "/silent";
constexpr const char* kDirPrefix = "/dir=";

// Prints each line and keeps it for the log file (CR LF, as the program's files are written).
class LinePrinter {
public:
    void line(const std::string& text) {
        print_line(text);
        std::lock_guard lock(mutex_);
        for (char c : text) {
            if (c == '\n') kept_ += '\r';
            kept_ += c;
        }
        kept_ += "\r\n";
    }
    std::string kept() const {
        std::lock_guard lock(mutex_);
        return kept_;
    }

private:
    mutable std::mutex mutex_;
    std::string kept_;
};

// The log file beside the programs, recorded in the manifest; a refused folder or one that could
// not be made gets none.
void keep_log(const fs::path& install_dir, const InstallOutcome& outcome, const LinePrinter& printer) {
    std::error_code ec;
    if (outcome.refused || !fs::is_directory(install_dir, ec)) return;
    try {
        write_file_atomically(install_dir / kUnattendedLogFile, printer.kept());
        record_in_manifest(install_dir, kUnattendedLogFile);
    } catch (const std::exception& e) {
        print_line(std::string("⚠️ Protokolldatei nicht geschrieben: ") + e.what());
    }
}

}  // namespace

bool wants_unattended(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (ascii_lower(a) == kSilent) return true;
    return false;
}

ParsedArguments parse_unattended(const std::vector<std::string>& args) {
    ParsedArguments parsed;
    UnattendedOptions& o = parsed.options;
    for (const std::string& arg : args) {
        const std::string lowered = ascii_lower(arg);
        if (lowered == kSilent) continue;
        if (lowered.rfind(kDirPrefix, 0) == 0) {
            const std::string value = arg.substr(std::char_traits<char>::length(kDirPrefix));
            if (value.empty()) {
                parsed.error = "Leerer Installationspfad bei /dir=";
                return parsed;
            }
            o.dir = platform::utf8_to_path(value);
        } else if (lowered == "/nomicrosip") {
            o.configure_microsip = false;
        } else if (lowered == "/noautostart") {
            o.enable_autostart = false;
        } else if (lowered == "/nodesktop") {
            o.create_desktop_shortcut = false;
        } else if (lowered == "/nostartmenu") {
            o.create_startmenu = false;
        } else if (lowered == "/resetconfig") {
            o.reset_config = true;
        } else if (lowered == "/start") {
            o.start = true;
        } else {
            parsed.error = "Unbekannter Schalter: " + arg;
            return parsed;
        }
    }
    return parsed;
}

int run_unattended(const std::vector<std::string>& args,
                   const std::function<std::vector<audio::DeviceInfo>()>& list_devices) {
    const ParsedArguments parsed = parse_unattended(args);
    if (!parsed.error.empty()) {
        print_line(
            "Aufruf: installer /silent [/dir=PFAD] [/nomicrosip] [/noautostart] [/nodesktop] [/nostartmenu] "
            "[/resetconfig] [/start]");
        print_line("❌ FEHLER: " + parsed.error);
        return 1;
    }
    if (!platform::is_user_admin()) {
        print_line("❌ FEHLER: Für die unbeaufsichtigte Installation werden Administrator-Rechte benötigt");
        return 1;
    }

    LinePrinter printer;
    const RunReporter reporter{[&](const std::string& l) { printer.line(l); }, [](const std::string&) {},
                               [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};

    InstallOptions options = default_install_options();
    const UnattendedOptions& u = parsed.options;
    if (u.dir) options.install_path = fs::absolute(*u.dir);
    options.configure_microsip = u.configure_microsip && options.microsip_ini_path.has_value();
    options.enable_autostart = u.enable_autostart;
    options.create_desktop_shortcut = u.create_desktop_shortcut;
    options.create_startmenu = u.create_startmenu;
    options.reset_config = u.reset_config;
    if (u.configure_microsip && !options.microsip_ini_path)
        printer.line("⚠️ MicroSIP nicht gefunden - Integration muss manuell erfolgen");

    DeviceChoice choice;
    detect_audio_devices(list_devices, choice, reporter);
    printer.line("");
    const InstallOutcome outcome = perform_install(options, choice, reporter);
    if (outcome.completed && !outcome.succeeded)
        printer.line("❌ FEHLER: Installation unvollständig (" + std::to_string(outcome.errors.size()) +
                     " Fehler)");
    if (outcome.succeeded && u.start) {
        try {
            launch_talmirone(options.install_path);
            printer.line("🚀 Talmirone gestartet");
        } catch (const std::exception& e) {
            printer.line(std::string("❌ FEHLER: Konnte Talmirone nicht starten: ") + e.what());
            keep_log(options.install_path, outcome, printer);
            return 1;
        }
    }
    keep_log(options.install_path, outcome, printer);
    return outcome.succeeded ? 0 : 1;
}

}  // namespace talmirone::installer

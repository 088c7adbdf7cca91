#include "uninstall/uninstall_main.h"

#include <QApplication>

#include "app/ui/dialogs.h"
#include "core/log.h"
#include "platform/admin.h"
#include "uninstall/removal/install_folder.h"
#include "uninstall/removal/uninstall_run.h"
#include "uninstall/uninstall_dialog.h"

namespace talmirone::uninstall {

namespace {
const char* kAdminTitle = "Administrator-Rechte erforderlich";
const char* kAdminText =
    "Für eine vollständige Deinstallation werden Administrator-Rechte empfohlen.\n\n"
    "Einige Dateien können möglicherweise nicht entfernt werden.";
}  // namespace

int run_silent(const UninstallLocations& where, const UninstallOptions& options) {
    if (!platform::is_user_admin()) print_line(std::string("⚠️ ") + kAdminTitle + ": " + kAdminText);
    RunHooks hooks;
    hooks.log = [](const std::string& line) { print_line(line); };
    const RunResult result = perform_uninstall(where, options, hooks);
    start_cleanup(result.cleanup_batch, where.install_path);
    if (result.failures.empty()) return 0;
    if (result.refused) {
        print_error_line("❌ FEHLER: Deinstallation abgelehnt: " + result.failures.front());
        return 1;
    }
    std::string reasons;
    for (const auto& reason : result.failures) reasons += (reasons.empty() ? "" : "; ") + reason;
    print_error_line("Deinstallation unvollständig: " + reasons);
    return 1;
}

bool refused_with_message(const UninstallLocations& where) {
    // Started outside an install folder of ours (a copy in Downloads, say): say so and change nothing.
    const InstallFolderCheck check = check_install_folder(where.install_path);
    if (check.ok) return false;
    ui::Dialogs::critical(nullptr, QStringLiteral("Deinstallation nicht möglich"),
                          QString::fromStdString(check.reason) +
                              QStringLiteral("\n\nEs wurde nichts entfernt und nichts verändert."));
    return true;
}

int uninstall_main(int argc, char** argv) {
    const CommandLine line = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    if (line.silent) {
        if (line.error) {
            print_error_line(*line.error);
            return 1;
        }
        return run_silent(current_locations(), line.options);
    }
    QApplication app(argc, argv);
    if (line.error) {
        ui::Dialogs::critical(nullptr, QStringLiteral("Fehler"), QString::fromStdString(*line.error));
        return 1;
    }
    const UninstallLocations where = current_locations();
    if (refused_with_message(where)) return 1;
    if (!platform::is_user_admin())
        ui::Dialogs::warning(nullptr, QString::fromUtf8(kAdminTitle), QString::fromUtf8(kAdminText));
    UninstallDialog dialog(where, line.options);
    return dialog.run();
}

}  // namespace talmirone::uninstall

#include "installer/wizard/installer_start.h"

#include <QApplication>
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ui/dialogs.h"
#include "installer/run/audio_detection.h"
#include "installer/run/unattended.h"
#include "installer/wizard/installer_wizard.h"
#include "platform/admin.h"

namespace talmirone::installer {

namespace {

// The switch is ASCII, so it reads the same in argv whatever the code page.
bool asks_for_unattended(int argc, char** argv) {
    std::vector<std::string> raw;
    for (int i = 1; i < argc; ++i) raw.emplace_back(argv[i]);
    return wants_unattended(raw);
}

// The arguments after the program name in UTF-8 (Qt reads the wide command line on Windows).
std::vector<std::string> utf8_arguments() {
    std::vector<std::string> args;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) args.push_back(all[i].toStdString());
    return args;
}

}  // namespace

bool confirm_without_admin() {
    return ui::Dialogs::question(nullptr, "Administrator-Rechte",
                                 "Für die Installation werden Administrator-Rechte empfohlen.\n\n"
                                 "Möchten Sie trotzdem fortfahren?\n\n"
                                 "Hinweis: Einige Funktionen sind möglicherweise eingeschränkt.");
}

int installer_main(int argc, char** argv) {
    if (asks_for_unattended(argc, argv)) {
        QCoreApplication app(argc, argv);
        return run_unattended(utf8_arguments(), current_device_list);
    }
    QApplication app(argc, argv);
    if (!platform::is_user_admin() && !confirm_without_admin()) return 0;
    auto* wizard = new InstallerWizard;  // deletes itself when closed, which ends the event loop
    wizard->run();
    const int status = app.exec();
    // Closing the window ends the installer at once, also in the middle of a background run
    // (whose files are each written in one step): no waiting for it, no teardown under its feet.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace talmirone::installer

#pragma once
// UninstallDialog: the options window of the uninstaller. It fixes the locations once, shows what
// would be removed with the sizes and the file count computed while it is built, and runs the
// uninstall on "Deinstallieren" (confirmation, progress window, goodbye, clean-up script) or ends
// without any change on "Abbrechen". GUI thread only; the run itself works on that thread too.
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "uninstall/removal/locations.h"
#include "uninstall/removal/programs.h"
#include "uninstall/removal/uninstall_options.h"

class QCheckBox;
class QPushButton;
class QLabel;

namespace talmirone::uninstall {

class GoodbyeWindow;
class ProgressWindow;

class UninstallDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 620;
    static constexpr int kHeight = 750;

    explicit UninstallDialog(const UninstallLocations& where, const UninstallOptions& initial = {});
    ~UninstallDialog() override;

    // Shows the dialog and runs the event loop; the program's exit status.
    int run();

    // The check boxes' values now.
    UninstallOptions options() const;

    UninstallLocations locations;
    bool cancelled = false;
    std::optional<std::filesystem::path> cleanup_batch;
    bool finished = false;  // finish ran

    QCheckBox* remove_user_data = nullptr;
    QCheckBox* remove_conversations = nullptr;
    QCheckBox* remove_whisper_cache = nullptr;
    QCheckBox* remove_autostart = nullptr;
    QCheckBox* remove_startmenu = nullptr;
    QCheckBox* remove_desktop_shortcut = nullptr;
    QCheckBox* remove_log = nullptr;
    QPushButton* uninstall_button = nullptr;
    QPushButton* cancel_button = nullptr;

    ProgressWindow* progress_window() const { return progress_.get(); }
    GoodbyeWindow* goodbye_window() const { return goodbye_.get(); }

    // How the run waits (default: a wait that keeps the windows drawn).
    WaitFunction wait;

    void cancel();
    void start_uninstall();
    void finish_with_goodbye();
    void finish();

protected:
    // The window's own close button cancels like "Abbrechen".
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<ProgressWindow> progress_;
    std::unique_ptr<GoodbyeWindow> goodbye_;
};

// A wait of the given length during which window events are still processed.
void wait_processing_events(std::chrono::milliseconds duration);

}  // namespace talmirone::uninstall

#pragma once
// LoadingDialog: the small modal window shown while a Whisper model is fetched or loaded. An
// animated hourglass, a main text, a status text and a running indeterminate bar; the user cannot
// close it, only close_dialog() does.
//
// Threads: GUI thread only. Background threads post update_status / update_main_text /
// close_dialog through a QPointer, so calls on a dialog that is already gone do nothing.
#include <QDialog>
#include <QTimer>
#include <cstdint>

class QLabel;
class QProgressBar;

namespace talmirone {

class LoadingDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 200;
    static constexpr int kSpinnerStepMs = 500;

    // Opens the dialog at once over `parent` (centred on it) for the named model.
    LoadingDialog(QWidget* parent, const QString& model_name);
    ~LoadingDialog() override;

    // Replace a text and repaint it at once, before the event loop runs again.
    void update_status(const QString& text);
    void update_main_text(const QString& text);
    // A fetch's progress: with a known total the bar fills (per mille), else it keeps running.
    void show_progress(std::uint64_t done, std::uint64_t total);
    // Stops the animation and the bar, hides the dialog (which unblocks the other windows) and
    // destroys it. Its modality is never changed while it shows.
    void close_dialog();

    bool animation_active = false;
    QLabel* spinner_label = nullptr;
    QLabel* main_label = nullptr;
    QLabel* status_label = nullptr;
    QProgressBar* progress = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;  // Escape must not close it either
    // The parent moved, was resized or shown: the dialog goes with it.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _animate_spinner();
    void _fit_height();
    // Over the middle of the parent; of the parent's screen while the parent is hidden (where it
    // shows when it comes back).
    void _centre_on_parent();
    QTimer spinner_timer_;
};

// A progress text with German decimal commas: every point between two digits becomes a comma
// ("0.5 MB von 1531.6 MB · 4.1 MB/s" -> "0,5 MB von 1531,6 MB · 4,1 MB/s").
QString german_decimals(QString text);

// Top-left corner that centres a kWidth x kHeight box on `parent_geometry` (rounding down).
QPoint centred_position(const QRect& parent_geometry, int width, int height);

}  // namespace talmirone

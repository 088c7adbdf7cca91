#include "uninstall/uninstall_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "app/ui/dialogs.h"
#include "uninstall/goodbye_window.h"
#include "uninstall/progress_window.h"
#include "uninstall/removal/removal.h"
#include "uninstall/removal/uninstall_run.h"
#include "uninstall/window_text.h"

namespace talmirone::uninstall {

namespace {

constexpr int kIndent = 20;
constexpr int kWrapWidth = 550;

QLabel* path_label(QWidget* parent, const QString& text, const char* colour = "gray") {
    auto* label = new QLabel(text, parent);
    label->setFont(arial(9));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    label->setWordWrap(true);
    label->setMaximumWidth(kWrapWidth);
    label->setContentsMargins(kIndent, 0, 0, 0);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* bold_label(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setFont(arial(11, true));
    return label;
}

QCheckBox* option_box(QWidget* parent, const QString& text, bool checked) {
    auto* box = new QCheckBox(text, parent);
    box->setFont(arial(11));
    box->setChecked(checked);
    return box;
}

QFrame* separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(2);
    line->setStyleSheet(QStringLiteral("background-color: lightgray; border: none;"));
    return line;
}

QString megabytes(double value, int decimals) { return QString::number(value, 'f', decimals); }

// A button "width characters wide and lines high" in its own font.
void size_in_characters(QPushButton* button, int width, int lines) {
    const QFontMetrics metrics(button->font());
    button->setFixedSize(metrics.averageCharWidth() * width + 16, metrics.lineSpacing() * lines + 12);
}

}  // namespace

void wait_processing_events(std::chrono::milliseconds duration) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

UninstallDialog::UninstallDialog(const UninstallLocations& where, const UninstallOptions& initial)
    : QWidget(nullptr), locations(where), wait(wait_processing_events) {
    setWindowTitle(QStringLiteral("Talmirone Deinstallation"));
    setFixedSize(kWidth, kHeight);

    // Sizes and the count are taken once, now.
    const double user_data_mb = calculate_dir_size(locations.user_data_path);
    const std::size_t conversation_files = count_json_files(locations.conversations_path());
    const double conversations_mb = calculate_dir_size(locations.conversations_path());
    double models_mb = 0.0;
    for (const auto& folder : whisper_model_folders(locations.whisper_cache_path, locations.user_data_path))
        models_mb += calculate_dir_size(folder);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 15, 0, 15);
    auto* title = new QLabel(QStringLiteral("Talmirone Deinstallation"), this);
    title->setFont(arial(18, true));
    title->setAlignment(Qt::AlignCenter);
    outer->addWidget(title);
    auto* subtitle = new QLabel(QStringLiteral("Wählen Sie aus, was entfernt werden soll:"), this);
    subtitle->setFont(arial(10));
    subtitle->setAlignment(Qt::AlignCenter);
    outer->addWidget(subtitle);

    auto* frame = new QWidget(this);
    auto* items = new QVBoxLayout(frame);
    items->setContentsMargins(kIndent, 10, kIndent, 10);
    items->setSpacing(4);
    outer->addWidget(frame, 1);

    items->addWidget(bold_label(frame, QStringLiteral("✓ Programm-Dateien entfernen")));
    items->addWidget(path_label(frame, "   " + shown_path(locations.install_path)));
    items->addWidget(separator(frame));

    remove_user_data =
        option_box(frame, QStringLiteral("Benutzerdaten entfernen (~%1 MB)").arg(megabytes(user_data_mb, 1)),
                   initial.remove_user_data);
    items->addWidget(remove_user_data);
    items->addWidget(path_label(frame, "   " + shown_path(locations.user_data_path) +
                                           QStringLiteral("\n   (Config, Logs, temp. Dateien)")));
    remove_conversations = option_box(frame,
                                      QStringLiteral("Gespeicherte Gespräche entfernen (%1 Dateien, ~%2 MB)")
                                          .arg(conversation_files)
                                          .arg(megabytes(conversations_mb, 1)),
                                      initial.remove_conversations);
    items->addWidget(remove_conversations);
    items->addWidget(path_label(frame, "   " + shown_path(locations.conversations_path())));
    items->addWidget(separator(frame));

    remove_whisper_cache = option_box(
        frame, QStringLiteral("Whisper-KI-Modelle entfernen (~%1 MB)").arg(megabytes(models_mb, 0)),
        initial.remove_whisper_cache);
    items->addWidget(remove_whisper_cache);
    items->addWidget(path_label(frame,
                                "   " + shown_path(locations.whisper_cache_path) +
                                    QStringLiteral("\n   Wird bei Neuinstallation erneut heruntergeladen!"),
                                "orange"));
    items->addWidget(separator(frame));

    remove_autostart =
        option_box(frame, QStringLiteral("Autostart-Eintrag entfernen"), initial.remove_autostart);
    items->addWidget(remove_autostart);
    items->addWidget(path_label(frame, "   " + shown_path(locations.autostart_path)));
    remove_startmenu =
        option_box(frame, QStringLiteral("Startmenü-Einträge entfernen"), initial.remove_startmenu);
    items->addWidget(remove_startmenu);
    items->addWidget(path_label(frame, "   " + shown_path(locations.startmenu_path)));
    items->addWidget(separator(frame));

    items->addWidget(bold_label(frame, QStringLiteral("✓ MicroSIP Trigger-Commands entfernen")));
    items->addWidget(path_label(
        frame, QStringLiteral("   Talmirone-Trigger werden automatisch aus der MicroSIP.ini "
                              "entfernt.\n   Alle anderen MicroSIP-Einstellungen bleiben erhalten.")));
    items->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    uninstall_button = new QPushButton(QStringLiteral("Deinstallieren"), this);
    uninstall_button->setFont(arial(13, true));
    uninstall_button->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background-color: #dc3545; border: none; border-radius: 4px; }"
        "QPushButton:hover { background-color: #c82333; }"));
    size_in_characters(uninstall_button, 18, 2);
    cancel_button = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_button->setFont(arial(13));
    size_in_characters(cancel_button, 18, 2);
    buttons->addWidget(uninstall_button);
    buttons->addSpacing(10);
    buttons->addWidget(cancel_button);
    buttons->addStretch(1);
    outer->addLayout(buttons);

    auto* warning = new QLabel(QStringLiteral("Dieser Vorgang kann nicht rückgängig gemacht werden!"), this);
    warning->setFont(arial(9, false, true));
    warning->setStyleSheet(QStringLiteral("color: red;"));
    warning->setAlignment(Qt::AlignCenter);
    outer->addWidget(warning);

    connect(uninstall_button, &QPushButton::clicked, this, &UninstallDialog::_uninstall);
    connect(cancel_button, &QPushButton::clicked, this, &UninstallDialog::_cancel);

    move(screen_centred(kWidth, kHeight));
}

UninstallDialog::~UninstallDialog() = default;

int UninstallDialog::run() {
    show();
    return QApplication::exec();
}

UninstallOptions UninstallDialog::options() const {
    return {remove_user_data->isChecked(), remove_conversations->isChecked(),
            remove_whisper_cache->isChecked(), remove_autostart->isChecked(), remove_startmenu->isChecked()};
}

void UninstallDialog::_cancel() {
    cancelled = true;
    close();
    QCoreApplication::exit(0);
}

void UninstallDialog::closeEvent(QCloseEvent* event) {
    if (!finished) cancelled = true;
    QWidget::closeEvent(event);
}

void UninstallDialog::_uninstall() {
    if (!ui::Dialogs::question(
            this, QStringLiteral("Bestätigung"),
            QStringLiteral("Sind Sie sicher, dass Sie Talmirone deinstallieren möchten?\n\n"
                           "Dieser Vorgang kann nicht rückgängig gemacht werden!"),
            true))
        return;
    hide();
    progress_ = std::make_unique<ProgressWindow>();
    progress_->show();
    QCoreApplication::processEvents();

    RunHooks hooks;
    hooks.log = [this](const std::string& line) { progress_->log(QString::fromStdString(line)); };
    hooks.wait = wait;
    const RunResult result = perform_uninstall(locations, options(), hooks);
    cleanup_batch = result.cleanup_batch;
    _finish_with_goodbye();
}

void UninstallDialog::_finish_with_goodbye() {
    progress_.reset();
    goodbye_ = std::make_unique<GoodbyeWindow>(this, [this] { _finish(); });
    goodbye_->show();
    goodbye_->raise();
    goodbye_->activateWindow();
}

void UninstallDialog::_finish() {
    start_cleanup(cleanup_batch, locations.install_path, wait);
    finished = true;
    close();
    QCoreApplication::exit(0);
}

}  // namespace talmirone::uninstall

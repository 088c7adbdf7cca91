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
#include <QScrollArea>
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

// Text colours chosen for contrast on the window's light grey (#efefef): both above 4.5:1.
constexpr const char* kPathColour = "#555555";   // 6.5:1
constexpr const char* kNoteColour = "#8a4b00";   // dark orange, 5.9:1
constexpr const char* kAlertColour = "#b71c1c";  // dark red, 5.7:1

QLabel* path_label(QWidget* parent, const QString& text, const char* colour = kPathColour) {
    auto* label = new QLabel(text, parent);
    label->setFont(arial(9));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(colour));
    label->setWordWrap(true);
    // The indent is the label's margin, not leading spaces, so that a wrapped path's further lines
    // start where its first one does.
    label->setContentsMargins(kIndent + label->fontMetrics().horizontalAdvance(QStringLiteral("   ")), 0, 0,
                              0);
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

// A size as the dialog shows it, in German number format: "0 MB", "< 0,1 MB", "12,5 MB".
QString size_text(double megabytes, int decimals) {
    if (megabytes <= 0.0) return QStringLiteral("0 MB");
    const double smallest = decimals == 0 ? 1.0 : 0.1;
    if (megabytes < smallest / 2)
        return QStringLiteral("< %1 MB").arg(QString::number(smallest, 'f', decimals).replace('.', ','));
    return QString::number(megabytes, 'f', decimals).replace('.', ',') + QStringLiteral(" MB");
}

QString files_text(std::size_t count) {
    return count == 1 ? QStringLiteral("1 Datei") : QStringLiteral("%1 Dateien").arg(count);
}

QString models_text(std::size_t count) {
    return count == 1 ? QStringLiteral("1 Modell") : QStringLiteral("%1 Modelle").arg(count);
}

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
    const std::size_t user_data_files = count_files(locations.user_data_path);
    const std::size_t conversation_files = count_files(locations.conversations_path());
    const double conversations_mb = calculate_dir_size(locations.conversations_path());
    double models_mb = 0.0;
    const auto model_folders = whisper_model_folders(locations.whisper_cache_path, locations.user_data_path);
    for (const auto& folder : model_folders) models_mb += calculate_dir_size(folder);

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

    // The items scroll when long folder names make them taller than the window: squeezed, the
    // labels would lose their last lines (what an option removes).
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* frame = new QWidget(scroll);
    auto* items = new QVBoxLayout(frame);
    items->setContentsMargins(kIndent, 10, kIndent, 10);
    items->setSpacing(4);
    scroll->setWidget(frame);
    outer->addWidget(scroll, 1);

    items->addWidget(bold_label(frame, QStringLiteral("✓ Programm-Dateien entfernen")));
    items->addWidget(path_label(frame, shown_path(locations.install_path)));
    items->addWidget(
        path_label(frame, QStringLiteral("Nur was Talmirone installiert hat und unverändert ist; "
                                         "Ihre eigenen Dateien dort bleiben.")));
    items->addWidget(separator(frame));

    remove_user_data = option_box(frame,
                                  QStringLiteral("Benutzerdaten entfernen (%1, %2)")
                                      .arg(files_text(user_data_files), size_text(user_data_mb, 1)),
                                  initial.remove_user_data);
    items->addWidget(remove_user_data);
    items->addWidget(path_label(frame, shown_path(locations.user_data_path) +
                                           QStringLiteral("\nEinstellungen, Protokoll und alle gespeicherten "
                                                          "Gespräche")));
    remove_conversations =
        option_box(frame,
                   QStringLiteral("Gespeicherte Gespräche entfernen (%1, %2)")
                       .arg(files_text(conversation_files), size_text(conversations_mb, 1)),
                   initial.remove_conversations);
    items->addWidget(remove_conversations);
    items->addWidget(path_label(frame, shown_path(locations.conversations_path())));
    items->addWidget(separator(frame));

    remove_whisper_cache = option_box(frame,
                                      QStringLiteral("Whisper-KI-Modelle entfernen (%1, %2)")
                                          .arg(models_text(model_folders.size()), size_text(models_mb, 0)),
                                      initial.remove_whisper_cache);
    items->addWidget(remove_whisper_cache);
    items->addWidget(path_label(frame,
                                shown_path(locations.whisper_cache_path) +
                                    QStringLiteral("\nWird bei Neuinstallation erneut heruntergeladen!"),
                                kNoteColour));
    items->addWidget(separator(frame));

    remove_log = option_box(frame, QStringLiteral("Protokoll entfernen (empfohlen)"), initial.remove_log);
    items->addWidget(remove_log);
    items->addWidget(path_label(frame, shown_path(locations.log_file)));
    items->addWidget(separator(frame));

    remove_autostart =
        option_box(frame, QStringLiteral("Autostart-Eintrag entfernen"), initial.remove_autostart);
    items->addWidget(remove_autostart);
    items->addWidget(path_label(frame, shown_path(locations.autostart_path)));
    remove_startmenu =
        option_box(frame, QStringLiteral("Startmenü-Einträge entfernen"), initial.remove_startmenu);
    items->addWidget(remove_startmenu);
    items->addWidget(path_label(frame, shown_path(locations.startmenu_path)));
    remove_desktop_shortcut =
        option_box(frame, QStringLiteral("Desktop-Verknüpfung entfernen"), initial.remove_desktop_shortcut);
    items->addWidget(remove_desktop_shortcut);
    items->addWidget(path_label(frame, shown_path(locations.desktop_shortcut_path)));
    items->addWidget(separator(frame));

    items->addWidget(bold_label(frame, QStringLiteral("✓ MicroSIP Trigger-Commands entfernen")));
    items->addWidget(path_label(
        frame, QStringLiteral("Talmirone-Trigger werden automatisch aus der MicroSIP.ini "
                              "entfernt.\nAlle anderen MicroSIP-Einstellungen bleiben erhalten.")));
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
    warning->setStyleSheet(QStringLiteral("color: %1;").arg(kAlertColour));
    warning->setAlignment(Qt::AlignCenter);
    outer->addWidget(warning);

    connect(uninstall_button, &QPushButton::clicked, this, &UninstallDialog::start_uninstall);
    connect(cancel_button, &QPushButton::clicked, this, &UninstallDialog::cancel);

    move(screen_centred(kWidth, kHeight));
}

UninstallDialog::~UninstallDialog() = default;

int UninstallDialog::run() {
    show();
    return QApplication::exec();
}

UninstallOptions UninstallDialog::options() const {
    UninstallOptions o;
    o.remove_user_data = remove_user_data->isChecked();
    o.remove_conversations = remove_conversations->isChecked();
    o.remove_whisper_cache = remove_whisper_cache->isChecked();
    o.remove_autostart = remove_autostart->isChecked();
    o.remove_startmenu = remove_startmenu->isChecked();
    o.remove_desktop_shortcut = remove_desktop_shortcut->isChecked();
    o.remove_log = remove_log->isChecked();
    return o;
}

void UninstallDialog::cancel() {
    cancelled = true;
    close();
    QCoreApplication::exit(0);
}

void UninstallDialog::closeEvent(QCloseEvent* event) {
    if (!finished) cancelled = true;
    QWidget::closeEvent(event);
}

void UninstallDialog::start_uninstall() {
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
    finish_with_goodbye();
}

void UninstallDialog::finish_with_goodbye() {
    progress_.reset();
    goodbye_ = std::make_unique<GoodbyeWindow>(this, [this] { finish(); });
    goodbye_->show();
    goodbye_->raise();
    goodbye_->activateWindow();
}

void UninstallDialog::finish() {
    start_cleanup(cleanup_batch, locations.install_path, wait);
    finished = true;
    close();
    QCoreApplication::exit(0);
}

}  // namespace talmirone::uninstall

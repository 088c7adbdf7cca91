#include "app/window/loading_dialog.h"

#include <QEvent>
#include <QScreen>

#include <QCloseEvent>
#include <algorithm>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/ui/look.h"

namespace talmirone {

namespace {
const QString kHourglassRunning = QStringLiteral("⏳");
const QString kHourglassDone = QStringLiteral("⌛");

QFont arial(int points, bool bold = false) {
    QFont f("Arial");
    f.setPointSize(points);
    f.setBold(bold);
    return f;
}

int floor_div(int a, int b) { return (a >= 0) ? a / b : -((-a + b - 1) / b); }
}  // namespace

QString german_decimals(QString text) {
    for (qsizetype i = 1; i + 1 < text.size(); ++i)
        if (text[i] == QLatin1Char('.') && text[i - 1].isDigit() && text[i + 1].isDigit())
            text[i] = QLatin1Char(',');
    return text;
}

QPoint centred_position(const QRect& parent_geometry, int width, int height) {
    return {parent_geometry.x() + floor_div(parent_geometry.width() - width, 2),
            parent_geometry.y() + floor_div(parent_geometry.height() - height, 2)};
}

LoadingDialog::LoadingDialog(QWidget* parent, const QString& model_name) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Initialisierung"));
    setFixedSize(kWidth, kHeight);
    setModal(true);
    setWindowModality(Qt::ApplicationModal);
    // No help or close decoration where the window manager honours it; closeEvent guards the rest.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                   ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(20, 20, 20, 20);
    outer->setSpacing(0);

    spinner_label = new QLabel(kHourglassRunning, this);
    spinner_label->setFont(arial(48));
    spinner_label->setAlignment(Qt::AlignCenter);
    spinner_label->setContentsMargins(0, 10, 0, 20);
    outer->addWidget(spinner_label);

    main_label = new QLabel(QStringLiteral("Lade Whisper-Modell '%1'...").arg(model_name), this);
    main_label->setFont(arial(14, true));
    main_label->setAlignment(Qt::AlignCenter);
    main_label->setWordWrap(true);
    main_label->setContentsMargins(0, 5, 0, 5);
    outer->addWidget(main_label);

    status_label = new QLabel(QStringLiteral("Dies kann beim ersten Start bis zu 60 Sekunden dauern."), this);
    status_label->setFont(arial(11));
    status_label->setStyleSheet(QStringLiteral("color: %1;").arg(ui::named_colour("gray").name()));
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setWordWrap(true);
    status_label->setContentsMargins(0, 5, 0, 5);
    outer->addWidget(status_label);

    progress = new QProgressBar(this);
    progress->setRange(0, 0);  // indeterminate: runs from the start
    progress->setTextVisible(false);
    auto* bar_row = new QHBoxLayout();
    bar_row->setContentsMargins(20, 10, 20, 10);
    bar_row->addWidget(progress);
    outer->addLayout(bar_row);

    _fit_height();
    if (parent) {
        // The parent's geometry must be current before it is read.
        parent->ensurePolished();
        parent->installEventFilter(this);
        _centre_on_parent();
    }

    spinner_timer_.setSingleShot(true);
    connect(&spinner_timer_, &QTimer::timeout, this, &LoadingDialog::_animate_spinner);
    animation_active = true;
    show();
    _animate_spinner();
}

LoadingDialog::~LoadingDialog() { animation_active = false; }

void LoadingDialog::_animate_spinner() {
    if (!animation_active) return;
    spinner_label->setText(spinner_label->text() == kHourglassRunning ? kHourglassDone : kHourglassRunning);
    spinner_timer_.start(kSpinnerStepMs);
}

void LoadingDialog::update_status(const QString& text) {
    status_label->setText(text);
    _fit_height();
    status_label->repaint();
}

void LoadingDialog::update_main_text(const QString& text) {
    main_label->setText(text);
    _fit_height();
    main_label->repaint();
}

void LoadingDialog::show_progress(std::uint64_t done, std::uint64_t total) {
    if (total == 0) {
        progress->setRange(0, 0);
        return;
    }
    progress->setRange(0, 1000);
    progress->setValue(static_cast<int>(std::min<std::uint64_t>(done, total) * 1000 / total));
}

void LoadingDialog::_fit_height() {
    // 400 x 200 cannot hold the hourglass, both texts and the bar with their margins, so the dialog
    // is as tall as its content needs (never below 200) instead of cutting lines and the bar off.
    // It stays centred where it was, and the user still cannot resize it.
    const int needed = std::max(kHeight, layout()->totalHeightForWidth(kWidth));
    if (needed == height()) return;
    const int shift = (needed - height()) / 2;
    setFixedSize(kWidth, needed);
    if (parentWidget())
        _centre_on_parent();
    else
        move(x(), y() - shift);
    layout()->activate();
}

void LoadingDialog::_centre_on_parent() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    QRect area = parent->geometry();
    if (!parent->isVisible() || parent->isMinimized())
        if (QScreen* screen = parent->screen()) area = screen->availableGeometry();
    move(centred_position(area, width(), height()));
}

bool LoadingDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget()) {
        const QEvent::Type t = event->type();
        if (t == QEvent::Move || t == QEvent::Resize || t == QEvent::Show || t == QEvent::Hide ||
            t == QEvent::WindowStateChange)
            _centre_on_parent();
    }
    return QDialog::eventFilter(watched, event);
}

void LoadingDialog::close_dialog() {
    animation_active = false;
    spinner_timer_.stop();
    progress->setRange(0, 1);
    // Hidden while still application-modal: Qt lifts the block on the other windows only when a
    // modal window hides. Changing the modality of a shown dialog first would leave every other
    // window blocked for good, long after this dialog is gone.
    hide();
    deleteLater();
}

void LoadingDialog::closeEvent(QCloseEvent* event) { event->ignore(); }

void LoadingDialog::reject() {}

}  // namespace talmirone

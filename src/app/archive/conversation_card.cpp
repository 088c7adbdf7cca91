#include "app/archive/conversation_card.h"

#include <QEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "app/archive/archive_fonts.h"
#include "app/archive/conversation_archive.h"
#include "app/ui/look.h"

namespace talmirone::archive {

namespace {

constexpr int kPreviewLimit = 80;
constexpr const char* kUnknown = "Unbekannt";

std::optional<LocalTime> timestamp_of(const nlohmann::ordered_json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find("timestamp");
    if (it == record.end()) return std::nullopt;
    return parse_iso_value(*it);
}

// "{minutes}:{seconds} Min." of last minus first, whole minutes and whole remaining seconds.
QString duration_text(qint64 microseconds) {
    const double seconds = static_cast<double>(microseconds) / 1e6;
    const double minutes = std::floor(seconds / 60.0);
    const auto rest = static_cast<int>(std::floor(seconds - minutes * 60.0));
    return QStringLiteral("%1:%2 Min.").arg(static_cast<qint64>(minutes)).arg(rest, 2, 10, QLatin1Char('0'));
}

}  // namespace

QString shorten(const QString& text, int limit) {
    const QList<uint> code_points = text.toUcs4();
    if (code_points.size() <= limit) return text;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(code_points.constData()), limit) +
           QStringLiteral("...");
}

CardSummary CardSummary::of(const nlohmann::ordered_json& content, const QString& file_name) {
    CardSummary s;
    std::optional<LocalTime> when;
    if (ConversationArchive::has_start_time(content))
        when = ConversationArchive::start_time_of(content);
    else
        when = time_from_file_name(QFileInfo(file_name).completeBaseName());
    s.date = when ? when->format(QStringLiteral("dd.MM.yyyy")) : QString(kUnknown);
    s.time = when ? when->format(QStringLiteral("HH:mm")) : QString();

    const nlohmann::ordered_json messages = ConversationArchive::messages_of(content);
    const bool list = messages.is_array();
    s.count = list ? static_cast<int>(messages.size()) : 0;

    s.duration = kUnknown;
    if (list && messages.size() >= 2) {
        const auto first = timestamp_of(messages.front()), last = timestamp_of(messages.back());
        if (first && last) s.duration = duration_text(last->wall_microseconds() - first->wall_microseconds());
    }
    if (list && !messages.empty() && messages.front().is_object()) {
        const auto text = messages.front().find("text");
        if (text != messages.front().end())
            s.preview =
                shorten(QString::fromStdString(ConversationArchive::display_text(*text)), kPreviewLimit);
    }
    return s;
}

ConversationCard::ConversationCard(const QString& file_path, nlohmann::ordered_json content, QWidget* parent)
    : QFrame(parent), file_path_(file_path), content_(std::move(content)) {
    summary_ = CardSummary::of(content_, QFileInfo(file_path_).fileName());
    setObjectName(QStringLiteral("conversation_card"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    content_part_ = new QWidget(this);
    content_part_->setAttribute(Qt::WA_TranslucentBackground);
    auto* column = new QVBoxLayout(content_part_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(20, 15, 20, 8);
    date_label_ = new QLabel(QStringLiteral("📅 %1  %2").arg(summary_.date, summary_.time), content_part_);
    date_label_->setFont(arial(17, true));
    top->addWidget(date_label_, 0, Qt::AlignLeft);
    top->addStretch(1);
    count_label_ = new QLabel(
        QStringLiteral("💬 %1 Nachrichten, ⏱️ %2").arg(summary_.count).arg(summary_.duration),
        content_part_);
    count_label_->setFont(arial(13));
    count_label_->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(ui::named_colour("gray").name()));
    top->addWidget(count_label_, 0, Qt::AlignRight);
    column->addLayout(top);

    if (!summary_.preview.isEmpty()) {
        preview_label_ = new QLabel(QStringLiteral("\"%1\"").arg(summary_.preview), content_part_);
        preview_label_->setFont(arial(13, false, true));
        preview_label_->setStyleSheet(QStringLiteral("color: #aaaaaa; background: transparent;"));
        preview_label_->setWordWrap(true);
        preview_label_->setMaximumWidth(550);
        preview_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        preview_label_->setTextFormat(Qt::PlainText);
        auto* preview_row = new QHBoxLayout;
        preview_row->setContentsMargins(20, 0, 20, 15);
        // Stretch 1 against the spacer's 0: the text takes the width up to its 550 px and wraps there.
        preview_row->addWidget(preview_label_, 1);
        preview_row->addStretch(0);
        column->addLayout(preview_row);
    } else {
        column->addSpacing(5);
    }
    date_label_->setTextFormat(Qt::PlainText);
    date_label_->setStyleSheet(QStringLiteral("background: transparent;"));
    row->addWidget(content_part_, 1);

    delete_button_ = new QPushButton(QStringLiteral("🗑️"), this);
    delete_button_->setFixedSize(45, 45);
    delete_button_->setFont(arial(20));
    delete_button_->setCursor(Qt::ArrowCursor);
    delete_button_->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #dc3545; border: none; border-radius: 8px; }"
                       "QPushButton:hover { background-color: #c82333; }"));
    auto* button_box = new QVBoxLayout;
    button_box->setContentsMargins(15, 15, 15, 15);
    button_box->addWidget(delete_button_, 0, Qt::AlignCenter);
    row->addLayout(button_box);
    connect(delete_button_, &QPushButton::clicked, this, [this] { emit delete_requested(this); });

    // Clicks on the content part or any of its labels select the card; the delete button does not.
    for (QWidget* w : {content_part_, static_cast<QWidget*>(date_label_), static_cast<QWidget*>(count_label_),
                       static_cast<QWidget*>(preview_label_)})
        if (w) w->installEventFilter(this);

    _set_colour(kNormalColour);
}

void ConversationCard::set_selected(bool selected) {
    selected_ = selected;
    _set_colour(selected ? kSelectedColour : kNormalColour);
}

void ConversationCard::enterEvent(QEnterEvent* event) {
    _set_colour(kHoverColour);
    QFrame::enterEvent(event);
}

void ConversationCard::leaveEvent(QEvent* event) {
    _set_colour(selected_ ? kSelectedColour : kNormalColour);
    QFrame::leaveEvent(event);
}

bool ConversationCard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        emit clicked(this);
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void ConversationCard::_set_colour(const QString& colour) {
    if (colour == colour_) return;
    colour_ = colour;
    setStyleSheet(QStringLiteral("QFrame#conversation_card { background-color: %1; border-radius: 10px; }")
                      .arg(colour));
}

}  // namespace talmirone::archive

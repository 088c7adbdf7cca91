#include "app/window/chat_bubble.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/look.h"

namespace talmirone {

ChatBubble::ChatBubble(const QString& text, bool is_caller, const BubbleLook& look, QWidget* parent)
    : QFrame(parent), is_caller_(is_caller) {
    setObjectName("ChatBubble");
    const QString bg = ui::named_colour(is_caller ? look.caller_color : look.user_color).name();
    const QString fg = ui::named_colour(look.text_color).name();
    setStyleSheet(QStringLiteral("QFrame#ChatBubble { background-color: %1; border-radius: 10px; }"
                                 "QLabel { color: %2; background: transparent; }")
                      .arg(bg, fg));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    speaker_label_ = new QLabel(is_caller ? QStringLiteral("Anrufer") : look.user_name, this);
    QFont header("Arial");
    header.setPointSize(look.header_font_size);
    header.setBold(true);
    speaker_label_->setFont(header);
    speaker_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    speaker_label_->setContentsMargins(look.bubble_padding, 5, look.bubble_padding, 0);
    layout->addWidget(speaker_label_, 0, Qt::AlignLeft);

    text_label_ = new QLabel(text, this);
    QFont body("Arial");
    body.setPointSize(look.font_size);
    text_label_->setFont(body);
    text_label_->setTextFormat(Qt::PlainText);
    text_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_label_->setContentsMargins(look.bubble_padding, 0, look.bubble_padding, look.bubble_padding);
    text_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Short texts keep their natural width; longer ones wrap at the wrap width.
    const int natural = QFontMetrics(body).horizontalAdvance(text);
    if (natural > kWrapWidth) {
        text_label_->setWordWrap(true);
        text_label_->setFixedWidth(kWrapWidth + 2 * look.bubble_padding);
    }
    layout->addWidget(text_label_, 0, Qt::AlignLeft);
}

}  // namespace talmirone

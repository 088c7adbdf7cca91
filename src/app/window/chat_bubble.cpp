#include "app/window/chat_bubble.h"

#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/contrast.h"
#include "app/ui/look.h"

namespace talmirone {

ChatBubble::ChatBubble(const QString& text, bool is_caller, const BubbleLook& look, QWidget* parent)
    : QFrame(parent), is_caller_(is_caller) {
    setObjectName("ChatBubble");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    speaker_label_ = new QLabel(this);
    speaker_label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(speaker_label_, 0, Qt::AlignLeft);

    text_label_ = new QLabel(text, this);
    text_label_->setTextFormat(Qt::PlainText);
    text_label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text_label_, 0, Qt::AlignLeft);
    apply_look(look);
}

void ChatBubble::apply_look(const BubbleLook& look) {
    static const BubbleLook defaults;
    fill_ = ui::named_colour(is_caller_ ? look.caller_color : look.user_color);
    if (!fill_.isValid()) fill_ = ui::named_colour(is_caller_ ? defaults.caller_color : defaults.user_color);
    text_ = ui::readable_text_colour(fill_, ui::named_colour(look.text_color));
    setStyleSheet(QStringLiteral("QFrame#ChatBubble { background-color: %1; border-radius: 10px; }"
                                 "QLabel { color: %2; background: transparent; }")
                      .arg(fill_.name(), text_.name()));

    speaker_label_->setText(is_caller_ ? QStringLiteral("Anrufer") : look.user_name);
    QFont header("Arial");
    header.setPointSize(look.header_font_size);
    header.setBold(true);
    speaker_label_->setFont(header);
    speaker_label_->setContentsMargins(look.bubble_padding, 5, look.bubble_padding, 0);

    QFont body("Arial");
    body.setPointSize(look.font_size);
    text_label_->setFont(body);
    text_label_->setContentsMargins(look.bubble_padding, 0, look.bubble_padding, look.bubble_padding);
    padding_ = look.bubble_padding;
    _apply_text_style();
}

void ChatBubble::set_text(const QString& text, bool provisional) {
    provisional_ = provisional;
    text_label_->setText(text);
    _apply_text_style();
}

void ChatBubble::_apply_text_style() {
    QFont body = text_label_->font();
    body.setItalic(provisional_);
    text_label_->setFont(body);
    // A draft's text a little toward the fill colour: visibly not yet the final words, still readable.
    const auto mix = [](int text, int fill) { return (7 * text + 3 * fill) / 10; };
    const QColor shown = provisional_
                             ? QColor(mix(text_.red(), fill_.red()), mix(text_.green(), fill_.green()),
                                      mix(text_.blue(), fill_.blue()))
                             : text_;
    text_label_->setStyleSheet(QStringLiteral("color: %1;").arg(shown.name()));
    // Short texts keep their natural width; longer ones wrap at the wrap width.
    const bool wraps = QFontMetrics(body).horizontalAdvance(text_label_->text()) > kWrapWidth;
    text_label_->setWordWrap(wraps);
    if (wraps) {
        text_label_->setFixedWidth(kWrapWidth + 2 * padding_);
    } else {
        text_label_->setMinimumWidth(0);
        text_label_->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

}  // namespace talmirone

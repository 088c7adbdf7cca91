#include "app/settings/display_tab.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "app/settings/settings_widgets.h"
#include "app/ui/dialogs.h"
#include "app/ui/look.h"
#include "core/config.h"

namespace talmirone::settings {

namespace {
constexpr int kFontMin = kFontSizeMin;
constexpr int kFontMax = kFontSizeMax;
constexpr int kCaptionLimit = 40;          // characters of a name shown on the button
constexpr int kCaptionPadding = 8;         // pixels between a colour button's caption and its edges
constexpr int kSmallestCaptionPoints = 9;  // 12 px at 96 dpi, above the dialog's smallest text

QPushButton* colour_button(const QString& caption, QWidget* parent) {
    auto* b = new QPushButton(caption, parent);
    b->setMinimumWidth(150);
    fix_button_height(b, 60);
    // Equal thirds of the row whatever the captions say: the caption font is fitted to the width,
    // not the width to the caption.
    b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return b;
}

// A check box with a two-line hint below it (hints do not wrap).
QCheckBox* add_switch(QVBoxLayout* page, QWidget* content, const QString& text, const QString& hint_text,
                      bool checked) {
    auto* box = new QCheckBox(text, content);
    box->setFont(arial(12));
    box->setChecked(checked);
    add_indented(page, box, 20);
    add_indented(page, hint(hint_text, content), 40);
    return box;
}
}  // namespace

QString user_button_caption(const std::string& name) {
    if (name.empty()) return QStringLiteral("Ich");
    QString caption = QString::fromStdString(name);
    // Control characters would break the caption into lines; a blank stands in for each.
    for (QChar& c : caption)
        if (c.category() == QChar::Other_Control) c = QLatin1Char(' ');
    if (caption.size() > kCaptionLimit) caption = caption.left(kCaptionLimit - 1) + QStringLiteral("…");
    return caption;
}

DisplayTab::DisplayTab(EditedValues& values, QWidget* parent) : QWidget(parent), values_(values) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* page = nullptr;
    outer->addWidget(scrolling_page(this, 5, page));
    QWidget* content = page->parentWidget();

    page->addWidget(heading(QStringLiteral("Personalisierung"), content));
    page->addWidget(new QLabel(QStringLiteral("Ihr Name (wird im Transkript angezeigt):"), content));
    name_field = new QLineEdit(content);
    name_field->setFixedSize(200, 35);
    name_field->setFont(arial(13));
    name_field->setPlaceholderText(QStringLiteral("z.B. Ich"));
    name_field->setMaxLength(1 << 20);  // the stored name is shown whole, however long
    name_field->setText(QString::fromStdString(values_.user_name));
    name_field->setCursorPosition(0);
    add_indented(page, name_field, 20);
    add_indented(
        page,
        hint(QStringLiteral("Ihr Name erscheint im Transkript-Fenster über Ihren Nachrichten (leer: 'Ich')."),
             content),
        40);
    add_separator(page, content);

    page->addWidget(heading(QStringLiteral("Farben (zum Ändern anklicken)"), content));
    auto* row_widget = new QWidget(content);
    row_widget->setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(20, 0, 0, 0);
    row->setSpacing(5);
    caller_button = colour_button(QStringLiteral("Anrufer"), row_widget);
    user_button = colour_button(user_button_caption(values_.user_name), row_widget);
    bg_button = colour_button(QStringLiteral("Hintergrund"), row_widget);
    for (QPushButton* b : {caller_button, user_button, bg_button}) row->addWidget(b, 1);
    page->addWidget(row_widget);
    connect(caller_button, &QPushButton::clicked, this,
            [this] { choose_colour_and_update(values_.caller_color, caller_button); });
    connect(user_button, &QPushButton::clicked, this,
            [this] { choose_colour_and_update(values_.user_color, user_button); });
    connect(bg_button, &QPushButton::clicked, this,
            [this] { choose_colour_and_update(values_.bg_color, bg_button); });
    update_button_colours();
    add_indented(
        page, hint(QStringLiteral("Die Buttons zeigen die aktuellen Farben. Zum Ändern anklicken."), content),
        40);
    add_separator(page, content);

    page->addWidget(heading(QStringLiteral("Schriftgröße"), content));
    page->addWidget(new QLabel(QStringLiteral("Chat-Schriftgröße:"), content));
    auto* slider_row_widget = new QWidget(content);
    auto* slider_row = new QHBoxLayout(slider_row_widget);
    slider_row->setContentsMargins(20, 0, 0, 0);
    font_slider = new QSlider(Qt::Horizontal, slider_row_widget);
    font_slider->setRange(kFontMin, kFontMax);
    font_slider->setSingleStep(1);
    font_slider->setPageStep(1);
    font_slider->setFixedWidth(300);
    // A stored size outside the slider's range is shown at the nearest end and kept until moved.
    font_slider->setValue(std::clamp(values_.font_size, kFontMin, kFontMax));
    font_value_label = new QLabel(QString::number(values_.font_size), slider_row_widget);
    font_value_label->setFixedWidth(40);
    font_value_label->setFont(arial(14, true));
    slider_row->addWidget(font_slider);
    slider_row->addWidget(font_value_label);
    slider_row->addStretch(1);
    page->addWidget(slider_row_widget);
    add_separator(page, content);

    page->addWidget(heading(QStringLiteral("Mitlesen"), content));
    live_preview_box =
        add_switch(page, content, QStringLiteral("Live-Vorschau"),
                   QStringLiteral("Zeigt die Worte des Anrufers schon, während er spricht (heller, "
                                  "vorläufig);\nder endgültige Text ersetzt sie in derselben Sprechblase."),
                   values_.live_preview);
    // Off by default: the user knows their own words, and their drafts take time the caller's need.
    live_preview_user_box =
        add_switch(page, content, QStringLiteral("Live-Vorschau auch für meine Worte"),
                   QStringLiteral("Zeigt auch Ihre eigenen Worte schon, während Sie sprechen.\n"
                                  "Braucht mehr Rechenzeit; die Worte des Anrufers haben immer Vorrang."),
                   values_.live_preview_user);
    live_preview_user_box->setEnabled(values_.live_preview);
    add_separator(page, content);

    page->addWidget(heading(QStringLiteral("Gespräche"), content));
    // Two short lines: hints do not wrap, and a long one would widen the whole page.
    auto_save_box =
        add_switch(page, content, QStringLiteral("Jedes Gespräch am Ende des Anrufs automatisch speichern"),
                   QStringLiteral("Nur einschalten, wenn alle Gesprächspartner dem Speichern zustimmen.\n"
                                  "Sonst fragt Talmirone, bevor ein ungespeichertes Gespräch verloren geht."),
                   values_.auto_save);
    page->addStretch(1);
    _on_font_size_changed();

    connect(live_preview_box, &QCheckBox::toggled, this, [this](bool on) {
        values_.live_preview = on;
        // Without the Live-Vorschau there are no drafts at all: the user's switch has nothing to add.
        live_preview_user_box->setEnabled(on);
    });
    connect(live_preview_user_box, &QCheckBox::toggled, this,
            [this](bool on) { values_.live_preview_user = on; });
    connect(auto_save_box, &QCheckBox::toggled, this, [this](bool on) { values_.auto_save = on; });
    connect(name_field, &QLineEdit::textEdited, this, [this] { _on_name_changed(); });
    connect(font_slider, &QSlider::valueChanged, this, [this](int v) {
        values_.font_size = v;
        _on_font_size_changed();
    });
}

void DisplayTab::_on_name_changed() {
    values_.user_name = name_field->text().toStdString();
    _fit_button_fonts();
}

void DisplayTab::_on_font_size_changed() {
    font_value_label->setText(QString::number(values_.font_size));
    // The buttons show the chat size; a stored size the slider cannot show is drawn at its nearest end.
    _fit_button_fonts();
}

void DisplayTab::_fit_button_fonts() {
    const int points = std::clamp(values_.font_size, kFontMin, kFontMax);
    const std::pair<QPushButton*, QString> buttons[] = {{caller_button, QStringLiteral("Anrufer")},
                                                        {user_button, user_button_caption(values_.user_name)},
                                                        {bg_button, QStringLiteral("Hintergrund")}};
    for (const auto& [b, caption] : buttons) {
        // Large sizes step down until the caption fits the button's width, down to the smallest
        // readable size; a caption that is too long even then is cut with "…" (the whole one in the
        // tooltip). The preview shows the chat size as far as the row has room for it.
        const int room = b->width() - 2 * kCaptionPadding;
        QFont f = chat_preview_font(points);
        while (f.pointSize() > kSmallestCaptionPoints && QFontMetrics(f).horizontalAdvance(caption) > room)
            f.setPointSize(f.pointSize() - 1);
        b->setFont(f);
        const QString shown = QFontMetrics(f).elidedText(caption, Qt::ElideRight, std::max(room, 0));
        b->setText(shown);
        const QString whole = b == user_button && !values_.user_name.empty()
                                  ? QString::fromStdString(values_.user_name).simplified()
                                  : caption;
        b->setToolTip(shown == whole ? QString() : whole);
    }
}

void DisplayTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _fit_button_fonts();
}

void DisplayTab::update_button_colours() {
    const std::pair<QPushButton*, const std::string*> buttons[] = {{caller_button, &values_.caller_color},
                                                                   {user_button, &values_.user_color},
                                                                   {bg_button, &values_.bg_color}};
    static const GUIConfig defaults;
    const std::string fallbacks[] = {defaults.caller_color, defaults.user_color, defaults.bg_color};
    int i = 0;
    for (const auto& [button, colour] : buttons) {
        // A colour that is no colour shows its default, without touching the others.
        QColor fill = ui::named_colour(QString::fromStdString(*colour));
        if (!fill.isValid()) fill = ui::named_colour(QString::fromStdString(fallbacks[i]));
        ++i;
        const QString text = QString::fromStdString(contrast_colour(fill.name().toStdString()));
        fix_button_height(
            button, 60,
            QStringLiteral("QPushButton { background-color: %1; color: %2; border-radius: 10px; }")
                .arg(fill.name(), text));
        button->setProperty("fill_colour", fill.name());
        button->setProperty("text_colour", text);
    }
}

void DisplayTab::choose_colour_and_update(std::string& value, QPushButton*) {
    const QString chosen =
        ui::Dialogs::colour(this, QStringLiteral("Farbe wählen"), QString::fromStdString(value));
    if (chosen.isEmpty()) return;
    value = chosen.toStdString();
    update_button_colours();
}

}  // namespace talmirone::settings

#pragma once
// Building blocks shared by the settings tabs: fonts, headings, hints, separators and the
// scrolling page each tab consists of. GUI thread only.
#include <QFont>
#include <QString>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace talmirone::settings {

// The dialog's own texts are sized in pixels, like its fixed 600 x 700 layout, so that every line
// fits the window whatever the screen's resolution.
QFont arial(int pixels, bool bold = false);
// No text of the dialog is smaller (hints and warnings are this size).
inline constexpr int kSmallestTextPixels = 11;
// Segoe UI where it exists, else a sans-serif font of similar width; sized in pixels.
QFont segoe(int pixels, bool bold = false);
// Arial bold in points, as the chat bubbles size it: the colour buttons preview the chat font.
QFont chat_preview_font(int points);

// A tab page holding one vertically scrolling frame; `content` receives the page's layout.
QScrollArea* scrolling_page(QWidget* parent, int margin, QVBoxLayout*& content);

// Adds `widget` to `layout`, indented by `indent` pixels.
void add_indented(QVBoxLayout* layout, QWidget* widget, int indent);

// Fixes a push button's height also under the application's style sheet, whose minimum height
// would otherwise win; `extra_style` adds rules for the button (colours).
void fix_button_height(QPushButton* button, int height, const QString& extra_style = {});

QLabel* heading(const QString& text, QWidget* parent);
// Arial 9, grey, left-justified.
QLabel* hint(const QString& text, QWidget* parent);
// A frame 2 pixels high across the page, colour gray30, with 15 pixels above and below.
void add_separator(QVBoxLayout* layout, QWidget* parent);

}  // namespace talmirone::settings

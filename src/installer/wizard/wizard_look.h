#pragma once
// The wizard's look: Arial in points, widths and heights counted in characters and lines of the
// widget's font, coloured boxes with a thin border, and the flat buttons. GUI thread only.
#include <QFont>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace talmirone::installer {

QFont arial(int points, bool bold = false);

// Minimum width of `chars` average characters (plus the widget's padding) and, when lines > 0,
// a minimum height of that many text lines.
void set_text_size(QWidget* widget, int chars, int lines = 0);

// A label with the font, text colour (empty: the default) and alignment given.
QLabel* make_label(const QString& text, const QFont& font, const QString& colour = {}, bool left = false);

// A frame with a background colour and, when asked, a 1-pixel solid border. name is its object
// name (tests find boxes by it).
QFrame* make_box(const QString& background, bool border, const QString& name = "box");

// Sets a label's background (keeps its font and text).
void set_label_background(QLabel* label, const QString& background);

// A button in the given font and width; flat buttons get colours and a hand cursor.
QPushButton* make_button(const QString& text, const QFont& font, int chars, int lines = 0);
void make_flat(QPushButton* button, const QString& background, const QString& foreground);

// Colours of the pages. Every text on them reaches at least 4.5:1 against what it stands on: black
// on the light boxes (orange #ffa500 included: 10.6:1), the dark green and red as text on white or
// light grey and as the background of white text (5.9:1 and more).
inline constexpr const char* kLightGreen = "lightgreen";
inline constexpr const char* kOrange = "orange";
inline constexpr const char* kLightGrey = "#f0f0f0";
inline constexpr const char* kLightYellow = "lightyellow";
inline constexpr const char* kLightBlue = "lightblue";
inline constexpr const char* kDarkGreen = "#1b5e20";
inline constexpr const char* kDarkRed = "#b71c1c";
inline constexpr const char* kDarkOrange = "#8a4b00";
inline constexpr const char* kGreyText = "#555555";

}  // namespace talmirone::installer

#pragma once
// The main program's appearance: Fusion style with a dark palette and the default blue accent,
// plus helpers for the coloured, rounded push buttons of the windows. GUI thread only.
#include <QColor>
#include <QString>

class QPushButton;

namespace talmirone::ui {

// Sets the dark Fusion look on the running QApplication; safe to call more than once.
void apply_dark_look();

// The accent colour of buttons without colours of their own.
inline constexpr const char* kAccentBlue = "#1f6aa5";
inline constexpr const char* kAccentBlueHover = "#144870";

// A colour from its #rrggbb text or its X11 name: Qt's names, the X11 grey levels ("gray0" ..
// "gray100", also spelled "grey"), and the X11 values of the names whose SVG value differs
// ("gray", "green", "maroon", "purple"). Invalid texts give an invalid QColor.
QColor named_colour(const QString& text);

// A rounded button with its own background and hover colour (colour names or #rrggbb).
void set_button_colours(QPushButton* button, const QString& background, const QString& hover);

}  // namespace talmirone::ui

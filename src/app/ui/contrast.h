#pragma once
// Contrast between colours as the accessibility guidelines compute it: the relative luminance of a
// colour and the ratio (L1 + 0.05) / (L2 + 0.05) of two of them, from 1:1 to 21:1. Normal text needs
// at least 4.5:1 against its background. Pure; any thread.
#include <QColor>

namespace talmirone::ui {

inline constexpr double kMinimumTextContrast = 4.5;

// 0 for black to 1 for white (sRGB channels linearised, weighted 0.2126 / 0.7152 / 0.0722).
double relative_luminance(const QColor& colour);
// The contrast ratio of two colours, the lighter one first: at least 1.
double contrast_ratio(const QColor& a, const QColor& b);
// The text colour to use on `background`: `preferred` when it reaches 4.5:1 (a user's own choice stays
// as it is where it is readable), else black or white, whichever contrasts more. An invalid
// `preferred` counts as unreadable.
QColor readable_text_colour(const QColor& background, const QColor& preferred);

}  // namespace talmirone::ui

#include "app/ui/contrast.h"

#include <algorithm>
#include <cmath>

namespace talmirone::ui {

namespace {
double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}
}  // namespace

double relative_luminance(const QColor& colour) {
    const QColor c = colour.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_text_colour(const QColor& background, const QColor& preferred) {
    if (preferred.isValid() && contrast_ratio(background, preferred) >= kMinimumTextContrast)
        return preferred;
    const QColor black(0, 0, 0), white(255, 255, 255);
    return contrast_ratio(background, black) >= contrast_ratio(background, white) ? black : white;
}

}  // namespace talmirone::ui

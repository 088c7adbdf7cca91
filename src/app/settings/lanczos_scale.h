#pragma once
// Lanczos resampling (three lobes) of an image to a new size, as the info tab scales its logo.
// Any thread.
#include <QImage>

namespace talmirone::settings {

// `image` resampled to width x height (each at least 1) with a Lanczos-3 filter, widened by the
// scale factor when shrinking so that every source pixel contributes; colours are filtered with
// premultiplied alpha. The result is ARGB32 premultiplied.
QImage lanczos_scaled(const QImage& image, int width, int height);

}  // namespace talmirone::settings

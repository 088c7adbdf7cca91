#include "app/settings/lanczos_scale.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace talmirone::settings {

namespace {

constexpr double kLobes = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos(double x) { return std::abs(x) < kLobes ? sinc(x) * sinc(x / kLobes) : 0.0; }

// For each output position along one axis: the first source index and the normalised weights.
struct Taps {
    int first = 0;
    std::vector<double> weights;
};

std::vector<Taps> taps_for(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double widen = std::max(1.0, scale);  // a shrink widens the filter to cover every source pixel
    const double support = kLobes * widen;
    std::vector<Taps> out(static_cast<std::size_t>(out_size));
    for (int o = 0; o < out_size; ++o) {
        const double centre = (o + 0.5) * scale;
        const int first = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int last = std::min(in_size - 1, static_cast<int>(std::ceil(centre + support)));
        Taps& t = out[static_cast<std::size_t>(o)];
        t.first = first;
        double sum = 0.0;
        for (int i = first; i <= last; ++i) {
            const double w = lanczos((i + 0.5 - centre) / widen);
            t.weights.push_back(w);
            sum += w;
        }
        if (sum != 0.0)
            for (double& w : t.weights) w /= sum;
    }
    return out;
}

}  // namespace

QImage lanczos_scaled(const QImage& image, int width, int height) {
    width = std::max(1, width);
    height = std::max(1, height);
    const QImage src = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int sw = src.width(), sh = src.height();
    if (sw == 0 || sh == 0) return {};

    // Horizontal pass into floats (four channels per pixel), then the vertical pass into the result.
    const std::vector<Taps> across = taps_for(sw, width);
    std::vector<double> mid(static_cast<std::size_t>(width) * sh * 4, 0.0);
    for (int y = 0; y < sh; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const Taps& t = across[static_cast<std::size_t>(x)];
            double acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const QRgb p = row[t.first + static_cast<int>(k)];
                const double w = t.weights[k];
                acc[0] += w * qRed(p);
                acc[1] += w * qGreen(p);
                acc[2] += w * qBlue(p);
                acc[3] += w * qAlpha(p);
            }
            std::copy(acc, acc + 4, mid.begin() + (static_cast<std::ptrdiff_t>(y) * width + x) * 4);
        }
    }
    const std::vector<Taps> down = taps_for(sh, height);
    QImage out(width, height, QImage::Format_ARGB32_Premultiplied);
    auto channel = [](double v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int y = 0; y < height; ++y) {
        const Taps& t = down[static_cast<std::size_t>(y)];
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            double acc[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const double* p =
                    &mid[(static_cast<std::size_t>(t.first + static_cast<int>(k)) * width + x) * 4];
                for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * p[c];
            }
            // Premultiplied: no colour channel may exceed the alpha (ringing can overshoot it).
            const int a = channel(acc[3]);
            row[x] = qRgba(std::min(channel(acc[0]), a), std::min(channel(acc[1]), a),
                           std::min(channel(acc[2]), a), a);
        }
    }
    return out;
}

}  // namespace talmirone::settings

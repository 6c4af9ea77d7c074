#include "app/widgets/text_contrast.h"

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {

double linear(double channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor with_lightness(const QColor& c, double lightness) {
    QColor out = QColor::fromHslF(c.hslHueF(), c.hslSaturationF(), float(lightness), c.alphaF());
    return out.toRgb();
}

}  // namespace

double relative_luminance(const QColor& color) {
    const QColor c = color.toRgb();
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_text_color(const QColor& color, const QColor& background) {
    if (!color.isValid() || !background.isValid()) return color;
    const bool light_background = background.toHsl().lightnessF() >= 0.5;
    const double bg_luminance = relative_luminance(background);
    if (light_background && relative_luminance(color) < bg_luminance) return color;
    if (contrast_ratio(color, background) >= MIN_TEXT_CONTRAST) return color;

    // Lightness moves away from the background: up on a dark one, down on a
    // light one. Luminance grows with HSL lightness (hue and saturation
    // fixed), so the nearest shade that reaches the ratio is found by halving.
    const double start = color.toHsl().lightnessF();
    const double end = light_background ? 0.0 : 1.0;
    if (contrast_ratio(with_lightness(color, end), background) < MIN_TEXT_CONTRAST)
        return light_background ? QColor(Qt::black) : QColor(Qt::white);
    double near = start, far = end;  // `far` always reaches the ratio
    for (int i = 0; i < 24; ++i) {
        const double mid = (near + far) / 2;
        if (contrast_ratio(with_lightness(color, mid), background) >= MIN_TEXT_CONTRAST)
            far = mid;
        else
            near = mid;
    }
    QColor out = with_lightness(color, far);
    // Rounded to 8-bit channels the shade may fall a hair short: one more
    // step away from the background.
    for (int step = 1; contrast_ratio(out, background) < MIN_TEXT_CONTRAST && step < 256; ++step)
        out = with_lightness(color, std::clamp(far + (light_background ? -step : step) / 255.0, 0.0, 1.0));
    return out;
}

}  // namespace vantrel

#pragma once
// Readable coloured text on any theme. The program's status and row colours
// were chosen for a light window; on a dark one the same hue is drawn
// lighter, just enough to stand out from the background by the contrast
// ratio of MIN_TEXT_CONTRAST (the WCAG measure for normal text).

#include <QColor>

namespace vantrel {

inline constexpr double MIN_TEXT_CONTRAST = 4.5;

// Relative luminance of a colour (sRGB, 0 = black, 1 = white).
double relative_luminance(const QColor& color);
// Contrast ratio of two colours, from 1 (same) to 21 (black on white).
double contrast_ratio(const QColor& a, const QColor& b);

// The shade to draw text of `color` in over `background`:
//   - on a light background (HSL lightness >= 0.5), a colour darker than
//     the background is kept as given (the light-theme palette);
//   - otherwise the colour is kept when it already has MIN_TEXT_CONTRAST,
//     else its lightness is moved away from the background's (lighter on a
//     dark background, darker on a light one), hue and saturation kept, to
//     the nearest shade that reaches MIN_TEXT_CONTRAST (white or black when
//     none does).
// The alpha of `color` is kept.
QColor readable_text_color(const QColor& color, const QColor& background);

}  // namespace vantrel

/*
 * Measures the font once and scales template units by it, rounding each value to the nearest
 * pixel.
 */
#include "ui/framework/dialog_units.h"

#include <QFontMetricsF>
#include <cmath>

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetricsF metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseX = metrics.horizontalAdvance(letters) / letters.size();
    baseY = metrics.height();
}

int DialogUnits::X(int units) const {
    // With baseX at 7, 10 units give 17.5, which lround takes up to 18.
    return static_cast<int>(std::lround(units * baseX / 4));
}

int DialogUnits::Y(int units) const {
    return static_cast<int>(std::lround(units * baseY / 8));
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
    return {X(x), Y(y), X(width), Y(height)};
}

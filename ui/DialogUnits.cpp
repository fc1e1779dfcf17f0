/*
 * Turns dialog units into pixels from two base units, given directly or measured from a font;
 * every conversion goes through ScaleRounded.
 */
#include "ui/DialogUnits.h"

#include <QFontMetrics>
#include <QString>

#include <cstdint>

namespace quorvex {

namespace {

// value * numerator / denominator, rounded to the nearest integer with halves away from zero; the
// product is taken in 64 bits, so it cannot overflow.
int ScaleRounded(int value, int numerator, int denominator) {
    const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
    const std::int64_t half = denominator / 2;
    // With a 7 px width: 3 units give 21, (21 + 2) / 4 = 5; 2 units give 14, (14 + 2) / 4 = 4, so
    // 3.5 rounds up; -2 units give (-14 - 2) / 4 = -4.
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}

int AverageLetterWidth(const QFontMetrics& metrics) {
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // width / 26 is twice the average over 52 letters, cut down to an integer; adding 1 and
    // halving rounds it: 390 px gives 15, then 8.
    return (width / 26 + 1) / 2;
}

}  // namespace

DialogUnits::DialogUnits(int averageCharWidth, int charHeight)
    : averageCharWidth(averageCharWidth), charHeight(charHeight) {}

DialogUnits::DialogUnits(const QFontMetrics& metrics)
    : DialogUnits(AverageLetterWidth(metrics), metrics.height()) {}

int DialogUnits::ToPixelsX(int units) const { return ScaleRounded(units, averageCharWidth, 4); }

int DialogUnits::ToPixelsY(int units) const { return ScaleRounded(units, charHeight, 8); }

QSize DialogUnits::Size(int cx, int cy) const { return {ToPixelsX(cx), ToPixelsY(cy)}; }

QRect DialogUnits::Rect(int x, int y, int cx, int cy) const {
    return {ToPixelsX(x), ToPixelsY(y), ToPixelsX(cx), ToPixelsY(cy)};
}

}  // namespace quorvex

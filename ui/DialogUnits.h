// Dialog units, the measure the windows' layouts are written in. One horizontal unit is a quarter
// of the dialog font's average character width, one vertical unit an eighth of its character
// height, so a layout keeps its proportions in any font and at any resolution.
//
// The average character width is the average advance of the 52 letters A-Z and a-z, rounded to
// whole pixels; the character height is the font's full height. Each converted value is rounded
// to the nearest pixel, halves away from zero. The font's own average-width field
// (QFontMetrics::averageCharWidth()) is not that average: at 9 pt it is 6 in DejaVu Sans and 8
// in WenQuanYi Micro Hei, where both fonts' letters average 7; layouts would come out too
// narrow for their texts in the one and too wide in the other.
#pragma once

#include <QRect>
#include <QSize>

class QFontMetrics;

namespace quorvex {

class DialogUnits {
public:
    // From the base units in pixels: average character width and character height.
    DialogUnits(int averageCharWidth, int charHeight);
    // From the metrics of the dialog's font.
    explicit DialogUnits(const QFontMetrics& metrics);

    int AverageCharWidth() const { return averageCharWidth; }
    int CharHeight() const { return charHeight; }

    // Horizontal dialog units to pixels.
    int ToPixelsX(int units) const;
    // Vertical dialog units to pixels.
    int ToPixelsY(int units) const;
    // A size (cx, cy) in dialog units, in pixels.
    QSize Size(int cx, int cy) const;
    // A rectangle in dialog units, in pixels: position and size are each converted on their own,
    // so the right edge is the rounded x plus the rounded cx, not the rounded x + cx.
    QRect Rect(int x, int y, int cx, int cy) const;

private:
    int averageCharWidth;
    int charHeight;
};

}  // namespace quorvex

#pragma once

#include <QFont>
#include <QRect>

// Converts dialog units to pixels from the dialog font's base units, as Windows does: the average
// width of the 52 letters / 4 horizontally, the font height / 8 vertically. Layouts so keep their
// proportions at any DPI or font size.
class DialogUnits {
  public:
    explicit DialogUnits(const QFont& font);

    QRect ToPixels(int x, int y, int width, int height) const;
    int X(int units) const;
    int Y(int units) const;

  private:
    double baseX;
    double baseY;
};

// How well a text reads on the screen, as the tests measure it from pixels: the contrast of the
// web's accessibility guidelines (1 alike, 21 black and white), reckoned here apart from the
// program's own code. Header only: the tests that use it draw with Qt's GUI module.
#pragma once

#include <QHash>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace testsupport {

inline double luminance(QRgb c)
{
    const auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

inline double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The contrast of a text against its ground within `area`: the ground is the colour most of
// the area has, the text's colour that of its pixels farthest from it (a letter's stem is drawn
// in the text's own colour). 0 when fewer than `least` pixels stand apart from the ground, too
// few to be a text.
inline double textContrast(const QImage &image, const QRect &area, int least = 12)
{
    QHash<QRgb, int> count;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++count[image.pixel(x, y) & 0xffffff];
    QRgb ground = 0;
    int most = -1;
    for (auto it = count.cbegin(); it != count.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    }
    double best = 1;
    int apart = 0;
    for (auto it = count.cbegin(); it != count.cend(); ++it) {
        const double c = contrast(it.key(), ground);
        best = std::max(best, c);
        if (c >= 1.5)
            apart += it.value();
    }
    return apart >= least ? best : 0;
}

} // namespace testsupport

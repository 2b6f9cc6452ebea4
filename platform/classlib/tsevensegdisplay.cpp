/*
 * Draws a text as red seven-segment bars. setDigits() keeps the text and reports a changed value
 * to accessibility; paintEvent() splits the width into one cell per character, asks segmentsOf()
 * for that character's bit mask and fills the bars whose bits are set. The mask's bit order ties
 * the enum, the tables and the bars in paintEvent() together, so they must change together.
 */
#include "platform/classlib/tsevensegdisplay.h"

#include "platform/classlib/taccessible.h"

#include <QPainter>

// Drawn here rather than with QLCDNumber: that one keeps its figures' proportions and fills the
// whole widget, while these share the width inside a fixed margin.

namespace {

enum Segment { segA = 1, segB = 2, segC = 4, segD = 8, segE = 16, segF = 32, segG = 64 };

} // namespace

TSevenSegDisplay::TSevenSegDisplay(QWidget *parent) : QWidget(parent), TControl(this)
{
    setFocusPolicy(Qt::NoFocus);
    setColor(clBlack);
}

void TSevenSegDisplay::setDigits(const QString &digits)
{
    // The copy lets the stored text be compared afterwards, so setting the same digits again
    // reports nothing. A decimal number is reported as that number; "1F" or an empty text gives an
    // empty QVariant, since toInt() would return a misleading 0.
    const QString before = m_digits;
    setShownText(m_digits, digits);
    bool number = false;
    const int n = m_digits.toInt(&number);
    if (m_digits != before)
        accessibleValueChanged(this, number ? QVariant(n) : QVariant());
}

int TSevenSegDisplay::segmentsOf(QChar c)
{
    static const int digits[10] = {
            segA | segB | segC | segD | segE | segF, // 0
            segB | segC, // 1
            segA | segB | segG | segE | segD, // 2
            segA | segB | segG | segC | segD, // 3
            segF | segG | segB | segC, // 4
            segA | segF | segG | segC | segD, // 5
            segA | segF | segG | segE | segC | segD, // 6
            segA | segB | segC, // 7
            segA | segB | segC | segD | segE | segF | segG, // 8
            segA | segB | segC | segD | segF | segG, // 9
    };
    // b and d take their small shapes, because a capital B would look like 8 and a capital D like
    // 0.
    static const int hex[6] = {
            segA | segB | segC | segE | segF | segG, // A
            segC | segD | segE | segF | segG, // b
            segA | segD | segE | segF, // C
            segB | segC | segD | segE | segG, // d
            segA | segD | segE | segF | segG, // E
            segA | segE | segF | segG, // F
    };
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return digits[u - u'0'];
    if (u >= u'A' && u <= u'F')
        return hex[u - u'A'];
    if (u >= u'a' && u <= u'f')
        return hex[u - u'a'];
    if (u == u'-')
        return segG;
    if (u == u'_')
        return segD;
    return 0;
}

void TSevenSegDisplay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), resolveColor(Color()));
    const QRect inner = rect().adjusted(Margin, Margin, -Margin, -Margin);
    const int n = int(m_digits.size());
    // Also keeps the divisions by n below from dividing by zero, and gives each cell at least one
    // pixel.
    if (n == 0 || inner.width() < n || inner.height() < 3)
        return;
    const QColor on = segmentColor();
    for (int i = 0; i < n; ++i) {
        const int segs = segmentsOf(m_digits.at(i));
        // Cell boundaries by rounding, so that the cells fill the width exactly.
        const int x0 = inner.left() + i * inner.width() / n;
        // With a width of 100 and three characters the boundaries lie at 0, 33, 66 and 100.
        const int x1 = inner.left() + (i + 1) * inner.width() / n;
        const int cellW = x1 - x0;
        const int gap = cellW >= 6 ? qMax(1, cellW / 8) : 0;
        const int fx = x0 + gap;
        const int fw = cellW - 2 * gap;
        const int fy = inner.top();
        const int fh = inner.height();
        const int t = qMax(1, qMin(fw, fh / 2) / 4);
        // For fw 30 and fh 60, t is 7 and midY lies 26 below the top. The upper uprights are then
        // 33 high and the lower 34: both cover the middle bar's 7 rows, so no hole shows at the
        // joint.
        const int midY = fy + (fh - t) / 2;
        const int upperH = midY + t - fy;
        const int lowerH = fy + fh - midY;
        // Horizontal bars stop short of the uprights when there is room, as on a real display.
        const int hx = fw > 3 * t ? fx + t : fx;
        const int hw = fw > 3 * t ? fw - 2 * t : fw;
        const QRect bars[7] = {
                QRect(hx, fy, hw, t), // a
                QRect(fx + fw - t, fy, t, upperH), // b
                QRect(fx + fw - t, midY, t, lowerH), // c
                QRect(hx, fy + fh - t, hw, t), // d
                QRect(fx, midY, t, lowerH), // e
                QRect(fx, fy, t, upperH), // f
                QRect(hx, midY, hw, t), // g
        };
        for (int s = 0; s < 7; ++s) {
            if (segs & (1 << s))
                p.fillRect(bars[s], on);
        }
    }
}

/*
 * Draws a round lamp from two stored values, a colour index and a lit flag. The setters only store
 * and request a repaint; paintEvent derives the fill from them each time.
 */
#include "platform/classlib/tled.h"

#include "platform/classlib/taccessible.h"

#include <QPainter>
#include <QRadialGradient>

TLed::TLed(QWidget *parent) : QWidget(parent), TControl(this)
{
    setFocusPolicy(Qt::NoFocus);
    resize(15, 15);
}

void TLed::setLedColor(int color)
{
    // An index outside lcGreen to lcBlue falls back to green.
    m_ledColor = (color >= lcGreen && color <= lcBlue) ? color : lcGreen;
    update();
}

void TLed::setLedCondition(bool lit)
{
    // Setting the same state again must not repaint or notify accessibility clients.
    if (lit == m_lit)
        return;
    m_lit = lit;
    update();
    accessibleValueChanged(this, lit ? 1 : 0);
}

QColor TLed::litColor(int ledColor)
{
    switch (ledColor) {
    case lcRed:
        return QColor(255, 0, 0);
    case lcYellow:
        return QColor(255, 255, 0);
    case lcBlue:
        return QColor(0, 0, 255);
    default:
        return QColor(0, 255, 0);
    }
}

QColor TLed::unlitColor(int ledColor)
{
    const QColor c = litColor(ledColor);
    // Three eighths of each channel: 255 becomes 95.
    return QColor(c.red() * 3 / 8, c.green() * 3 / 8, c.blue() * 3 / 8);
}

void TLed::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = qMin(width(), height());
    // The half-pixel inset keeps the outline inside: at 15 by 15 the ellipse spans 0.5 to 14.5,
    // its stroke 0 to 15.
    const QRectF lamp(QPointF((width() - d) / 2.0 + 0.5, (height() - d) / 2.0 + 0.5),
                      QSizeF(d - 1, d - 1));
    const QColor body = m_lit ? litColor(m_ledColor) : unlitColor(m_ledColor);
    // A glint towards the upper left; the lit lamp's is nearly white.
    QRadialGradient g(lamp.center(), lamp.width() / 2,
                      lamp.center() - QPointF(lamp.width() / 5, lamp.height() / 5));
    // Brightness beyond full lowers saturation instead, which whitens the lit glint.
    g.setColorAt(0, body.lighter(m_lit ? 180 : 140));
    g.setColorAt(0.55, body);
    g.setColorAt(1, body.darker(150));
    p.setPen(QPen(QColor(0, 0, 0, 160), 1));
    p.setBrush(g);
    p.drawEllipse(lamp);
}

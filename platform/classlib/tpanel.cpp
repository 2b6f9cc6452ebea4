#include "platform/classlib/tpanel.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

int validCut(int cut)
{
    return (cut == bvLowered || cut == bvRaised) ? cut : bvNone;
}

// Draws one bevel `width` pixels wide along the inside of `r` and returns what is left inside.
QRect drawBevel(QPainter &p, QRect r, int cut, int width, const QColor &light, const QColor &dark)
{
    if (cut == bvNone)
        return r;
    const QColor topLeft = cut == bvRaised ? light : dark;
    const QColor bottomRight = cut == bvRaised ? dark : light;
    for (int i = 0; i < width && r.width() > 0 && r.height() > 0; ++i) {
        p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
        p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
        p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
        p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
        // The lower-left and upper-right corner pixels belong to the top-left colour.
        p.fillRect(QRect(r.left(), r.bottom(), 1, 1), topLeft);
        p.fillRect(QRect(r.right(), r.top(), 1, 1), topLeft);
        r.adjust(1, 1, -1, -1);
    }
    return r;
}

} // namespace

TPanel::TPanel(QWidget *parent) : QFrame(parent), TControl(this)
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setColor(clDlgWindow);
    bevelsChanged();
}

void TPanel::setCaption(const QString &caption)
{
    m_caption = cutText(caption);
    update();
}

void TPanel::setAlignment(int alignment)
{
    m_alignment
            = (alignment == taLeftJustify || alignment == taRightJustify) ? alignment : taCenter;
    update();
}

void TPanel::setBevelOuter(int cut)
{
    m_bevelOuter = validCut(cut);
    bevelsChanged();
}

void TPanel::setBevelInner(int cut)
{
    m_bevelInner = validCut(cut);
    bevelsChanged();
}

void TPanel::setBevelWidth(int width)
{
    m_bevelWidth = qBound(1, width, 100);
    bevelsChanged();
}

void TPanel::setPenColor(TColor color)
{
    m_penColor = color;
    update();
}

void TPanel::bevelsChanged()
{
    // Controls aligned inside the panel stay within its bevels.
    const int m = ((m_bevelOuter != bvNone) + (m_bevelInner != bvNone)) * m_bevelWidth;
    setContentsMargins(m, m, m, m);
    update();
}

void TPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    QRect r = drawBevel(p, rect(), m_bevelOuter, m_bevelWidth, light, dark);
    r = drawBevel(p, r, m_bevelInner, m_bevelWidth, light, dark);
    if (m_caption.isEmpty())
        return;
    Qt::Alignment align = Qt::AlignVCenter;
    align |= m_alignment == taLeftJustify   ? Qt::AlignLeft
            : m_alignment == taRightJustify ? Qt::AlignRight
                                            : Qt::AlignHCenter;
    // The caption's colour is read on the panel's own background: a fixed one (the version's
    // blue) keeps its hue and becomes as light or dark as that ground needs.
    const QColor pen = m_penColor == clWindowText ? palette().color(QPalette::WindowText)
                                                  : resolveColor(m_penColor);
    p.setPen(readableOn(palette().color(QPalette::Window), pen));
    // The desktop's bitmap faces run narrower than their outline stand-ins here; a caption that
    // would be cut off is set a little narrower instead, in the same face and size.
    QFont f = font();
    const int room = r.width() - 2;
    const int needed = QFontMetrics(f).horizontalAdvance(m_caption);
    if (needed > room && room > 0)
        f.setStretch(qMax(75, room * 100 / needed));
    p.setFont(f);
    p.drawText(r, int(align) | Qt::TextSingleLine, m_caption);
}

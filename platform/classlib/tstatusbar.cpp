#include "platform/classlib/tstatusbar.h"

#include <QPainter>
#include <qdrawutil.h>

namespace {

constexpr int frameInset = 2;
constexpr int textIndent = 4;

} // namespace

TStatusBar::TStatusBar(QWidget *parent) : QWidget(parent), TControl(this)
{
    setFocusPolicy(Qt::NoFocus);
    setColor(clDlgWindow);
}

void TStatusBar::setSimpleText(const QString &text)
{
    setShownText(m_text, text);
}

QSize TStatusBar::sizeHint() const
{
    return QSize(100, fontMetrics().height() + 2 * (frameInset + 1) + 4);
}

void TStatusBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The background is the widget's own (its colour fills the window role).
    const QRect panel = rect().adjusted(frameInset, frameInset, -frameInset, -frameInset);
    if (panel.width() > 2 && panel.height() > 2)
        qDrawShadePanel(&p, panel, palette(), true, 1);
    const QRect textRect = panel.adjusted(textIndent, 1, -textIndent, -1);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               fontMetrics().elidedText(m_text, Qt::ElideRight, textRect.width()));
}

/*
 * Passes each paint event on to Redraw with the area to update.
 */
#include "platform/classlib/tpaintbox.h"

#include <QPaintEvent>
#include <QPainter>

TPaintBox::TPaintBox(QWidget *parent) : QWidget(parent), TControl(this)
{
    // Redraw fills the area itself, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
}

void TPaintBox::Redraw(QPainter &painter, const QRect &updateRect)
{
    painter.fillRect(updateRect, resolveColor(Color()));
    emit OnPaint(this);
}

void TPaintBox::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    Redraw(painter, event->rect());
}

/*
 * Turns Qt's events on an entry field into overridable reactions that raise the control's own
 * signals. The focus reactions run QLineEdit's handling themselves, while the mouse and resize
 * handlers run it before calling theirs.
 */
#include "platform/classlib/tedit.h"

#include <QFocusEvent>
#include <QMouseEvent>

TEdit::TEdit(QWidget *parent) : QLineEdit(parent), TControl(this)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // colorRole() already resolves to this class here, so the colour goes into Base.
    setColor(clEntryField);
    connect(this, &QLineEdit::textChanged, this, [this] { emit OnChange(this); });
}

void TEdit::MouseMove(Qt::KeyboardModifiers shift, int x, int y)
{
    emit OnMouseMove(this, shift, x, y);
}

void TEdit::Resized()
{
    emit OnResize(this);
}

void TEdit::FocusGained()
{
    if (m_focusEvent)
        QLineEdit::focusInEvent(m_focusEvent);
    emit OnEnter(this);
}

void TEdit::FocusLost()
{
    if (m_focusEvent)
        QLineEdit::focusOutEvent(m_focusEvent);
    emit OnExit(this);
}

Qt::FocusReason TEdit::FocusEventReason() const
{
    return m_focusEvent ? m_focusEvent->reason() : Qt::OtherFocusReason;
}

void TEdit::mouseMoveEvent(QMouseEvent *event)
{
    QLineEdit::mouseMoveEvent(event);
    const QPoint p = event->position().toPoint();
    // Flips y to count from the lower edge: in a field 20 high, 0 becomes 19 and 19 becomes 0.
    MouseMove(event->modifiers(), p.x(), height() - 1 - p.y());
}

void TEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    Resized();
}

void TEdit::focusInEvent(QFocusEvent *event)
{
    // Held only while the reaction runs; outside it FocusEventReason() gives OtherFocusReason.
    m_focusEvent = event;
    FocusGained();
    m_focusEvent = nullptr;
}

void TEdit::focusOutEvent(QFocusEvent *event)
{
    m_focusEvent = event;
    FocusLost();
    m_focusEvent = nullptr;
}

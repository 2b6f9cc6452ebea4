#include "platform/classlib/tform.h"

#include "platform/classlib/tapplication.h"
#include "platform/classlib/tlayoutloader.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace {
int screenHeight(const QWidget *w)
{
    const QScreen *s = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    return s ? s->geometry().height() : 0;
}

// Where the focus goes when the control that holds it is disabled: the nearest control before
// it in tab order that takes the focus and is no button, so that a Space or Return meant for
// the disabled control presses nothing. None when there is no such control.
QWidget *harmlessFocus(QWidget *window, QWidget *disabled)
{
    for (QWidget *w = disabled->previousInFocusChain(); w && w != disabled;
         w = w->previousInFocusChain()) {
        if (w->window() == window && w->isEnabled() && w->isVisibleTo(window)
            && (w->focusPolicy() & Qt::TabFocus) && !qobject_cast<QAbstractButton *>(w))
            return w;
    }
    return nullptr;
}

} // namespace

TForm::TForm(QWidget *parent) : QWidget(parent, Qt::Window), TControl(this)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    setColor(clDlgWindow);
    setBorderIcons(m_borderIcons);
}

TForm::~TForm() = default;

// The frame's lower edge is reckoned with the designed outer height, so that a position read
// back gives the value that was set, whatever frame the window manager draws.
int TForm::Left() const
{
    return isVisible() ? x() : m_left;
}

void TForm::setLeft(int v)
{
    m_left = v;
    applyPosition();
}

int TForm::Bottom() const
{
    return isVisible() ? shownBottom() : m_bottom;
}

int TForm::shownBottom() const
{
    return screenHeight(this) - y() - (m_frameHeight > 0 ? m_frameHeight : height());
}

void TForm::setBottom(int v)
{
    m_bottom = v;
    applyPosition();
}

void TForm::applyPosition()
{
    const int h = m_frameHeight > 0 ? m_frameHeight : height();
    move(m_left, screenHeight(this) - m_bottom - h);
}

void TForm::setFrameHeight(int v)
{
    m_frameHeight = v;
    applyPosition();
}

void TForm::setClientWidth(int v)
{
    resize(v, height());
    applyTrackLimits();
}

void TForm::setClientHeight(int v)
{
    resize(width(), v);
    applyTrackLimits();
    applyPosition();
}

void TForm::applyTrackLimits()
{
    // Tracking limits equal to the outer size leave no way to resize: fix the client area.
    const bool fixed = m_minTrackWidth > 0 && m_minTrackWidth == m_maxTrackWidth
            && m_minTrackHeight > 0 && m_minTrackHeight == m_maxTrackHeight;
    if (fixed)
        setFixedSize(width(), height());
}

void TForm::setBorderIcons(int icons)
{
    m_borderIcons = icons;
    Qt::WindowFlags f = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (icons & biSystemMenu)
        f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (icons & biMinimize)
        f |= Qt::WindowMinimizeButtonHint;
    if (icons & biMaximize)
        f |= Qt::WindowMaximizeButtonHint;
    setWindowFlags(f);
}

void TForm::LoadLayout(const QString &path)
{
    TLayoutLoader::Load(this, path);
    applyTrackLimits();
    applyPosition();
}

void TForm::ReadSCUResource(const QString &name, const QByteArray &data)
{
    if (name == QLatin1String("rnIcon")) {
        m_icon.ReadSCUResource(name, data);
        setWindowIcon(m_icon.icon());
        return;
    }
    TControl::ReadSCUResource(name, data);
}

void TForm::LinkFormEvent(const QString &event, const QMetaMethod &handler)
{
    if (event == QLatin1String("OnCreate"))
        m_onCreate = handler;
    else if (event == QLatin1String("OnDestroy"))
        m_onDestroy = handler;
    else
        throw EError(QStringLiteral("unknown event \"%1\"").arg(event));
}

void TForm::invokeFormEvent(const QMetaMethod &m)
{
    if (m.isValid())
        m.invoke(this, Qt::DirectConnection, Q_ARG(QObject *, this));
}

void TForm::DoCreate()
{
    invokeFormEvent(m_onCreate);
}

void TForm::DoDestroy()
{
    if (m_destroyed)
        return;
    m_destroyed = true;
    invokeFormEvent(m_onDestroy);
}

void TForm::closeEvent(QCloseEvent *event)
{
    emit OnClose(this);
    if (Application && Application->MainForm() == this)
        Application->MainFormClosing();
    event->accept();
}

// The user may have moved the window; a closed window must still tell where it stood, since
// the destruction event saves its position after it was hidden.
void TForm::hideEvent(QHideEvent *event)
{
    m_left = x();
    m_bottom = shownBottom();
    QWidget::hideEvent(event);
}

void TForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (QObject *child : children()) {
        if (QWidget *w = qobject_cast<QWidget *>(child)) {
            if (TControl *c = TControl::of(w))
                c->realign();
        }
    }
}

// Qt asks this also when the control with the focus is disabled, typically a button that
// disables itself when clicked. Its own answer, the next control in tab order, may be another
// button (one that ends the program, say), which the next Space would press.
bool TForm::focusNextPrevChild(bool next)
{
    QWidget *focused = focusWidget();
    if (!focused || focused->isEnabled())
        return QWidget::focusNextPrevChild(next);
    if (QWidget *safe = harmlessFocus(this, focused)) {
        safe->setFocus(Qt::OtherFocusReason);
        return true;
    }
    // No control takes the focus then.
    return false;
}

#include "platform/classlib/thint.h"

#include "platform/classlib/tballoonhint.h"
#include "platform/classlib/tcontrol.h"

#include <QApplication>
#include <QBitmap>
#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QScreen>

namespace {

constexpr int balloonPadding = 6;
constexpr int plainPadding = 3;
constexpr int cornerRadius = 6;
constexpr int pointerHeight = 10;
constexpr int pointerWidth = 10;
// How far the pointer's tip stands in from the box's side.
constexpr int pointerInset = 14;
// Below the mouse pointer's arrow, so the hint never lies under the mouse.
constexpr int belowCursor = 18;
constexpr int aboveCursor = 4;

// Qt sends a control its tooltip event once the mouse has rested on it for the wake-up delay.
// Right after a tooltip Qt would show the next one almost at once; without that grace time
// every hint waits the full pause.
class THintStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return HintPause;
        if (hint == SH_ToolTip_FallAsleepDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

class THintManager : public QObject
{
public:
    using QObject::QObject;

    THintWindow *visibleWindow() const
    {
        return m_window && m_window->isVisible() ? m_window.data() : nullptr;
    }

protected:
    bool eventFilter(QObject *obj, QEvent *event) override;

private:
    bool showFor(QWidget *widget, QHelpEvent *event);
    void hide()
    {
        if (m_window)
            m_window->hideHint();
    }
    QWidget *hinted() const { return m_window ? m_window->control() : nullptr; }

    QPointer<THintWindow> m_window;
};

QPointer<THintManager> &manager()
{
    static QPointer<THintManager> m;
    return m;
}

// The control a widget belongs to: itself, or the nearest control above it (a list's
// viewport belongs to the list).
TControl *owningControl(QWidget *w)
{
    for (; w; w = w->parentWidget()) {
        if (TControl *c = TControl::of(w))
            return c;
        if (w->isWindow())
            break;
    }
    return nullptr;
}

bool THintManager::eventFilter(QObject *obj, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
        // Only the application hears of a new palette; every control looks its colour up
        // again, so system colours follow the scheme.
        if (obj == QCoreApplication::instance()) {
            for (QWidget *w : QApplication::allWidgets()) {
                if (TControl *c = TControl::of(w))
                    c->applyColor();
            }
        }
        break;
    case QEvent::ToolTip:
        if (obj->isWidgetType())
            return showFor(static_cast<QWidget *>(obj), static_cast<QHelpEvent *>(event));
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        if (obj == hinted())
            hide();
        break;
    case QEvent::WindowDeactivate:
        if (hinted() && obj == hinted()->window())
            hide();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
        hide();
        break;
    default:
        break;
    }
    return false;
}

bool THintManager::showFor(QWidget *widget, QHelpEvent *event)
{
    TControl *c = owningControl(widget);
    if (!c)
        return false;
    // Taken here, so Qt's own tooltip never shows over a control, nor the parent's hint.
    event->accept();
    QWidget *control = c->widget();
    if (!c->effectiveShowHint() || c->Hint().isEmpty() || !control->isVisible()) {
        hide();
        return true;
    }
    QWidget *window = control->window();
    if (m_window && m_window->parentWidget() != window) {
        m_window->hideHint();
        m_window->deleteLater();
        m_window.clear();
    }
    if (!m_window)
        m_window = new THintWindow(window);
    m_window->showHint(control, c->Hint(), event->globalPos(), TBalloonHint::findFor(control));
    return true;
}

} // namespace

THintWindow::THintWindow(QWidget *parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    m_hideTimer.setSingleShot(true);
    connect(&m_hideTimer, &QTimer::timeout, this, &THintWindow::hideHint);
}

void THintWindow::showHint(QWidget *control, const QString &text, const QPoint &pointer,
                           const TBalloonHint *balloon)
{
    m_control = control;
    m_text = text;
    render(text, pointer, balloon);
    // The shape is cut out of the window, so the corners and the pointer need no compositor.
    setMask(QBitmap::fromImage(m_image.createAlphaMask()));
    show();
    update();
    m_hideTimer.start(HintHidePause);
}

void THintWindow::hideHint()
{
    m_hideTimer.stop();
    m_control.clear();
    hide();
}

void THintWindow::render(const QString &text, const QPoint &pointer, const TBalloonHint *balloon)
{
    m_balloon = balloon != nullptr;
    const int pad = m_balloon ? balloonPadding : plainPadding;
    m_shadowSize = m_balloon && balloon->ShadowStyle() != hsNone ? balloon->ShadowSize() : 0;
    const QColor shadow = m_balloon ? resolveColor(balloon->ShadowColor()) : QColor();

    const QFont font = QApplication::font();
    const QFontMetrics fm(font);
    const int maxText = MaxWidth - 1 - 2 * pad;
    int flags = Qt::AlignLeft | Qt::TextWordWrap;
    QRect textRect = fm.boundingRect(QRect(0, 0, maxText, 100000), flags, text);
    if (textRect.width() > maxText) {
        // A single word wider than the box is broken where it must be.
        flags = Qt::AlignLeft | Qt::TextWrapAnywhere;
        textRect = fm.boundingRect(QRect(0, 0, maxText, 100000), flags, text);
    }
    // Inner size of the box; the outline adds one pixel on the right and at the bottom.
    const int bodyW = qMin(MaxWidth - 1, textRect.width() + 2 * pad);
    const int bodyH = textRect.height() + 2 * pad;
    const int pointerH = m_balloon ? pointerHeight : 0;
    const QSize total(bodyW + 1 + m_shadowSize, bodyH + 1 + pointerH + m_shadowSize);

    // Below and to the right of the mouse pointer when it fits on the screen, else flipped.
    const QScreen *screen = QGuiApplication::screenAt(pointer);
    if (!screen && m_control)
        screen = m_control->screen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), total * 4);
    m_pointsUp = pointer.y() + belowCursor + total.height() <= avail.bottom() + 1;
    const bool tipLeft = pointer.x() - pointerInset + total.width() <= avail.right() + 1;
    const int bodyTop = m_pointsUp ? pointerH : 0;
    m_body = QRect(0, bodyTop, bodyW + 1, bodyH + 1);
    // Where the pointer's tip lies, in the window and on the screen.
    const QPoint tip(m_balloon ? (tipLeft ? pointerInset : bodyW - pointerInset) : 0,
                     m_pointsUp ? 0 : bodyH + pointerH);
    const QPoint tipOnScreen(pointer.x(),
                             m_pointsUp ? pointer.y() + belowCursor : pointer.y() - aboveCursor);
    QPoint origin = tipOnScreen - tip;
    origin.setX(qBound(avail.left(), origin.x(),
                       qMax(avail.left(), avail.right() + 1 - total.width())));
    origin.setY(qBound(avail.top(), origin.y(),
                       qMax(avail.top(), avail.bottom() + 1 - total.height())));

    QPainterPath shape;
    if (m_balloon) {
        shape.addRoundedRect(QRectF(0, bodyTop, bodyW, bodyH), cornerRadius, cornerRadius);
        // A right-angled pointer, its slanted side towards the middle of the box.
        const qreal baseY = m_pointsUp ? bodyTop + 1 : bodyH - 1;
        const qreal otherX = tipLeft ? tip.x() + pointerWidth : tip.x() - pointerWidth;
        QPainterPath pointerPath;
        pointerPath.moveTo(tip);
        pointerPath.lineTo(tip.x(), baseY);
        pointerPath.lineTo(otherX, baseY);
        pointerPath.closeSubpath();
        shape = shape.united(pointerPath);
    } else {
        shape.addRect(QRectF(0, 0, bodyW, bodyH));
    }

    m_image = QImage(total, QImage::Format_ARGB32_Premultiplied);
    m_image.fill(Qt::transparent);
    QPainter p(&m_image);
    // Hard edges: the window's mask follows the drawn pixels exactly.
    p.setRenderHint(QPainter::Antialiasing, false);
    if (m_shadowSize > 0) {
        p.setPen(QPen(shadow, 1));
        p.setBrush(shadow);
        p.drawPath(shape.translated(m_shadowSize, m_shadowSize));
    }
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(resolveColor(clInfo));
    p.drawPath(shape);
    p.setPen(resolveColor(clInfoText));
    p.setFont(font);
    p.drawText(QRect(pad, bodyTop + pad, bodyW - 2 * pad, bodyH - 2 * pad), flags, text);
    p.end();

    setGeometry(QRect(origin, total));
}

void THintWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, m_image);
}

void installHintManager(QApplication *app)
{
    if (!app || manager())
        return;
    // The wake-up pause is a style setting in Qt; the application's style is kept otherwise.
    if (!dynamic_cast<THintStyle *>(QApplication::style()))
        QApplication::setStyle(new THintStyle(QApplication::style()->name()));
    auto *m = new THintManager(app);
    app->installEventFilter(m);
    manager() = m;
}

THintWindow *currentHintWindow()
{
    return manager() ? manager()->visibleWindow() : nullptr;
}

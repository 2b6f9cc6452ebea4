/*
 * Gives controls their shared behaviour: geometry counted from the parent's lower edge, font
 * blocks, inherited hint switches, colour and alignment. Geometry is not stored; it is converted
 * to and from Qt's top-left coordinates on each call. A colour change is stored first and then
 * applied through a virtual method that derives the palette from it, while an alignment is kept so
 * that it can be applied again when the parent's size changes.
 */
#include "platform/classlib/tcontrol.h"

#include "platform/classlib/taccessible.h"

#include <QApplication>
#include <QThread>

namespace pmgeom {

// Without a parent the height counts as 0, so bottom() then gives minus the widget's lower edge in
// Qt coordinates.
int parentHeight(const QWidget *w)
{
    const QWidget *p = w->parentWidget();
    return p ? p->height() : 0;
}

int left(const QWidget *w)
{
    return w->x();
}

// In a parent 200 high, a widget at y 150 with height 30 has its bottom at 200 - 150 - 30 = 20.
int bottom(const QWidget *w)
{
    return parentHeight(w) - w->y() - w->height();
}

void setLeft(QWidget *w, int v)
{
    w->move(v, w->y());
}

void setBottom(QWidget *w, int v)
{
    w->move(w->x(), parentHeight(w) - v - w->height());
}

void setWidth(QWidget *w, int v)
{
    w->resize(qMax(0, v), w->height());
}

void setHeight(QWidget *w, int v)
{
    // Qt resizes from the top-left corner, so the bottom must be read before the resize and
    // restored after it. With parent height 200, y 150 and height 30, a new height of 50 keeps
    // bottom 20 and moves y to 130.
    const int b = bottom(w);
    w->resize(w->width(), qMax(0, v));
    setBottom(w, b);
}

int top(const QWidget *w)
{
    return w->y();
}

void setTop(QWidget *w, int v)
{
    w->move(w->x(), v);
}

} // namespace pmgeom

QFont fontFromResource(const QByteArray &data)
{
    // "<points>.<face>", the face optionally followed by " Bold".
    const QString text = QString::fromLatin1(data).trimmed();
    const int dot = text.indexOf(u'.');
    bool ok = false;
    // A missing or leading dot leaves ok false, so the check below rejects the text.
    const int points = dot > 0 ? text.left(dot).toInt(&ok) : 0;
    QString face = dot > 0 ? text.mid(dot + 1).trimmed() : QString();
    if (!ok || points <= 0 || points > 200 || face.isEmpty())
        throw EError(QStringLiteral("Invalid font \"%1\"").arg(text));
    bool bold = false;
    if (face.endsWith(QLatin1String(" Bold"), Qt::CaseInsensitive)) {
        bold = true;
        // Drops the five characters of " Bold", so "8.Helv Bold" gives the face "Helv" at 8 points
        // with bold set.
        face.chop(5);
    }
    QFont f(face, points);
    f.setBold(bold);
    return f;
}

QByteArray fontToResource(const QFont &f)
{
    QString face = f.family();
    if (f.bold())
        face += QLatin1String(" Bold");
    return QString::number(f.pointSize()).toLatin1() + '.' + face.toLatin1();
}

// The default colour is only stored here: a virtual applyColor() call during construction would
// not reach the derived class's override.
TControl::TControl(QWidget *self) : m_self(self), m_color(clDlgWindow)
{
    installAccessibleControls();
}

TControl::~TControl() = default;

// Gives null for a widget that is no TControl, which callers use as their test.
TControl *TControl::of(QWidget *w)
{
    return dynamic_cast<TControl *>(w);
}

bool TControl::effectiveShowHint() const
{
    if (!m_parentShowHint)
        return m_showHint;
    // Plain widgets in between are skipped; the nearest control decides, and may itself defer
    // further up. Without one, the control's own switch counts.
    for (QWidget *p = m_self->parentWidget(); p; p = p->parentWidget()) {
        if (TControl *c = of(p))
            return c->effectiveShowHint();
    }
    return m_showHint;
}

void TControl::setShownText(QString &field, const QString &text)
{
    // Cut before comparing, so texts that differ only beyond the limit cause no repaint.
    const QString cut = cutText(text);
    if (cut == field)
        return;
    field = cut;
    m_self->update();
}

void TControl::setColor(TColor c)
{
    if (QThread::currentThread() != m_self->thread()) {
        // Another thread never touches a widget: the change travels through the GUI thread's
        // event queue. The widget is the context, so a change for a deleted widget is dropped.
        QMetaObject::invokeMethod(
                m_self, [this, c] { setColor(c); }, Qt::QueuedConnection);
        // Until the posted call runs, Color() still returns the old value.
        return;
    }
    // Stored before applying, because applyColor() reads the value back through Color().
    m_color.store(c, std::memory_order_relaxed);
    applyColor();
}

void TControl::applyColor()
{
    const QPalette::ColorRole role = colorRole();
    if (role == QPalette::NoRole) {
        m_self->update();
        return;
    }
    QPalette pal = m_self->palette();
    const QColor col = resolveColor(Color());
    pal.setColor(QPalette::Active, role, col);
    pal.setColor(QPalette::Inactive, role, col);
    pal.setColor(QPalette::Disabled, role, col);
    // A background fixed here takes its text colour with it: the scheme's own for that
    // background where it can be read there, so that light text never lands on a light
    // ground under a dark scheme, or dark on dark.
    const QPalette::ColorRole text = role == QPalette::Base ? QPalette::Text
            : role == QPalette::Button                      ? QPalette::ButtonText
                                                            : QPalette::WindowText;
    // Text colours start from the application's palette, not the widget's, which may already hold
    // a colour adjusted for an earlier background.
    const QPalette scheme = QApplication::palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        pal.setColor(group, text, readableOn(col, scheme.color(group, text)));
    pal.setColor(QPalette::Disabled, text,
                 readableOn(col, scheme.color(QPalette::Disabled, text), MinDisabledTextContrast));
    m_self->setPalette(pal);
    m_self->setAutoFillBackground(role == QPalette::Window);
    m_self->update();
}

void TControl::setAlign(int a)
{
    m_align = a;
    realign();
}

void TControl::realign()
{
    QWidget *p = m_self->parentWidget();
    if (!p)
        return;
    const QRect r = p->contentsRect();
    switch (m_align) {
    case alTop:
        m_self->setGeometry(r.left(), r.top(), r.width(), m_self->height());
        break;
    case alBottom:
        // QRect::bottom() is the last row inside, hence the + 1: for rows 0 to 99 and a height of
        // 20, y is 80.
        m_self->setGeometry(r.left(), r.bottom() + 1 - m_self->height(), r.width(),
                            m_self->height());
        break;
    case alLeft:
        m_self->setGeometry(r.left(), r.top(), m_self->width(), r.height());
        break;
    case alRight:
        m_self->setGeometry(r.right() + 1 - m_self->width(), r.top(), m_self->width(), r.height());
        break;
    case alClient:
        m_self->setGeometry(r);
        break;
    default:
        break;
    }
}

void TControl::ReadSCUResource(const QString &name, const QByteArray &data)
{
    if (name == QLatin1String("rnFont")) {
        // A malformed block throws before setFont() runs, so the widget keeps its font.
        m_self->setFont(fontFromResource(data));
        return;
    }
    throw EError(QStringLiteral("unknown data block \"%1\"").arg(name));
}

bool TControl::WriteSCUResource(TResourceWriter &writer)
{
    return writer.writeBlock(QStringLiteral("rnFont"), fontToResource(m_self->font()));
}

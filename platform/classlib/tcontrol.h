// What every control of the class library shares: geometry measured from the parent's lower-left
// corner, hint settings, a colour that may be a system colour, alignment, and the named data
// blocks of the layout.
#pragma once

#include "platform/classlib/ttypes.h"

#include <QByteArray>
#include <QFont>
#include <QWidget>

#include <atomic>

class QDataStream;

enum TAlign { alNone = 0, alTop = 1, alBottom = 2, alLeft = 3, alRight = 4, alClient = 5 };

// Writes named data blocks back, the counterpart of reading them from the layout.
class TResourceWriter
{
public:
    virtual ~TResourceWriter() = default;
    virtual bool writeBlock(const QString &name, const QByteArray &data) = 0;
};

// Geometry in the platform's coordinates: pixels from the parent's lower-left corner.
namespace pmgeom {
int parentHeight(const QWidget *w);
int left(const QWidget *w);
int bottom(const QWidget *w);
void setLeft(QWidget *w, int v);
void setBottom(QWidget *w, int v);
// Keeps the lower edge where it is, as a change of size does on the platform.
void setWidth(QWidget *w, int v);
void setHeight(QWidget *w, int v);
// Distance from the parent's top edge down to the control's top edge.
int top(const QWidget *w);
void setTop(QWidget *w, int v);
} // namespace pmgeom

// Parses a "rnFont" block ("8.Helv", "8.Helv Bold") into a font; throws EError when malformed.
QFont fontFromResource(const QByteArray &data);
QByteArray fontToResource(const QFont &f);

class TControl
{
public:
    explicit TControl(QWidget *self);
    virtual ~TControl();

    QWidget *widget() const { return m_self; }

    int Left() const { return pmgeom::left(m_self); }
    void setLeft(int v) { pmgeom::setLeft(m_self, v); }
    int Bottom() const { return pmgeom::bottom(m_self); }
    void setBottom(int v) { pmgeom::setBottom(m_self, v); }
    int Width() const { return m_self->width(); }
    void setWidth(int v) { pmgeom::setWidth(m_self, v); }
    int Height() const { return m_self->height(); }
    void setHeight(int v) { pmgeom::setHeight(m_self, v); }

    QString Hint() const { return m_hint; }
    void setHint(const QString &h) { m_hint = cutText(h); }
    bool ShowHint() const { return m_showHint; }
    void setShowHint(bool on) { m_showHint = on; }
    bool ParentShowHint() const { return m_parentShowHint; }
    void setParentShowHint(bool on) { m_parentShowHint = on; }
    // The hint switch that decides for this control: its own, or its parent's chain up to the
    // window.
    bool effectiveShowHint() const;

    // Safe to call from any thread: a change made off the GUI thread is posted to the GUI
    // thread's event queue and carried out there.
    TColor Color() const { return m_color.load(std::memory_order_relaxed); }
    void setColor(TColor c);

    int Align() const { return m_align; }
    void setAlign(int a);
    void realign();

    int TabOrderIndex() const { return m_tabOrder; }
    void setTabOrderIndex(int t) { m_tabOrder = t; }

    // Named data blocks of the layout. The base reads "rnFont"; anything else it does not
    // know is an error naming the block.
    virtual void ReadSCUResource(const QString &name, const QByteArray &data);
    virtual bool WriteSCUResource(TResourceWriter &writer);

    // Applies the colour to the widget; called on the GUI thread after every change of the
    // colour and of the colour scheme.
    virtual void applyColor();

    static TControl *of(QWidget *w);

protected:
    // Puts a text the control shows (cut to the text limit) into field, and the control
    // repaints. Nothing when it is unchanged.
    void setShownText(QString &field, const QString &text);

    // The palette role that the control's colour fills; NoRole leaves painting to the control.
    virtual QPalette::ColorRole colorRole() const { return QPalette::Window; }

private:
    QWidget *m_self;
    QString m_hint;
    bool m_showHint = false;
    bool m_parentShowHint = true;
    std::atomic<TColor> m_color;
    int m_align = alNone;
    int m_tabOrder = -1;
};

// The published properties every control has. Used inside a Q_OBJECT class deriving from a
// QWidget and TControl.
#define PM_CONTROL_PROPERTIES                                                                      \
    Q_PROPERTY(int Left READ Left WRITE setLeft)                                                   \
    Q_PROPERTY(int Bottom READ Bottom WRITE setBottom)                                             \
    Q_PROPERTY(int Width READ Width WRITE setWidth)                                                \
    Q_PROPERTY(int Height READ Height WRITE setHeight)                                             \
    Q_PROPERTY(QString Hint READ Hint WRITE setHint)                                               \
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE setShowHint)                                      \
    Q_PROPERTY(bool ParentShowHint READ ParentShowHint WRITE setParentShowHint)                    \
    Q_PROPERTY(int Color READ Color WRITE setColor)                                                \
    Q_PROPERTY(bool Enabled READ isEnabled WRITE setEnabled)                                       \
    Q_PROPERTY(bool Visible READ isVisibleTo WRITE setVisible)                                     \
    Q_PROPERTY(int Align READ Align WRITE setAlign)                                                \
    Q_PROPERTY(int TabOrder READ TabOrderIndex WRITE setTabOrderIndex)                             \
public:                                                                                            \
    bool isVisibleTo() const                                                                       \
    {                                                                                              \
        return !isHidden();                                                                        \
    }                                                                                              \
                                                                                                   \
private:

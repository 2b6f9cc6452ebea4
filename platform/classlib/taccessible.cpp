#include "platform/classlib/taccessible.h"

#include "platform/classlib/tled.h"
#include "platform/classlib/tpanel.h"
#include "platform/classlib/tsevensegdisplay.h"
#include "platform/classlib/tstatusbar.h"

#include <QAccessibleWidget>

#include <mutex>

namespace {

// A panel with a caption is a label, as Qt's QLabel is; one without is a group of controls.
class TPanelAccessible : public QAccessibleWidget
{
public:
    explicit TPanelAccessible(TPanel *panel)
        : QAccessibleWidget(
                panel, panel->Caption().isEmpty() ? QAccessible::Grouping : QAccessible::StaticText)
    { }

    QString text(QAccessible::Text t) const override
    {
        const QString own = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && own.isEmpty())
            return static_cast<TPanel *>(widget())->Caption();
        return own;
    }
};

// A control that shows a number: its value interface gives it, and its text for the value what
// it looks like.
class TNumberAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    TNumberAccessible(QWidget *w, QAccessible::Role role) : QAccessibleWidget(w, role) { }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return shown();
        return QAccessibleWidget::text(t);
    }

    // What it shows cannot be set from outside.
    void setCurrentValue(const QVariant &) override { }
    QVariant minimumStepSize() const override { return 1; }

protected:
    virtual QString shown() const = 0;
};

// The lamp: a picture, as a lamp drawn by Qt's QLabel is (an indicator is no role of the
// accessibility bus); lit is 1, dark 0.
class TLedAccessible : public TNumberAccessible
{
public:
    explicit TLedAccessible(TLed *led) : TNumberAccessible(led, QAccessible::Graphic) { }

    QVariant currentValue() const override { return lit() ? 1 : 0; }
    QVariant maximumValue() const override { return 1; }
    QVariant minimumValue() const override { return 0; }

protected:
    QString shown() const override
    {
        return lit() ? QStringLiteral("lit") : QStringLiteral("dark");
    }

private:
    bool lit() const { return static_cast<TLed *>(widget())->LedCondition(); }
};

// The counter: the number its figures show, as Qt's QLCDNumber gives its own.
class TCounterAccessible : public TNumberAccessible
{
public:
    explicit TCounterAccessible(TSevenSegDisplay *display)
        : TNumberAccessible(display, QAccessible::StaticText)
    { }

    QVariant currentValue() const override
    {
        bool number = false;
        const int n = shown().toInt(&number);
        return number ? QVariant(n) : QVariant();
    }
    QVariant maximumValue() const override
    {
        // As many figures as it shows, all nines.
        return QString(qMax(2, int(shown().size())), u'9').toInt();
    }
    QVariant minimumValue() const override { return 0; }

protected:
    QString shown() const override { return static_cast<TSevenSegDisplay *>(widget())->Digits(); }
};

// The status line: its whole text, also where the line shows it shortened, through the text
// interface, as a screen reader reads a line of text.
class TStatusAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TStatusAccessible(TStatusBar *bar) : QAccessibleWidget(bar, QAccessible::StatusBar) { }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return whole();
        return QAccessibleWidget::text(t);
    }

    QString text(int start, int end) const override { return whole().mid(start, end - start); }
    int characterCount() const override { return int(whole().size()); }
    // Nothing to select or move in it.
    void selection(int, int *start, int *end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override { }
    void removeSelection(int) override { }
    void setSelection(int, int, int) override { }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override { }
    void scrollToSubstring(int, int) override { }
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = *end = offset;
        return QString();
    }

private:
    // Well-formed text, whatever bytes a file name in it holds.
    QString whole() const { return shownText(static_cast<TStatusBar *>(widget())->SimpleText()); }
};

QAccessibleInterface *controlAccessible(const QString &key, QObject *object)
{
    if (key == QLatin1String("TForm"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    if (key == QLatin1String("TPanel"))
        return new TPanelAccessible(static_cast<TPanel *>(object));
    if (key == QLatin1String("TLed"))
        return new TLedAccessible(static_cast<TLed *>(object));
    if (key == QLatin1String("TSevenSegDisplay"))
        return new TCounterAccessible(static_cast<TSevenSegDisplay *>(object));
    if (key == QLatin1String("TStatusBar"))
        return new TStatusAccessible(static_cast<TStatusBar *>(object));
    // A picture, as Qt's QLabel with a pixmap is.
    if (key == QLatin1String("TPaintBox"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Graphic);
    return nullptr;
}

} // namespace

void installAccessibleControls()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(controlAccessible); });
}

void accessibleValueChanged(QWidget *control, const QVariant &value)
{
    QAccessibleValueChangeEvent event(control, value);
    QAccessible::updateAccessibility(&event);
}

void accessibleTextChanged(QWidget *control, const QString &before, const QString &after)
{
    QAccessibleTextUpdateEvent event(control, 0, shownText(before), shownText(after));
    QAccessible::updateAccessibility(&event);
}

/*
 * Describes a combo box to assistive technology in place of Qt's own interface. install()
 * registers a factory, which Qt then asks for an interface when a combo box is queried. The
 * interface keeps no copy of the box's state: text, state and children are read from the live
 * widget, with its list as child 0 and the field of an editable box as child 1.
 */
#include "platform/classlib/opendialog/taccessiblecombobox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>

namespace {

// Qt asks with one class name at a time, from the object's own class up through its bases, so a
// class derived from QComboBox is served too; null leaves the name to the other factories.
QAccessibleInterface *comboBoxFactory(const QString &className, QObject *object)
{
    if (className != QLatin1String("QComboBox"))
        return nullptr;
    auto *combo = qobject_cast<QComboBox *>(object);
    return combo ? new TAccessibleComboBox(combo) : nullptr;
}

} // namespace

TAccessibleComboBox::TAccessibleComboBox(QComboBox *combo)
    : QAccessibleWidget(combo, QAccessible::ComboBox)
{ }

void TAccessibleComboBox::install()
{
    // The initialiser of a local static runs once, so further calls do not register the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(comboBoxFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

QComboBox *TAccessibleComboBox::comboBox() const
{
    return static_cast<QComboBox *>(object());
}

QString TAccessibleComboBox::text(QAccessible::Text t) const
{
    QComboBox *combo = comboBox();
    switch (t) {
    case QAccessible::Name: {
        // Its own name, or its label's; the item shown only for a box without either.
        const QString name = QAccessibleWidget::text(t);
        return name.isEmpty() ? text(QAccessible::Value) : name;
    }
    case QAccessible::Value:
        return combo->isEditable() ? combo->lineEdit()->text() : combo->currentText();
    case QAccessible::Accelerator:
        return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
    default:
        return QAccessibleWidget::text(t);
    }
}

QAccessible::State TAccessibleComboBox::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = isValid() && comboBox()->view()->isVisible();
    s.editable = comboBox()->isEditable();
    return s;
}

int TAccessibleComboBox::childCount() const
{
    // Its list, and the field of an editable one.
    return comboBox()->isEditable() ? 2 : 1;
}

// The numbering must agree with childCount() and indexOfChild(): 0 is the list, 1 the field, which
// a box that is not editable lacks.
QAccessibleInterface *TAccessibleComboBox::child(int index) const
{
    if (index == 0)
        return QAccessible::queryAccessibleInterface(comboBox()->view());
    if (index == 1 && comboBox()->isEditable())
        return QAccessible::queryAccessibleInterface(comboBox()->lineEdit());
    return nullptr;
}

int TAccessibleComboBox::indexOfChild(const QAccessibleInterface *child) const
{
    if (!child)
        return -1;
    if (child->object() == comboBox()->view())
        return 0;
    if (comboBox()->isEditable() && child->object() == comboBox()->lineEdit())
        return 1;
    return -1;
}

// x and y are screen coordinates, so the field's rectangle is mapped to the screen before the
// test; a point elsewhere, on the open list too, yields null.
QAccessibleInterface *TAccessibleComboBox::childAt(int x, int y) const
{
    QComboBox *combo = comboBox();
    if (combo->isEditable()
        && QRect(combo->lineEdit()->mapToGlobal(QPoint(0, 0)), combo->lineEdit()->size())
                   .contains(x, y))
        return child(1);
    return nullptr;
}

QAccessibleInterface *TAccessibleComboBox::focusChild() const
{
    // An editable box is the focus proxy of its field, which never has the focus itself.
    return comboBox()->isEditable() ? child(1) : nullptr;
}

QStringList TAccessibleComboBox::actionNames() const
{
    return {QAccessibleActionInterface::showMenuAction(),
            QAccessibleActionInterface::pressAction()};
}

// Both actions do the same: they open a closed list and close an open one. Other names are
// ignored.
void TAccessibleComboBox::doAction(const QString &actionName)
{
    if (actionName != QAccessibleActionInterface::showMenuAction()
        && actionName != QAccessibleActionInterface::pressAction())
        return;
    QComboBox *combo = comboBox();
    if (combo->view()->isVisible())
        combo->hidePopup();
    else
        combo->showPopup();
}

QStringList TAccessibleComboBox::keyBindingsForAction(const QString &) const
{
    return {};
}

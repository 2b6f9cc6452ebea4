// What a screen reader is told of a combo box: its name is that of its label, its value the
// item shown. Qt's own interface on this platform names a combo box by the item shown, so that
// "Look in" read "/home/me/fixes" twice and nothing of what the box is for.
#pragma once

#include <QAccessibleWidget>

class QComboBox;

class TAccessibleComboBox : public QAccessibleWidget
{
public:
    explicit TAccessibleComboBox(QComboBox *combo);

    // Makes every combo box of the program use this interface; once is enough.
    static void install();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface *child(int index) const override;
    int indexOfChild(const QAccessibleInterface *child) const override;
    QAccessibleInterface *childAt(int x, int y) const override;
    QAccessibleInterface *focusChild() const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    QComboBox *comboBox() const;
};

// What screen readers and UI tests read of the class library's own controls, as they read Qt's
// own widgets: a role and a name for each, and what a lamp, a counter and a status line show as
// their value (the value interface, or the text interface for a text).
#pragma once

#include <QString>
#include <QVariant>

class QWidget;

// Puts the controls' accessible interfaces in place; any control's construction calls it, and
// calls after the first do nothing.
void installAccessibleControls();

// Tell a screen reader that what a control shows has changed: a lamp's state or a counter's
// number (its value now), and a status line's text.
void accessibleValueChanged(QWidget *control, const QVariant &value);
void accessibleTextChanged(QWidget *control, const QString &before, const QString &after);

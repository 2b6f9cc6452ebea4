/*
 * Lookup goes from a control up to its window, then through all descendants there; null means no
 * style.
 */
#include "platform/classlib/tballoonhint.h"

#include <QWidget>

TBalloonHint::TBalloonHint(QWidget *parent) : QObject(parent) { }

TBalloonHint *TBalloonHint::findFor(const QWidget *control)
{
    if (!control)
        return nullptr;
    const QWidget *window = control->window();
    return window->findChild<TBalloonHint *>(QString(), Qt::FindChildrenRecursively);
}

/*
 * Puts a request to the user, or to an installed handler in the user's place, and returns the
 * answer. MessageBox picks the route at each call, and ErrorBox goes through it too.
 * ShowMessageBox blocks in a nested event loop and lists its box for that time, which is how
 * CancelMessageBoxes finds it.
 */
#include "platform/classlib/tmessagebox.h"

#include <QApplication>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>

namespace {
TMsgHandler &handler()
{
    static TMsgHandler h;
    return h;
}

QList<QPointer<QMessageBox>> &openBoxes()
{
    static QList<QPointer<QMessageBox>> boxes;
    return boxes;
}
} // namespace

TMsgHandler SetMessageBoxHandler(TMsgHandler h)
{
    TMsgHandler previous = std::move(handler());
    handler() = std::move(h);
    return previous;
}

TMsgResult MessageBox(const TMsgRequest &request)
{
    if (handler())
        return handler()(request);
    return ShowMessageBox(request);
}

TMsgResult ShowMessageBox(const TMsgRequest &request)
{
    QMessageBox box;
    box.setWindowTitle(request.title);
    box.setText(request.text);
    box.setWindowModality(Qt::ApplicationModal);
    switch (request.icon) {
    case TMsgIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case TMsgIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case TMsgIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    }
    if (request.buttons == TMsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Enter answers No, so Yes has to be chosen.
        box.setDefaultButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    openBoxes().append(&box);
    // Declared after the box, so it runs before the box is destroyed, also when an exception
    // leaves the function.
    const auto shown = qScopeGuard([&] { openBoxes().removeAll(&box); });
    const int answer = box.exec();
    if (request.buttons == TMsgButtons::YesNo)
        return answer == QMessageBox::Yes ? TMsgResult::Yes : TMsgResult::No;
    return TMsgResult::Ok;
}

void CancelMessageBoxes()
{
    // A copy keeps the loop valid if the list changes while a box closes; a box destroyed
    // meanwhile reads as null.
    const QList<QPointer<QMessageBox>> boxes = openBoxes();
    for (const QPointer<QMessageBox> &box : boxes) {
        if (box)
            box->done(box->standardButtons() & QMessageBox::No ? QMessageBox::No : QMessageBox::Ok);
    }
}

void ErrorBox(const QString &text)
{
    // The host has no tone generator for a given pitch and length; the desktop's bell stands in.
    QApplication::beep();
    MessageBox({QStringLiteral("Error"), text, TMsgButtons::Ok, TMsgIcon::Error});
}

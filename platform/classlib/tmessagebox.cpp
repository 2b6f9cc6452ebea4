#include "platform/classlib/tmessagebox.h"

#include <QApplication>
#include <QMessageBox>

namespace {
TMsgHandler &handler()
{
    static TMsgHandler h;
    return h;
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
        box.setDefaultButton(QMessageBox::No);
    } else {
        box.setStandardButtons(QMessageBox::Ok);
    }
    const int answer = box.exec();
    if (request.buttons == TMsgButtons::YesNo)
        return answer == QMessageBox::Yes ? TMsgResult::Yes : TMsgResult::No;
    return TMsgResult::Ok;
}

void ErrorBox(const QString &text)
{
    // The host has no tone generator for a given pitch and length; the desktop's bell stands in.
    QApplication::beep();
    MessageBox({QStringLiteral("Error"), text, TMsgButtons::Ok, TMsgIcon::Error});
}

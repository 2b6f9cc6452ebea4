/*
 * Sets up the Qt application, runs the main form's message loop and reports exceptions that escape
 * from handlers. Ending takes two steps: Terminate() posts a close request to the main form, and
 * MainFormClosing() stops the child sessions and leaves the loop. Whether ShowException() asks the
 * user or only logs depends on the unattended state, which TerminateUnattended() sets for good and
 * RunUnattended() for one handler.
 */
#include "platform/classlib/tapplication.h"

#include "platform/classlib/thint.h"
#include "platform/classlib/tmessagebox.h"
#include "platform/os2/hostconfig.h"
#include "platform/os2/os2.h"
#include "platform/os2/sessionlog.h"

#include <QFont>
#include <QPointer>
#include <QScopeGuard>

#include <cstdio>
#include <cstdlib>

TApplication *Application = nullptr;

namespace {

TApplication::TerminateFn &terminateHandler()
{
    // A local static is built on first use, so the order of static initialisation does not matter.
    static TApplication::TerminateFn fn;
    return fn;
}

void installFontSubstitutes()
{
    // The desktop's fonts, mapped to metric-compatible faces of this host.
    QFont::insertSubstitution(QStringLiteral("Helv"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Helvetica"), QStringLiteral("Liberation Sans"));
    QFont::insertSubstitution(QStringLiteral("Times New Roman"),
                              QStringLiteral("Liberation Serif"));
}

// "<program>: <text>" on standard error, as the runtime reports.
void toStandardError(const QString &text)
{
    const std::string name = os2host::programName();
    std::fprintf(stderr, "%s%s%s\n", name.c_str(), name.empty() ? "" : ": ",
                 text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

TApplication::TApplication(int &argc, char **argv)
{
    // A process can have only one QApplication; one that exists already is used but not owned.
    if (!QApplication::instance())
        m_ownedApp = std::make_unique<QApplication>(argc, argv);
    installFontSubstitutes();
    QFont helv(QStringLiteral("Helv"), 8);
    QApplication::setFont(helv);
    // The window closes through Terminate(); closing the last window also ends the loop.
    QApplication::setQuitOnLastWindowClosed(true);
    installHintManager(qApp);
    Application = this;
}

TApplication::~TApplication()
{
    // A form deleted elsewhere leaves a null pointer and is skipped.
    for (const QPointer<TForm> &f : std::as_const(m_forms)) {
        if (!f)
            continue;
        // Caught per form, so one failure does not keep the others from being destroyed.
        try {
            f->DoDestroy();
        } catch (const std::exception &e) {
            ShowException(e);
        }
        delete f.data();
    }
    m_forms.clear();
    m_mainForm = nullptr;
    // A later TApplication may have taken the global over.
    if (Application == this)
        Application = nullptr;
}

void TApplication::adopt(TForm *form)
{
    m_forms.append(form);
    if (!m_mainForm)
        m_mainForm = form;
}

void TApplication::Run()
{
    if (!m_mainForm)
        return;
    m_mainForm->show();
    QApplication::exec();
}

void TApplication::Terminate()
{
    // A close request for the main window, carried out once control is back in a message loop.
    if (m_mainForm)
        QMetaObject::invokeMethod(m_mainForm, &QWidget::close, Qt::QueuedConnection);
    else
        QApplication::quit();
}

void TApplication::TerminateUnattended()
{
    // Set before the boxes are cancelled, so that ShowException() sees it when its question
    // returns.
    m_unattended = true;
    CancelMessageBoxes();
    Terminate();
}

void TApplication::MainFormClosing()
{
    if (m_terminating)
        return;
    // Set first, so a second call during the steps below returns at once.
    m_terminating = true;
    // Child sessions end with the program that started them; a wait for one returns then.
    DosStopSession(STOP_SESSION_ALL, 0);
    QApplication::quit();
}

void TApplication::ShowException(const std::exception &e)
{
    const QString text = QString::fromUtf8(e.what());
    if (m_unattended || m_unattendedHandlers > 0) {
        toStandardError(text);
        os2host::writeSessionLogNote(text.toLocal8Bit().toStdString());
        return;
    }
    qWarning("Critical Error: %s", qPrintable(text));
    const TMsgResult answer = MessageBox({QStringLiteral("Critical Error"),
                                          text + QStringLiteral("\n\nTerminate program ?"),
                                          TMsgButtons::YesNo, TMsgIcon::Error});
    if (m_unattended) {
        // An end request answered the question: perhaps nobody read it.
        os2host::writeSessionLogNote(text.toLocal8Bit().toStdString());
        return;
    }
    if (answer != TMsgResult::Yes)
        return;
    const QString message = text + QStringLiteral("\nProgram terminated.");
    if (terminateHandler()) {
        // The handler replaces the exit below and may return, in which case the program goes on.
        terminateHandler()(message);
        return;
    }
    toStandardError(message);
    DosStopSession(STOP_SESSION_ALL, 0);
    // Skips static destructors and atexit handlers, so the sessions are stopped and the message is
    // flushed beforehand.
    std::_Exit(1);
}

void TApplication::RunHandler(const std::function<void()> &handler)
{
    // Catches only std::exception and its subclasses; anything else passes on to the caller.
    try {
        handler();
    } catch (const std::exception &e) {
        ShowException(e);
    }
}

void TApplication::RunUnattended(const std::function<void()> &handler)
{
    // A counter rather than a flag, so the end of a nested run does not end the outer one. The
    // guard lowers it even when an exception passes through.
    ++m_unattendedHandlers;
    const auto done = qScopeGuard([this] { --m_unattendedHandlers; });
    RunHandler(handler);
}

TApplication::TerminateFn TApplication::SetTerminateHandler(TerminateFn fn)
{
    // The old handler is handed back so the caller can restore it; an empty one brings back the
    // default exit.
    TerminateFn previous = std::move(terminateHandler());
    terminateHandler() = std::move(fn);
    return previous;
}

#include "app/endrequests.h"

#include "app/tform1.h"
#include "platform/classlib/tapplication.h"
#include "platform/os2/os2.h"

#include <QGuiApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler's end of a socket pair; the window thread watches the other end.
int g_signalFd = -1;

extern "C" void onEndSignal(int sig)
{
    // All a handler may do here: one byte into the pair, errno as it was.
    const int saved = errno;
    const char byte = char(sig);
    [[maybe_unused]] const ssize_t n = write(g_signalFd, &byte, 1);
    errno = saved;
}

// The quit event that the desktop session's end sends.
class TSessionQuitFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qGuiApp && event->type() == QEvent::Quit && Application
            && !Application->Ending())
            Application->TerminateUnattended();
        return false;
    }
};

} // namespace

void InstallEndRequests()
{
    if (g_signalFd >= 0 || !qGuiApp)
        return;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
        qWarning("Pakmule: signals end the program at once: %s", strerror(errno));
        return;
    }
    g_signalFd = fds[0];
    auto *notifier = new QSocketNotifier(fds[1], QSocketNotifier::Read, qGuiApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd = fds[1]] {
        char bytes[64];
        while (read(fd, bytes, sizeof bytes) > 0) { }
        if (Application)
            Application->TerminateUnattended();
    });

    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old
        {
        };
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        struct sigaction action
        {
        };
        action.sa_handler = onEndSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(sig, &action, nullptr);
    }

    // The session manager asks first that nothing be lost, and may end the program afterwards
    // (its quit closes the window, as "Exit" does) or not, when the logout is cancelled: so
    // the settings are saved now, and the program goes on. Nobody is asked about a failure
    // then: the logout would wait for the answer.
    QObject::connect(
            qGuiApp, &QGuiApplication::commitDataRequest, qGuiApp,
            [](QSessionManager &) {
                if (Form1 && Application)
                    Application->RunUnattended([] { Form1->SaveSettings(); });
            },
            Qt::DirectConnection);
    // Its quit comes as the application's quit event before the window has begun to close
    // (the window's own close sends one too, afterwards).
    qGuiApp->installEventFilter(new TSessionQuitFilter(qGuiApp));
    // A loop ended some other way than by the window's close still ends the child sessions.
    QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, qGuiApp,
                     [] { DosStopSession(STOP_SESSION_ALL, 0); });
}

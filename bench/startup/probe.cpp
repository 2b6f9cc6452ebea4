// Linked into a program whose start-up is measured: at the first paint into a top-level window it
// reports the window's size and the process's peak resident memory on the descriptor named by
// PAKMULE_BENCH_REPORT_FD, then ends the process at once. Without that variable it does nothing.
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

long peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

class FirstPaintProbe : public QObject
{
public:
    explicit FirstPaintProbe(int fd) : m_fd(fd) { }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // A window covered by opaque children gets no paint event of its own: the first paint
        // of any widget counts, and the rest of the window is painted in the same pass.
        if (!m_seen && e->type() == QEvent::Paint && o->isWidgetType()) {
            m_seen = true;
            QWidget *w = static_cast<QWidget *>(o)->window();
            QTimer::singleShot(0, this, [this, w] { reportAndExit(w->width(), w->height()); });
        }
        return false;
    }

private:
    void reportAndExit(int width, int height)
    {
        char line[96];
        const int n = std::snprintf(line, sizeof line, "%d %d %ld\n", width, height, peakRssKb());
        if (n > 0 && ::write(m_fd, line, size_t(n)) < 0)
            std::perror("report");
        ::_exit(0);
    }

    int m_fd;
    bool m_seen = false;
};

void installProbe()
{
    bool ok = false;
    const int fd = qEnvironmentVariableIntValue("PAKMULE_BENCH_REPORT_FD", &ok);
    if (!ok || fd < 0)
        return;
    qApp->installEventFilter(new FirstPaintProbe(fd));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)

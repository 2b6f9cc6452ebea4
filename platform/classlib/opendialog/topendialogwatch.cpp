#include "platform/classlib/opendialog/topendialogwatch.h"

#include "platform/classlib/ttypes.h"

#include <QSocketNotifier>

#include <string>
#include <system_error>
#include <thread>

#include <sys/inotify.h>
#include <unistd.h>

namespace {

constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB
        | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

} // namespace

// One kernel watch, on an inotify instance of its own, closed by whoever lets go of it last.
struct TOpenDialogWatch::Watch
{
    int fd = -1;
    ~Watch()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

TOpenDialogWatch::TOpenDialogWatch(QObject *parent) : QObject(parent) { }

TOpenDialogWatch::~TOpenDialogWatch()
{
    stop();
}

void TOpenDialogWatch::stop()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_watch) {
        // Closing takes the watch away, which costs as much as setting it.
        try {
            std::thread([watch = std::move(m_watch)]() mutable { watch.reset(); }).detach();
        } catch (const std::system_error &) {
            m_watch.reset();
        }
    }
}

void TOpenDialogWatch::setFolder(const QString &path)
{
    stop();
    if (path.isEmpty())
        return;
    auto watch = std::make_shared<Watch>();
    watch->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->fd < 0)
        return;
    m_watch = watch;
    m_notifier = new QSocketNotifier(watch->fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        // What changed is not needed: the folder is read again as a whole.
        alignas(inotify_event) char events[4096];
        while (::read(m_watch->fd, events, sizeof events) > 0) { }
        emit changed();
    });
    const std::string name = hostBytes(path).toStdString();
    const auto add = [watch, name] {
        ::inotify_add_watch(watch->fd, name.c_str(), kChanges | IN_ONLYDIR);
    };
    // Nothing but the kernel's call and the descriptor: it may outlive the dialog.
    try {
        std::thread(add).detach();
    } catch (const std::system_error &) {
        add();
    }
}

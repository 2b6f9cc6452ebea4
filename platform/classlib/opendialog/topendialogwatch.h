// Tells the open dialog when the folder it shows changes. The kernel's watch is set and taken
// away on a worker thread: for a folder of many files each costs time in proportion to the
// files the kernel has in memory (a tenth of a second for a million), which the window's
// thread must not wait for.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

class TOpenDialogWatch : public QObject
{
    Q_OBJECT
public:
    explicit TOpenDialogWatch(QObject *parent = nullptr);
    ~TOpenDialogWatch() override;

    // Watches `path` from now on instead of the folder before; an empty path watches nothing.
    void setFolder(const QString &path);

signals:
    // Entries were added, removed, renamed or written, or the folder itself went.
    void changed();

private:
    void stop();

    struct Watch;
    std::shared_ptr<Watch> m_watch;
    QSocketNotifier *m_notifier = nullptr;
};

// Reads one folder for the open dialog on a thread of its own: its subfolders and the files
// that the name filter accepts, sorted, posted to the model as listings (a first part early,
// so that a large folder shows something at once, then the whole).
#pragma once

#include "platform/classlib/opendialog/folderlisting.h"

#include <QEvent>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class TFolderReader
{
public:
    // One reading of `directory`; its listings go to `receiver` as TFolderListingEvent.
    TFolderReader(QObject *receiver, quint64 reading, const QString &directory,
                  const QStringList &patterns, bool showHidden);

    // Reads the folder to its end; run on the reader's own thread.
    void run();
    // No listing goes to the receiver from now on, and the reading ends soon.
    void letGo();

    quint64 reading() const { return m_reading; }
    // Set by its thread as it ends, so that it can be joined without a wait.
    std::atomic<bool> done {false};

private:
    void post(FolderListing &&listing);
    bool accepts(std::string_view name, bool folder, bool hidden) const;

    const quint64 m_reading;
    const QString m_directory;
    // The patterns in the names' own bytes, matched as the directory search matches them.
    std::vector<std::string> m_patterns;
    const bool m_showHidden;
    std::atomic<bool> m_cancelled {false};
    std::mutex m_mutex;
    // Null once the model has let go; under `m_mutex`.
    QObject *m_receiver;
};

class TFolderListingEvent : public QEvent
{
public:
    TFolderListingEvent(quint64 reading, FolderListing &&listing);
    static QEvent::Type eventType();
    // Which reading it comes from: an earlier one's rows are dropped.
    const quint64 reading;
    FolderListing listing;
};

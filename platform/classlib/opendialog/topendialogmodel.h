// The open dialog's list of one folder: its subfolders and the files that the name filter
// accepts, read and sorted by a TFolderReader on a thread of its own and handed to the view
// whole (a first part early, so that a large folder shows something at once). The window's
// thread never reads the folder nor sorts it.
#pragma once

#include "platform/classlib/opendialog/folderlisting.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QStringList>

#include <memory>
#include <thread>
#include <vector>

class QStringListModel;
class TFolderReader;

class TOpenDialogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn, SizeColumn, TypeColumn, DateColumn, ColumnCount };

    using Entry = FolderEntry;
    using Listing = FolderListing;

    explicit TOpenDialogModel(QObject *parent = nullptr);
    ~TOpenDialogModel() override;

    // Wildcard patterns ("*.?dk") as the directory search matches them, letters in any ASCII
    // case; none or "*" takes every file. Folders are always listed.
    void setNameFilters(const QStringList &patterns);
    QStringList nameFilters() const { return m_patterns; }
    // Names that begin with a dot are left out unless asked for.
    void setShowHidden(bool show);
    bool showHidden() const { return m_showHidden; }

    // Starts reading `path` (absolute); the rows go at once and come back as it is read.
    void setDirectory(const QString &path);
    // Lets go of the folder: no rows, no reading.
    void clear();
    // Reads the folder again; what it lists stays until the new reading arrives.
    void refresh();
    QString directory() const { return m_directory; }
    bool isLoading() const { return m_loading; }
    // Why the folder could not be read; empty when it could.
    QString error() const { return m_error; }

    const Entry &entry(int row) const { return m_entries[size_t(row)]; }
    QString filePath(int row) const;
    // The row of `name` (compared exactly), -1 when none.
    int rowOf(const QString &name) const;
    // Every name of the folder, sorted for QCompleter::CaseInsensitivelySortedModel.
    QStringListModel *completionModel() const { return m_completions; }
    // Texts that show how wide each column but the name's must be for this folder.
    QStringList widthSamples(int column) const;

    static QString sizeText(qint64 size);
    // A time in seconds since 1970-01-01 UTC, as the host's clock and locale show it.
    static QString dateText(qint64 modified);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    // A broken link is shown greyed and cannot be chosen.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // Type-ahead in a large folder without a variant for every row.
    QModelIndexList match(const QModelIndex &start, int role, const QVariant &value, int hits,
                          Qt::MatchFlags flags) const override;

signals:
    // A reading's rows have replaced the list (the first part of a large folder, or all).
    void listed();
    // The folder has been read to its end, or could not be read (see error()).
    void finished();

protected:
    void customEvent(QEvent *event) override;

private:
    void start();
    void letGo();
    void take(Listing &&listing);
    // What a link's row says of it, for its hint and a screen reader; empty for other rows.
    QString linkText(const Entry &e) const;

    QString m_directory;
    QStringList m_patterns;
    bool m_showHidden = false;
    bool m_loading = false;
    QString m_error;
    std::vector<Entry> m_entries;
    QStringList m_types;
    qint64 m_largest = 0;
    QStringListModel *m_completions;
    std::shared_ptr<TFolderReader> m_job;
    struct Reader
    {
        std::thread thread;
        std::shared_ptr<TFolderReader> job;
    };
    // The threads of this reading and of earlier ones that have not ended yet.
    std::vector<Reader> m_readers;
    quint64 m_readings = 0;
    QIcon m_folderIcon;
    QIcon m_fileIcon;
    QIcon m_folderLinkIcon;
    QIcon m_fileLinkIcon;
};

// The file-open dialog: not visible until run; running it answers whether a file was chosen.
#pragma once

#include "platform/classlib/ttypes.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class TOpenDialogWindow;

enum TDialogPosition { poDefault = 0, poScreenCenter = 1 };

class TOpenDialog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Title READ Title WRITE setTitle)
    Q_PROPERTY(QString Filter READ Filter WRITE setFilter)
    Q_PROPERTY(QString FileName READ FileName WRITE setFileName)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
public:
    explicit TOpenDialog(QWidget *parent = nullptr);
    ~TOpenDialog() override;

    QString Title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    // Pairs of description and pattern, each part ended by "|": "Images|*.?dk|All|*".
    // Several patterns of one pair are separated by ";". Patterns match regardless of case.
    QString Filter() const { return m_filter; }
    void setFilter(const QString &filter) { m_filter = filter; }
    // Before running: a file or directory to start from. After a confirmed run: the chosen
    // file's full name.
    QString FileName() const { return m_fileName; }
    void setFileName(const QString &name) { m_fileName = name; }
    int Position() const { return m_position; }
    void setPosition(int position)
    {
        m_position = position == poScreenCenter ? position : poDefault;
    }

    // Shows the dialog modally. True when a file was chosen; false when cancelled, and then
    // FileName is left as it was.
    bool Execute();

    // The directory the dialog starts in: that of FileName (FileName itself when it names a
    // directory) when it exists, otherwise the process's current directory.
    QString InitialDir() const;
    // The dialog's name filters, one per pair: "Description (*.a *.b)", or the patterns alone.
    QStringList nameFilters() const;
    // The dialog that Execute() runs, set up but not shown.
    std::unique_ptr<TOpenDialogWindow> createDialog(QWidget *parent) const;

    // Answers Execute() instead of a person when set: the chosen file's name, or nullopt for
    // a cancelled dialog. Returns the hook it replaces.
    using ExecuteHook = std::function<std::optional<QString>(const TOpenDialog &dialog)>;
    static ExecuteHook SetExecuteHook(ExecuteHook hook);

private:
    QString m_title;
    QString m_filter;
    QString m_fileName;
    int m_position = poDefault;
    // The dialog of the last run until it has gone; see Execute().
    QPointer<TOpenDialogWindow> m_closing;
};

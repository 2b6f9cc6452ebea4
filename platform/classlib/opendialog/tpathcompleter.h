// The open dialog's name completion, folder by folder: of a typed path ("../data/se",
// "/fixes/XR", "~/se") only the name after the last "/" is looked up among the names of its
// folder, and a chosen name is put back behind the folders as typed.
#pragma once

#include <QCompleter>

class TPathCompleter : public QCompleter
{
    Q_OBJECT
public:
    using QCompleter::QCompleter;

    // The typed text up to and including its last "/"; empty when it names no folder.
    static QString folderPart(const QString &typed);

    QStringList splitPath(const QString &path) const override;
    QString pathFromIndex(const QModelIndex &index) const override;
};

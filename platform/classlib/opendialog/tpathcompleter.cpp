#include "platform/classlib/opendialog/tpathcompleter.h"

QString TPathCompleter::folderPart(const QString &typed)
{
    return typed.left(typed.lastIndexOf(u'/') + 1);
}

QStringList TPathCompleter::splitPath(const QString &path) const
{
    // The model is one folder's names, so the path is matched by its last name alone.
    return {path.mid(path.lastIndexOf(u'/') + 1)};
}

QString TPathCompleter::pathFromIndex(const QModelIndex &index) const
{
    return folderPart(completionPrefix()) + QCompleter::pathFromIndex(index);
}

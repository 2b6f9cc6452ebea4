/*
 * Small file helpers for the tests, which read, write and list files and report failure through
 * their results instead of stopping the test.
 */
#include "tests/support/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace testsupport {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<cannot read " + QFile::encodeName(path) + '>';
    return f.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // For "a/b/c.txt" this makes "a/b". A failure here shows up when the file is opened.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Unlike writeFile, this makes no folder, so the folder must exist.
bool writeProgram(const QString &path, const QByteArray &text)
{
    // A new file rather than the old one rewritten: a shell still running the old one reads
    // its script as it goes.
    QFile::remove(path);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return false;
    // Closed first, so that the contents are written out before the file becomes executable.
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                            | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                            | QFile::ExeOther);
}

// The map is sorted by path, so two listings compare equal whatever order the folders are read in.
QMap<QString, QByteArray> filesBelow(const QString &dir)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        // An unreadable file gets no entry at all, not an empty one.
        if (f.open(QIODevice::ReadOnly))
            result[QDir(dir).relativeFilePath(path)] = f.readAll();
    }
    return result;
}

// Counts line ends: "a\nb" gives 1, and a missing file gives 0.
int lineCount(const QString &path)
{
    return int(readAll(path).count('\n'));
}

} // namespace testsupport

// Files as the tests read and write them.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

namespace testsupport {

// The file's bytes; empty when it cannot be read, so a missing file reads as an empty one.
QByteArray readAll(const QString &path);
// The file's bytes, or a text naming the file when it cannot be read, so that a missing file
// never compares equal to expected contents and shows in the failure.
QByteArray readFile(const QString &path);
// Writes the whole file, making its folder first. False when any of it fails.
bool writeFile(const QString &path, const QByteArray &bytes);
// Writes the whole file named by its bytes, for a name that holds bytes that are no UTF-8,
// which a QString path cannot name; its folder must be there.
bool writeFileNamed(const QByteArray &path, const QByteArray &bytes);
// Writes a new executable file (a script with its "#!" line) in place of any old one.
bool writeProgram(const QString &path, const QByteArray &text);

// Every file below a folder, by path relative to it, with its contents; folders and links
// left out.
QMap<QString, QByteArray> filesBelow(const QString &dir);
int lineCount(const QString &path);

} // namespace testsupport

// A scratch world for the companion programs: a drive map and a data folder of its own, the
// built programs run with them, and diskette images made with mtools.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace comptest {

struct Result
{
    int code = -1;
    QString out;
    QString err;
};

// The path of a built companion program ("svdc.exe", "loaddskf.exe").
QString program(const QString &name);

// A file or folder of the source tree, by its path there.
QString sourcePath(const QString &relative);

// Everything below dir: relative path -> contents ("<dir>" for folders, "-> target" for links,
// "mode 0755" appended for executable files).
QMap<QString, QByteArray> snapshot(const QString &dir);

// The files below dir: relative path -> contents; folders and links left out.
QMap<QString, QByteArray> files(const QString &dir);

class World
{
public:
    World();
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString mapDir() const { return m_dir.filePath(QStringLiteral("map")); }
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QProcessEnvironment environment() const { return m_env; }
    void setEnv(const QString &name, const QString &value) { m_env.insert(name, value); }

    // Runs a companion program with these arguments, stdin from /dev/null.
    Result run(const QString &name, const QStringList &args) const;
    // Runs svdc.exe /create for the letter ("E") into <root>/drives/<letter>; returns the
    // medium folder, or an empty string.
    QString createDrive(const QString &letter);
    // A drive map entry pointing wherever the test wants.
    bool link(const QString &letter, const QString &target) const;

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

// A 1.44 MB FAT12 diskette made by mformat and mcopy, holding these files (relative paths with
// "/" between folders). Empty on failure.
QByteArray fatImage(const QMap<QString, QByteArray> &content, const QString &scratch);

// The loader's format for a raw disk, its header written field by field: signature byte
// (0x58 or 0x59), sectors stored up to the last one that is not all zeros.
QByteArray loaderImage(const QByteArray &disk, int signature, const QByteArray &comment = {});

void putWord(QByteArray &bytes, int at, int value);

bool writeFile(const QString &path, const QByteArray &bytes);

} // namespace comptest

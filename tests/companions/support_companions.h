// A scratch world for the companion programs: a drive map and a data folder of its own, the
// built programs run with them, and diskette images made with mtools.
#pragma once

#include "tests/support/files.h"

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
    qint64 ms = 0; // how long it ran
};

// How a companion program is run.
struct RunOptions
{
    QString cwd; // its working directory; the test's own when empty
    QStringList wrapper; // a program and its arguments that it is started through
};

// The path of a built companion program ("svdc.exe", "loaddskf.exe").
QString program(const QString &name);

// A file or folder of the source tree, by its path there.
QString sourcePath(const QString &relative);

// Everything below dir: relative path -> contents ("<dir>" for folders, "-> target" for links,
// "mode 0755" appended for executable files).
QMap<QString, QByteArray> snapshot(const QString &dir);

using testsupport::filesBelow;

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
    Result run(const QString &name, const QStringList &args, const RunOptions &options = {}) const;
    // The same with arguments given as bytes, for names that are no UTF-8, which a QString
    // argument cannot carry; messages are read as bytes, one character each.
    Result run(const QString &name, const QList<QByteArray> &args) const;
    // Runs svdc.exe /create for the letter ("E") into <root>/drives/<letter>; returns the
    // medium folder, or an empty string.
    QString createDrive(const QString &letter);
    // A drive map entry pointing wherever the test wants.
    bool link(const QString &letter, const QString &target) const;

private:
    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
};

// A FAT diskette made by mformat and mcopy, holding these files (relative paths with "/"
// between folders); by default 1.44 MB, else as the mformat arguments (such as "-f", "1440")
// say. Empty on failure.
QByteArray fatImage(const QMap<QString, QByteArray> &content, const QString &scratch,
                    const QStringList &format = {});

// The loader's format for a raw disk of 80 cylinders, 2 heads and 18 sectors (or these), its
// header written field by field: signature byte (0x58 or 0x59), sectors stored up to the last
// one that is not all zeros, the checksum.
QByteArray loaderImage(const QByteArray &disk, int signature, const QByteArray &comment = {},
                       int bytesPerSector = 512, int cylinders = 80, int sectorsPerTrack = 18);

// The image in one of the loader's forms (0x58, 0x59, 0x5A) as tools/dskpack writes it.
QByteArray encoded(const QByteArray &disk, int signature, const QByteArray &comment = {},
                   int bytesPerSector = 512, int cylinders = 80, int sectorsPerTrack = 18);

// The format's checksum, computed here on its own: 16-bit little-endian words summed.
quint32 wordSum(const QByteArray &data);

void putWord(QByteArray &bytes, int at, int value);
void putDoubleWord(QByteArray &bytes, int at, quint32 value);
int word(const QByteArray &bytes, int at);
quint32 doubleWord(const QByteArray &bytes, int at);

// Codes into the compressed form's stream: two 12-bit codes in three bytes, the last
// group padded with the end code.
QByteArray packCodes(const QList<int> &codes);

// The compressed form's decoder as the format describes it, step by step and slowly, to check
// the loader's decoder and the encoder against. It also counts the entries that a stream made
// their own parent.
struct ModelResult
{
    bool ok = false;
    QString why;
    QByteArray data;
    int selfParentsMade = 0;
};
ModelResult modelDecompress(const QByteArray &stream, qsizetype expected);

// Directory entries of a FAT12/16 disk, located through its boot sector: the offset of the
// entry with this 11-byte short name ("HELLO   TXT") in the root folder (cluster 0) or in the
// folder that starts at that cluster; -1 when there is none.
int entryOffset(const QByteArray &disk, const QByteArray &shortName, int cluster = 0);
// The offset of a cluster's data.
int clusterOffset(const QByteArray &disk, int cluster);

using testsupport::readFile;
using testsupport::writeFile;

} // namespace comptest

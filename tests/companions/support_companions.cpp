/*
 * Runs the companion programs in a throw-away folder and builds or takes apart the diskette data
 * they work on. A World puts its own map and data folders into an environment, and both run
 * overloads hand that to a child process whose end and output `finished` collects. The rest works
 * on bytes: mtools make FAT images, loaderImage writes a header by hand where encoded calls the
 * dsk encoder, and modelDecompress rebuilds compressed data from its codes. The little-endian word
 * helpers underlie the header and boot sector code.
 */
#include "support_companions.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include "disk/image.h"

#include <algorithm>
#include <list>
#include <vector>

namespace comptest {

QString program(const QString &name)
{
    return QStringLiteral(PAKMULE_COMPANIONS_DIR "/") + name;
}

QString sourcePath(const QString &relative)
{
    return QStringLiteral(PAKMULE_SOURCE_DIR "/") + relative;
}

// Keys are relative to dir, so snapshots of two trees in different places can be compared
// directly. Linked folders are listed but not entered.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> result;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString rel = QDir(dir).relativeFilePath(path);
        // Links come first because isDir() looks through a link and would report a linked folder
        // as "<dir>".
        if (info.isSymLink()) {
            result[rel] = "-> " + QFile::encodeName(info.symLinkTarget());
        } else if (info.isDir()) {
            result[rel] = "<dir>";
        } else {
            QFile f(path);
            QByteArray bytes
                    = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
            if (info.permissions() & QFile::ExeOwner)
                bytes += " mode 0755";
            result[rel] = bytes;
        }
    }
    return result;
}

// The overrides go on top of the test's own environment, so PATH and the like still reach the
// programs. Only the map folder is created here; the data folder is left unmade.
World::World()
{
    m_env = QProcessEnvironment::systemEnvironment();
    m_env.insert(QStringLiteral("PAKMULE_DOSDEVICES"), mapDir());
    m_env.insert(QStringLiteral("XDG_DATA_HOME"), dataDir());
    QDir().mkpath(mapDir());
}

namespace {

// The program's end and what it printed, as text or, with `bytes`, one character a byte;
// `clock` was started with the program.
Result finished(QProcess &p, bool bytes, const QElapsedTimer &clock)
{
    Result r;
    // This also fails when the program could not be started. The result then keeps code -1 and 0
    // ms, and err says why in place of the program's own messages.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("did not finish: ") + p.errorString();
        return r;
    }
    r.ms = clock.elapsed();
    // A crash has no usable exit code, so it is reported as -1, like a program that never
    // finished.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    const auto text = [bytes](const QByteArray &b) {
        return bytes ? QString::fromLatin1(b) : QString::fromLocal8Bit(b);
    };
    r.out = text(p.readAllStandardOutput());
    r.err = text(p.readAllStandardError());
    return r;
}

} // namespace

Result World::run(const QString &name, const QStringList &args, const RunOptions &options) const
{
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.setStandardInputFile(QProcess::nullDevice());
    if (!options.cwd.isEmpty())
        p.setWorkingDirectory(options.cwd);
    QElapsedTimer clock;
    clock.start();
    // With a wrapper of {"w", "-x"} the command becomes w -x, the program's path, then args; the
    // wrapper must therefore pass its remaining arguments on.
    if (options.wrapper.isEmpty())
        p.start(program(name), args);
    else
        p.start(options.wrapper[0], options.wrapper.mid(1) + QStringList(program(name)) + args);
    return finished(p, false, clock);
}

Result World::run(const QString &name, const QList<QByteArray> &args) const
{
    // A shell makes each argument from octal escapes: the command line is plain ASCII.
    QString script = QStringLiteral("exec \"$0\"");
    for (const QByteArray &arg : args) {
        QString octal;
        // Three digits for each byte keep a following digit from being read into the escape: 0xE9
        // becomes \351 and "A" becomes \101. The uchar cast stops bytes from 0x80 up turning into
        // huge numbers.
        for (const char c : arg)
            octal += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
        // The double quotes keep an argument with spaces in one piece. Command substitution drops
        // newlines at the end, so an argument must not rely on one there.
        script += QStringLiteral(" \"$(printf '%1')\"").arg(octal);
    }
    QProcess p;
    p.setProcessEnvironment(m_env);
    p.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    // The argument after the script becomes $0, which the script's exec runs in the shell's place;
    // the exit status seen by `finished` is then the program's own.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script, program(name)});
    return finished(p, true, clock);
}

QString World::createDrive(const QString &letter)
{
    const QString home = path(QStringLiteral("drives/") + letter);
    const Result c
            = run(QStringLiteral("svdc.exe"), {QStringLiteral("/create"), letter + u':', home});
    if (c.code != 0) {
        qWarning("svdc /create: %d %s", c.code, qPrintable(c.err));
        return {};
    }
    // canonicalFilePath() gives an empty string for a path that does not exist, so it is asked
    // only after the create has succeeded.
    return QFileInfo(home).canonicalFilePath() + QStringLiteral("/medium");
}

// Map entries are lower case with a colon: "E" gives the link map/e:. The call fails when that
// entry already exists.
bool World::link(const QString &letter, const QString &target) const
{
    return QFile::link(target, mapDir() + u'/' + letter.toLower() + u':');
}

QByteArray fatImage(const QMap<QString, QByteArray> &content, const QString &scratch,
                    const QStringList &format)
{
    QDir().mkpath(scratch);
    const QString image = scratch + QStringLiteral("/disk.img");
    // A scratch folder may be used for several images in turn, since the result is returned as
    // bytes and the old file is removed here.
    QFile::remove(image);
    auto mtool = [](const QString &name, const QStringList &args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This takes the place of the user's own mtools configuration, which could otherwise
        // change how the image is treated.
        env.insert(QStringLiteral("MTOOLSRC"), QStringLiteral("/dev/null"));
        // Long names beyond ASCII reach mtools as UTF-8.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        p.setProcessEnvironment(env);
        p.start(QStandardPaths::findExecutable(name), args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            qWarning("%s failed: %s", qPrintable(name), p.readAllStandardError().constData());
            return false;
        }
        return true;
    };
    const QStringList geometry = format.isEmpty()
            ? QStringList {QStringLiteral("-f"), QStringLiteral("1440")}
            : format;
    if (!mtool(QStringLiteral("mformat"),
               QStringList {QStringLiteral("-C"), QStringLiteral("-i"), image} + geometry
                       + QStringList {QStringLiteral("::")}))
        return {};
    QStringList made;
    for (auto it = content.begin(); it != content.end(); ++it) {
        const QStringList parts = it.key().split(u'/');
        // The last part is the file itself, so only its ancestors are made, outermost first:
        // "A/B/c.txt" makes "A" and then "A/B".
        for (int i = 1; i < parts.size(); ++i) {
            const QString folder = parts.mid(0, i).join(u'/');
            // Files that share a folder come through here once each, and a second mmd for the same
            // folder would fail.
            if (!made.contains(folder)) {
                if (!mtool(QStringLiteral("mmd"),
                           {QStringLiteral("-i"), image, QStringLiteral("::/") + folder}))
                    return {};
                made.append(folder);
            }
        }
        // Each file's contents pass through this one scratch file; the name on the diskette comes
        // from mcopy's target.
        const QString source = scratch + QStringLiteral("/source");
        if (!writeFile(source, it.value())
            || !mtool(QStringLiteral("mcopy"),
                      {QStringLiteral("-i"), image, source, QStringLiteral("::/") + it.key()}))
            return {};
    }
    QFile f(image);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Stores the low 16 bits, low byte first: 512 becomes 00 02. Higher bits are dropped, and the
// array must already reach past at + 1.
void putWord(QByteArray &bytes, int at, int value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char((value >> 8) & 0xFF);
}

void putDoubleWord(QByteArray &bytes, int at, quint32 value)
{
    putWord(bytes, at, int(value & 0xFFFF));
    putWord(bytes, at + 2, int(value >> 16));
}

int word(const QByteArray &bytes, int at)
{
    // Without the uchar casts a byte such as 0xFF would be sign-extended and spoil the whole word.
    return uchar(bytes[at]) | uchar(bytes[at + 1]) << 8;
}

quint32 doubleWord(const QByteArray &bytes, int at)
{
    // The upper word is made unsigned before the shift, as 0x8000 or more shifted by 16 does not
    // fit an int.
    return quint32(word(bytes, at)) | quint32(word(bytes, at + 2)) << 16;
}

quint32 wordSum(const QByteArray &data)
{
    // Even offsets are low bytes and odd ones high bytes. A lone last byte counts as a low byte:
    // 01 02 03 gives 0x0201 + 0x03 = 0x0204.
    quint32 sum = 0;
    for (qsizetype i = 0; i < data.size(); ++i)
        sum += quint32(uchar(data[i])) << (i % 2 ? 8 : 0);
    return sum;
}

QByteArray loaderImage(const QByteArray &disk, int signature, const QByteArray &comment,
                       int bytesPerSector, int cylinders, int sectorsPerTrack)
{
    // Trailing sectors of zeros are left out, but a blank disk still stores its first sector. Any
    // partial sector at the end is lost in the division.
    int stored = int(disk.size() / bytesPerSector);
    while (stored > 1
           && disk.mid((stored - 1) * bytesPerSector, bytesPerSector).count('\0') == bytesPerSector)
        --stored;
    // Form 0x58 has its data at a fixed place. Otherwise the data follows the comment and its
    // closing zero: "abc" takes 0x28 to 0x2A, the zero is at 0x2B and the data starts at 0x2C.
    const int dataOffset = signature == 0x58 ? 0x200 : 0x28 + int(comment.size()) + 1;
    QByteArray out(dataOffset, '\0');
    out[0] = char(0xAA);
    out[1] = char(signature);
    putWord(out, 0x04, bytesPerSector);
    putWord(out, 0x18, cylinders);
    putWord(out, 0x1A, 2);
    putWord(out, 0x1C, sectorsPerTrack);
    putWord(out, 0x22, stored);
    if (signature != 0x58) {
        putWord(out, 0x24, comment.isEmpty() ? 0 : 0x28);
        putWord(out, 0x26, dataOffset);
        out.replace(0x28, comment.size(), comment);
    }
    const QByteArray data = disk.left(stored * bytesPerSector);
    // The checksum covers only the sectors that are stored, so it is taken after the disk has been
    // cut.
    putDoubleWord(out, 0x14, wordSum(data));
    return out + data;
}

// Takes the same arguments as loaderImage, so a test can set the two results side by side. Any
// signature other than 0x58 and 0x59 selects the compressed form.
QByteArray encoded(const QByteArray &disk, int signature, const QByteArray &comment,
                   int bytesPerSector, int cylinders, int sectorsPerTrack)
{
    const std::vector<uint8_t> bytes(disk.begin(), disk.end());
    dsk::Geometry g;
    g.bytesPerSector = unsigned(bytesPerSector);
    g.cylinders = unsigned(cylinders);
    g.sectorsPerTrack = unsigned(sectorsPerTrack);
    const dsk::Form form = signature == 0x58 ? dsk::Form::Old
            : signature == 0x59              ? dsk::Form::Plain
                                             : dsk::Form::Compressed;
    const std::vector<uint8_t> out
            = dsk::encode(bytes, g, form, std::string_view(comment.constData(), comment.size()));
    return QByteArray(reinterpret_cast<const char *>(out.data()), qsizetype(out.size()));
}

// Each code must lie in 0 to 4095. The pair 0x123, 0x456 becomes the bytes 12 34 56: the middle
// byte holds the low four bits of the first code and the high four of the second.
QByteArray packCodes(const QList<int> &codes)
{
    QList<int> all = codes;
    if (all.size() % 2)
        all.append(0);
    QByteArray out;
    for (qsizetype i = 0; i < all.size(); i += 2) {
        out += char(all[i] >> 4);
        out += char((all[i] & 0x0F) << 4 | all[i + 1] >> 8);
        out += char(all[i + 1] & 0xFF);
    }
    return out;
}

// Code 0 ends the stream, 1 to 256 stand for the bytes 0 to 255, and 257 to 4095 are dictionary
// entries. The codes 66, 257, 0 decode to "AAA": 66 is "A", and 257 is the entry being made at
// that moment, "A" plus its own first byte.
ModelResult modelDecompress(const QByteArray &stream, qsizetype expected)
{
    struct Entry
    {
        int parent = 0;
        char byte = 0;
        bool defined = false;
        int uses = 0; // how many other entries have it as their parent
    };
    std::vector<Entry> dict(4096);
    // Holds the entries that are nobody's parent, the only ones that may be replaced; replacing a
    // parent would change the strings of its children. `place` lets a code be taken out without a
    // search.
    std::list<int> recency; // front: the oldest
    std::vector<std::list<int>::iterator> place(4096);
    std::vector<bool> listed(4096, false);
    auto join = [&](int c) {
        place[c] = recency.insert(recency.end(), c);
        listed[c] = true;
    };
    auto leave = [&](int c) {
        recency.erase(place[c]);
        listed[c] = false;
    };
    for (int c = 257; c < 4096; ++c)
        join(c);
    // A code's string, through its parents; false when that never ends.
    auto text = [&](int code, QByteArray &out) {
        QByteArray reversed;
        for (int steps = 0; code >= 257; ++steps) {
            // There are 3839 entries, so a longer walk can only be going round in a circle.
            if (steps > 4096)
                return false;
            reversed += dict[code].byte;
            code = dict[code].parent;
        }
        reversed += char(code - 1);
        std::reverse(reversed.begin(), reversed.end());
        out = reversed;
        return true;
    };

    ModelResult r;
    int previous = 0;
    for (qsizetype index = 0;; ++index) {
        // Codes 0, 1, 2 and 3 start in bytes 0, 1, 3 and 4. Each needs two bytes, and the odd ones
        // begin in the middle of their first.
        const qsizetype at = index / 2 * 3 + (index % 2);
        if (at + 1 >= stream.size()) {
            r.why = QStringLiteral("no end code");
            return r;
        }
        const int b0 = uchar(stream[at]);
        const int b1 = uchar(stream[at + 1]);
        const int code = index % 2 ? (b0 & 0x0F) << 8 | b1 : b0 << 4 | b1 >> 4;
        if (code == 0) {
            r.ok = r.data.size() == expected;
            if (!r.ok)
                r.why = QStringLiteral("too little data");
            return r;
        }
        QByteArray out;
        if (previous == 0) {
            if (code > 256) {
                r.why = QStringLiteral("first code is no byte");
                return r;
            }
            out = QByteArray(1, char(code - 1));
        } else {
            // The oldest childless entry is given up for the new one. Its parent loses a child
            // and, if that was the last, joins the list as the newest. An entry that is its own
            // parent was never counted as a child, so it is skipped.
            const int e = recency.front();
            leave(e);
            if (dict[e].defined && dict[e].parent != e && dict[e].parent >= 257
                && --dict[dict[e].parent].uses == 0)
                join(dict[e].parent);
            // The previous string is read before entry e is overwritten, because the previous code
            // may be e itself.
            QByteArray previousText;
            text(previous, previousText);
            char first = 0;
            // The code names the entry now being made, so its string starts as the previous one
            // does. Its full text can be read only after the entry is stored, further down.
            if (code == e) {
                first = previousText[0];
            } else {
                if (code >= 257 && !dict[code].defined) {
                    r.why = QStringLiteral("undefined code");
                    return r;
                }
                if (!text(code, out)) {
                    r.why = QStringLiteral("self-parent used");
                    return r;
                }
                first = out[0];
            }
            dict[e] = Entry {previous, first, true, dict[e].uses};
            // The previous code was the entry just replaced, so the new entry points at itself.
            // That is counted but is an error only if a later code, or this one, needs its string.
            if (previous == e) {
                ++r.selfParentsMade;
            } else if (previous >= 257) {
                // An entry that gains a child must leave the list, or it could be replaced while
                // the child still depends on it.
                ++dict[previous].uses;
                if (listed[previous])
                    leave(previous);
            }
            join(e);
            if (code == e && !text(code, out)) {
                r.why = QStringLiteral("self-parent used");
                return r;
            }
        }
        r.data += out;
        if (r.data.size() > expected) {
            r.why = QStringLiteral("too much data");
            return r;
        }
        previous = code;
    }
}

// Clusters are numbered from 2. On a 1.44 MB diskette, with 1 reserved sector, 2 FATs of 9 sectors
// and 224 root entries, the root starts at sector 19 and takes 14 sectors, so cluster 2 is at 33 *
// 512 = 16896.
int clusterOffset(const QByteArray &disk, int cluster)
{
    const int bps = word(disk, 11);
    const int perCluster = uchar(disk[13]);
    const int rootStart = (word(disk, 14) + uchar(disk[16]) * word(disk, 22)) * bps;
    // The root folder is rounded up to whole sectors, since the data area begins on a sector
    // boundary.
    const int dataStart = rootStart + (word(disk, 17) * 32 + bps - 1) / bps * bps;
    return dataStart + (cluster - 2) * perCluster * bps;
}

int entryOffset(const QByteArray &disk, const QByteArray &shortName, int cluster)
{
    const int bps = word(disk, 11);
    const int rootStart = (word(disk, 14) + uchar(disk[16]) * word(disk, 22)) * bps;
    // The folder's first cluster is enough for the small folders of the tests.
    const int start = cluster == 0 ? rootStart : clusterOffset(disk, cluster);
    const int size = cluster == 0 ? word(disk, 17) * 32 : uchar(disk[13]) * bps;
    for (int at = start; at < start + size; at += 32) {
        // Attribute 0x0F marks a piece of a long name, whose bytes are no short name even if they
        // happen to match.
        if (disk.mid(at, 11) == shortName && uchar(disk[at + 11]) != 0x0F)
            return at;
    }
    return -1;
}

} // namespace comptest

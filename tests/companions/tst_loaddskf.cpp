// loaddskf.exe: writing diskette images of every accepted form onto a managed drive, every
// file whole, and refusing (with the medium as it was and nothing left behind) every image,
// drive and situation it cannot handle.
#include "support_companions.h"
#include "support_machine.h"
#include "tests/support/files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace comptest;
using namespace Qt::StringLiterals;

namespace {

const QString loaddskf = QStringLiteral("loaddskf.exe");

// What the test images hold: a long name, a folder, an empty file, a file of several clusters.
QMap<QString, QByteArray> content()
{
    QByteArray big;
    for (int i = 0; i < 3000; ++i)
        big += QByteArray::number(i) + ' ';
    return {{QStringLiteral("HELLO.TXT"), "hello\r\n"},
            {QStringLiteral("A long file name.txt"), "long"},
            {QStringLiteral("SUB/DEEP.TXT"), "deep"},
            {QStringLiteral("EMPTY.DAT"), ""},
            {QStringLiteral("BIG.DAT"), big}};
}

// The args Pakmule passes: " P D /y/q" split at blanks.
QStringList pakmuleArgs(const QString &image, const QString &drive = QStringLiteral("E:"))
{
    return {image, drive, QStringLiteral("/y/q")};
}

// Loading `image` onto drive E:, which holds one file: the result, and the drives before and
// after.
struct Refusal
{
    Result result;
    QMap<QString, QByteArray> before, after;
};

Refusal loadRefused(const QByteArray &image)
{
    World w;
    Refusal r;
    const QString medium = w.createDrive(QStringLiteral("E"));
    const QString path = w.path(QStringLiteral("BAD.1DK"));
    if (!writeFile(medium + QStringLiteral("/OLD.TXT"), "old") || !writeFile(path, image)) {
        r.result.err = QStringLiteral("cannot write the test's files");
        return r;
    }
    r.before = snapshot(w.root() + QStringLiteral("/drives"));
    r.result = w.run(loaddskf, pakmuleArgs(path));
    r.after = snapshot(w.root() + QStringLiteral("/drives"));
    return r;
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray b(size, '\0');
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

// Lines of words, as FixPack read-me files have them: compresses well.
QByteArray text(qsizetype size, quint32 seed)
{
    static const char *words[] = {"the",      "fix",    "pack",    "diskette", "service", "level",
                                  "APAR",     "system", "update",  "install",  "kernel",  "driver",
                                  "corrects", "a",      "problem", "when",     "OS/2",    "Warp"};
    QRandomGenerator rng(seed);
    QByteArray b;
    while (b.size() < size) {
        b += words[rng.bounded(18)];
        b += rng.bounded(10) == 0 ? "\r\n" : " ";
    }
    return b.left(size);
}

// The FAT entry of a cluster, in every FAT of a disk made by mformat (FAT12, or FAT16 where
// its boot sector says so).
void setFatEntry(QByteArray &disk, int cluster, int value)
{
    const int bps = word(disk, 11);
    const bool fat16 = disk.mid(54, 5) == "FAT16";
    for (int fat = 0; fat < uchar(disk[16]); ++fat) {
        const int start = (word(disk, 14) + fat * word(disk, 22)) * bps;
        if (fat16) {
            putWord(disk, start + cluster * 2, value);
            continue;
        }
        const int at = start + cluster * 3 / 2;
        int v = word(disk, at);
        v = cluster & 1 ? (v & 0x000F) | value << 4 : (v & 0xF000) | value;
        putWord(disk, at, v);
    }
}

// The arguments of mformat for a 2.88 MB diskette of one sector per cluster: FAT16.
QStringList fat16Format()
{
    return {QStringLiteral("-t"), QStringLiteral("80"), QStringLiteral("-h"), QStringLiteral("2"),
            QStringLiteral("-s"), QStringLiteral("36"), QStringLiteral("-c"), QStringLiteral("1")};
}

// Runs dskpack with these arguments; its exit code, -1 when it did not finish.
int dskpack(const QStringList &args, const QProcessEnvironment &env, QString *err = nullptr)
{
    QProcess tool;
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral(PAKMULE_DSKPACK), args);
    if (!tool.waitForFinished(60000))
        return -1;
    if (err)
        *err = QString::fromLocal8Bit(tool.readAllStandardError());
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

// The first long-name entry of the root folder.
int longNameEntry(const QByteArray &disk)
{
    const int bps = word(disk, 11);
    const int root = (word(disk, 14) + uchar(disk[16]) * word(disk, 22)) * bps;
    for (int at = root; at < root + word(disk, 17) * 32; at += 32) {
        if (uchar(disk[at + 11]) == 0x0F && uchar(disk[at]) != 0xE5)
            return at;
    }
    return -1;
}

// Sets the characters of a one-part long name.
void setLongName(QByteArray &disk, int entry, const QString &name)
{
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
        const int c = i < name.size() ? name[i].unicode() : i == name.size() ? 0 : 0xFFFF;
        putWord(disk, entry + offsets[i], c);
    }
}

using Files = QMap<QString, QByteArray>;

struct Disk
{
    QMap<QString, QByteArray> content;
    QByteArray raw;
    int bytesPerSector = 512;
    int cylinders = 80;
    int sectorsPerTrack = 18;
};

} // namespace

class TestLoaddskf : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_scratch.isValid());
        m_raw = fatImage(content(), m_scratch.filePath(QStringLiteral("fat")));
        QCOMPARE(m_raw.size(), 1474560);

        auto make = [&](const QString &name, const QMap<QString, QByteArray> &files,
                        const QStringList &format = {}) {
            Disk d;
            d.content = files;
            d.raw = fatImage(files, m_scratch.filePath(name), format);
            return d;
        };
        m_disks[QStringLiteral("empty disk")] = make(QStringLiteral("empty"), {});
        m_disks[QStringLiteral("a few files and a folder")] = Disk {content(), m_raw};
        // Nearly full, and nothing to compress: the dictionary is taken over again and again.
        m_disks[QStringLiteral("nearly full, random")]
                = make(QStringLiteral("random"),
                       {{QStringLiteral("RANDOM.BIN"), randomBytes(1440000, 1)},
                        {QStringLiteral("SMALL.BIN"), randomBytes(9000, 2)}});
        QMap<QString, QByteArray> texts;
        for (int i = 0; i < 14; ++i)
            texts[QStringLiteral("DOCS/README%1.TXT").arg(i)] = text(100000, quint32(i));
        m_disks[QStringLiteral("text")] = make(QStringLiteral("text"), texts);
        // 77 cylinders, 2 heads, 8 sectors of 1024 bytes.
        Disk big = make(QStringLiteral("big"),
                        {{QStringLiteral("BIG.DAT"), randomBytes(1230000, 3)},
                         {QStringLiteral("SUB/NOTE.TXT"), "note"}},
                        {QStringLiteral("-t"), QStringLiteral("77"), QStringLiteral("-h"),
                         QStringLiteral("2"), QStringLiteral("-s"), QStringLiteral("8"),
                         QStringLiteral("-S"), QStringLiteral("3"), QStringLiteral("-M"),
                         QStringLiteral("1024")});
        big.bytesPerSector = 1024;
        big.cylinders = 77;
        big.sectorsPerTrack = 8;
        m_disks[QStringLiteral("nearly full 1.25 MB")] = big;
        for (auto it = m_disks.cbegin(); it != m_disks.cend(); ++it)
            QVERIFY2(!it->raw.isEmpty(), qPrintable(it.key()));
        QCOMPARE(m_disks[QStringLiteral("nearly full 1.25 MB")].raw.size(), 1261568);
    }

    // Every form of every disk gives exactly the files that mtools put on it, and replaces
    // what the medium held.
    void imageForms_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<Files>("expected");
        QTest::addColumn<QByteArray>("disk"); // the whole disk as mtools made it
        for (auto it = m_disks.cbegin(); it != m_disks.cend(); ++it) {
            const Disk &d = *it;
            const QString name = it.key();
            auto row = [&](const char *form, const QByteArray &image) {
                QTest::newRow(qPrintable(name + QStringLiteral(", ") + QLatin1String(form)))
                        << image << d.content << d.raw;
            };
            row("raw", d.raw);
            // A raw image may end after its last 512 bytes that are not all zeros, also inside
            // a cluster (the 1.25 MB disk's are 2048 bytes); the empty disk's root folder would
            // be cut off (see damaged()).
            int used = int(d.raw.size() / 512);
            while (used > 1 && d.raw.mid((used - 1) * 512, 512).count('\0') == 512)
                --used;
            if (!d.content.isEmpty())
                row("raw, cut after its last data", d.raw.left(used * 512));
            row("AA 58",
                loaderImage(d.raw, 0x58, {}, d.bytesPerSector, d.cylinders, d.sectorsPerTrack));
            row("AA 59",
                loaderImage(d.raw, 0x59, "a comment", d.bytesPerSector, d.cylinders,
                            d.sectorsPerTrack));
            row("AA 5A",
                encoded(d.raw, 0x5A, "a comment", d.bytesPerSector, d.cylinders,
                        d.sectorsPerTrack));
        }
        const QMap<QString, QByteArray> few = content();
        QTest::newRow("AA 59 without comment") << loaderImage(m_raw, 0x59) << few << m_raw;
        QByteArray untrimmed = loaderImage(m_raw, 0x59);
        untrimmed = untrimmed.left(0x28 + 1) + m_raw;
        putWord(untrimmed, 0x22, 2880);
        putDoubleWord(untrimmed, 0x14, wordSum(m_raw));
        QTest::newRow("AA 59 with every sector") << untrimmed << few << m_raw;
        QByteArray uncounted = loaderImage(m_raw, 0x58);
        putWord(uncounted, 0x22, 0);
        QTest::newRow("AA 58 without sector count") << uncounted << few << m_raw;
        // The old form's writers may leave the checksum out.
        QByteArray unsummed = loaderImage(m_raw, 0x58);
        putDoubleWord(unsummed, 0x14, 0);
        QTest::newRow("AA 58 without checksum") << unsummed << few << m_raw;
        QTest::newRow("AA 59 by the encoder") << encoded(m_raw, 0x59) << few << m_raw;
        QTest::newRow("AA 58 by the encoder") << encoded(m_raw, 0x58) << few << m_raw;

        // What transfer tools add after a whole image: Ctrl-Z or zeros up to their block
        // size, or anything, where the checksum vouches for the counted sectors.
        auto padded = [](QByteArray image, char fill, int block) {
            return image + QByteArray((block - image.size() % block) % block, fill);
        };
        const QByteArray plain = loaderImage(m_raw, 0x59, "comment");
        QTest::newRow("AA 59, Ctrl-Z to a 128-byte block")
                << padded(plain, 0x1A, 128) << few << m_raw;
        QTest::newRow("AA 59, zeros to a 4096-byte block")
                << padded(plain, 0, 4096) << few << m_raw;
        QTest::newRow("AA 59, a sector of other bytes, checksum good")
                << plain + QByteArray(512, 'x') << few << m_raw;
        QTest::newRow("AA 58, Ctrl-Z to a 128-byte block")
                << padded(loaderImage(m_raw, 0x58), 0x1A, 128) << few << m_raw;
        QTest::newRow("AA 58 without checksum, a sector of zeros")
                << unsummed + QByteArray(512, '\0') << few << m_raw;
        QTest::newRow("AA 58 without sector count, Ctrl-Z inside a sector")
                << uncounted + QByteArray(100, 0x1A) << few << m_raw;
        QTest::newRow("AA 5A, Ctrl-Z to a 128-byte block")
                << padded(encoded(m_raw, 0x5A), 0x1A, 128) << few << m_raw;
        QTest::newRow("raw, Ctrl-Z after the whole diskette")
                << m_raw + QByteArray(300, 0x1A) << few << m_raw;
        int last = int(m_raw.size());
        while (last > 0 && m_raw[last - 1] == 0)
            --last;
        QVERIFY(last % 512 != 0);
        QTest::newRow("raw, cut inside its last sector") << m_raw.left(last) << few << m_raw;
        // Chains that end, after the file's last cluster, at a reserved value or at a number
        // past the disk's last cluster: the file is whole, as DOS and mtools read it.
        for (const bool fat16 : {false, true}) {
            const Files files {{QStringLiteral("ONE.TXT"), "one"},
                               {QStringLiteral("TWO.TXT"), randomBytes(2000, 5)}};
            const QByteArray disk
                    = fatImage(files, m_scratch.filePath(QStringLiteral("chain%1").arg(fat16)),
                               fat16 ? fat16Format() : QStringList());
            QCOMPARE(disk.mid(54, 5), fat16 ? QByteArray("FAT16") : QByteArray("FAT12"));
            const int entry = entryOffset(disk, "TWO     TXT");
            QVERIFY(entry >= 0);
            const int lastCluster = word(disk, entry + 26) + 3;
            const QList<int> ends = fat16 ? QList<int> {0xFFF0, 0xFFF6, 0xFF00}
                                          : QList<int> {0xFF0, 0xFF6, 0xFE0};
            for (const int end : ends) {
                QByteArray chained = disk;
                setFatEntry(chained, lastCluster, end);
                QTest::newRow(qPrintable(QStringLiteral("%1, chain ends at 0x%2")
                                                 .arg(fat16 ? "FAT16" : "FAT12")
                                                 .arg(end, 0, 16)))
                        << chained << files << chained;
            }
        }
        // A file of no bytes reads no cluster, whatever number its entry gives (mtools copies it
        // as an empty file).
        QByteArray emptyPast = m_raw;
        const int empty = entryOffset(emptyPast, "EMPTY   DAT");
        QVERIFY(empty >= 0);
        for (const int start : {0xFFF, 3000}) {
            putWord(emptyPast, empty + 26, start);
            QTest::newRow(qPrintable(u"raw, empty file starting at cluster %1"_s.arg(start)))
                    << emptyPast << few << emptyPast;
        }
        // A long name of 127 letters of two bytes each: 254 bytes, one short of too long.
        const QString longest = QString(127, QChar(0x0416));
        const Files longName {{longest, "long"}};
        const QByteArray longDisk
                = fatImage(longName, m_scratch.filePath(QStringLiteral("longest")));
        QTest::newRow("raw, long name of 254 bytes") << longDisk << longName << longDisk;
    }

    void imageForms()
    {
        QFETCH(QByteArray, image);
        QFETCH(Files, expected);
        QFETCH(QByteArray, disk);
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        QVERIFY(!medium.isEmpty());
        QVERIFY(writeFile(medium + QStringLiteral("/OLD.TXT"), "from the last diskette"));
        const QString path = w.path(QStringLiteral("IMAGE.1DK"));
        QVERIFY(writeFile(path, image));

        const Result r = w.run(loaddskf, {path, QStringLiteral("E:"), QStringLiteral("/y")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QString count = QStringLiteral(" %1 file%2 ")
                                      .arg(expected.size())
                                      .arg(expected.size() == 1 ? "" : "s");
        QVERIFY2(r.out.contains(count), qPrintable(r.out));
        QVERIFY(filesBelow(medium) == expected);
        // Nothing is left beside the medium but the marker and the diskette's image: the disk
        // that mtools made, sector for sector, whatever form carried it and however short a
        // raw image was cut.
        const QString home = QFileInfo(medium).path();
        QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList {QStringLiteral(".pakmule-vfd"), QStringLiteral("medium"),
                               QStringLiteral("medium.img")}));
        const QByteArray written = testsupport::readFile(home + QStringLiteral("/medium.img"));
        QCOMPARE(written.size(), disk.size());
        QVERIFY(written == disk);
        if (expected.contains(QStringLiteral("HELLO.TXT")))
            QVERIFY(!QFileInfo(medium + QStringLiteral("/HELLO.TXT")).isExecutable());
    }

    // Comments are read in the diskette's code page like the names, line ends and all, in
    // every form.
    void comments_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("codePage");
        QTest::addColumn<QString>("shown");
        const QByteArray german("Fix\x84 f\x81r OS/2\r\nZeile zwei");
        const QString germanText = u"Fixä für OS/2\nZeile zwei"_s;
        QTest::newRow("AA 59, code page 850 and CR LF")
                << loaderImage(m_raw, 0x59, german) << QString() << germanText;
        QTest::newRow("AA 5A, code page 850 and CR LF")
                << encoded(m_raw, 0x5A, german) << QString() << germanText;
        QTest::newRow("AA 58 by the encoder")
                << encoded(m_raw, 0x58, german) << QString() << germanText;
        QTest::newRow("AA 59, code page 437")
                << loaderImage(m_raw, 0x59, "price \x9B") << QStringLiteral("437") << u"price ¢"_s;
        QTest::newRow("AA 59, control bytes shown, DOS end dropped")
                << loaderImage(m_raw, 0x59, "bell\x07 here\x1A") << QString()
                << QStringLiteral("bell\\x07 here\n");
    }

    void comments()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, codePage);
        QFETCH(QString, shown);
        World w;
        w.setEnv(QStringLiteral("PAKMULE_CODEPAGE"), codePage);
        const QString medium = w.createDrive(QStringLiteral("E"));
        const QString path = w.path(QStringLiteral("NOTE.1DK"));
        QVERIFY(writeFile(path, image));
        const Result r = w.run(loaddskf, {path, QStringLiteral("E:"), QStringLiteral("/y")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("NOTE.1DK\": ") + shown), qPrintable(r.out));
        QCOMPARE(filesBelow(medium), content());
    }

    // dskpack keeps the comment, byte for byte, from form to form, the old one included, and
    // stores a comment typed as text in the code page, as the loader reads it.
    void dskpackKeepsComments()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        const QByteArray german("Fix\x84 f\x81r OS/2\r\nZeile zwei");
        QVERIFY(writeFile(w.path(QStringLiteral("A.1DK")), loaderImage(m_raw, 0x59, german)));
        const QProcessEnvironment env = w.environment();
        QCOMPARE(dskpack({QStringLiteral("/o"), w.path(QStringLiteral("A.1DK")),
                          w.path(QStringLiteral("B.1DK"))},
                         env),
                 0);
        QCOMPARE(dskpack({QStringLiteral("/p"), w.path(QStringLiteral("B.1DK")),
                          w.path(QStringLiteral("C.1DK"))},
                         env),
                 0);
        const QByteArray old = readFile(w.path(QStringLiteral("B.1DK")));
        QCOMPARE(old.left(2), QByteArray("\xAA\x58"));
        QCOMPARE(old.mid(0x28, german.size() + 1), german + '\0');
        const QByteArray plain = readFile(w.path(QStringLiteral("C.1DK")));
        QCOMPARE(plain.mid(word(plain, 0x24), german.size() + 1), german + '\0');

        QCOMPARE(dskpack({QStringLiteral("/c"), w.path(QStringLiteral("C.1DK")),
                          w.path(QStringLiteral("D.1DK")), u"Übersicht\nZeile zwei"_s},
                         env),
                 0);
        const QByteArray typed = readFile(w.path(QStringLiteral("D.1DK")));
        QCOMPARE(typed.mid(0x28, 22),
                 QByteArray("\x9A"
                            "bersicht\r\nZeile zwei\0",
                            22));
        const Result r = w.run(
                loaddskf,
                {w.path(QStringLiteral("D.1DK")), QStringLiteral("E:"), QStringLiteral("/y")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(u"D.1DK\": Übersicht\nZeile zwei"_s), qPrintable(r.out));
        QCOMPARE(filesBelow(medium), content());
        // A letter that code page 850 does not have is refused, not replaced.
        QString err;
        QCOMPARE(dskpack({w.path(QStringLiteral("C.1DK")), w.path(QStringLiteral("E.1DK")), u"Ω"_s},
                         env, &err),
                 1);
        QVERIFY2(err.contains(QStringLiteral("code page 850")), qPrintable(err));
        QVERIFY(!QFileInfo::exists(w.path(QStringLiteral("E.1DK"))));
    }

    // The dskpack tool packs a raw image into one the loader reads, compressed unless told
    // otherwise, the comment included. A comment longer than the header's word offsets can
    // reach past is refused; the longest that fits gives an image the loader reads.
    void dskpackCommentRoom_data()
    {
        QTest::addColumn<QString>("form"); // empty: the default
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("signature"); // 0: refused
        QTest::newRow("default form") << QString() << 11 << 0x5A;
        QTest::newRow("plain, longest") << QStringLiteral("/p") << 65494 << 0x59;
        QTest::newRow("plain, one more") << QStringLiteral("/p") << 65495 << 0;
        QTest::newRow("compressed, longest") << QStringLiteral("/c") << 65494 << 0x5A;
        QTest::newRow("compressed, far more") << QStringLiteral("/c") << 100000 << 0;
        QTest::newRow("old, longest") << QStringLiteral("/o") << 471 << 0x58;
        QTest::newRow("old, one more") << QStringLiteral("/o") << 472 << 0;
    }

    void dskpackCommentRoom()
    {
        QFETCH(QString, form);
        QFETCH(int, length);
        QFETCH(int, signature);
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        const QString raw = w.path(QStringLiteral("disk.img"));
        const QString packed = w.path(QStringLiteral("PACKED.1DK"));
        QVERIFY(writeFile(raw, m_raw));
        QString err;
        QStringList args {raw, packed, QString(length, u'c')};
        if (!form.isEmpty())
            args.prepend(form);
        const int code = dskpack(args, w.environment(), &err);
        if (!signature) {
            QCOMPARE(code, 1);
            QVERIFY2(err.contains(QStringLiteral("comment is %1 bytes").arg(length)),
                     qPrintable(err));
            QVERIFY(!QFileInfo::exists(packed));
            return;
        }
        QVERIFY2(code == 0, qPrintable(err));
        QCOMPARE(readFile(packed).left(2), QByteArray("\xAA") + char(signature));
        const Result r = w.run(loaddskf, {packed, QStringLiteral("E:"), QStringLiteral("/y")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(r.out.contains(u"PACKED.1DK\": "_s + QString(length, u'c') + u'\n'));
        QCOMPARE(filesBelow(medium), content());
    }

    // The committed sample set, written the way Pakmule does it: eject, insert, load.
    void sampleSet_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("diskette 1") << 1;
        QTest::newRow("diskette 2") << 2;
        QTest::newRow("diskette 3") << 3;
    }

    void sampleSet()
    {
        QFETCH(int, number);
        const QString image = sourcePath(QStringLiteral("samples/XR_S001.%1DK").arg(number));
        const QString source = sourcePath(QStringLiteral("tools/samplegen/disks/%1").arg(number));
        QVERIFY(!image.isEmpty() && !source.isEmpty());
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        QVERIFY(!medium.isEmpty());
        QCOMPARE(w.run(QStringLiteral("svdc.exe"), {QStringLiteral("/ef"), QStringLiteral("E:")})
                         .code,
                 0);
        QCOMPARE(w.run(QStringLiteral("svdc.exe"), {QStringLiteral("/i"), QStringLiteral("E:")})
                         .code,
                 0);
        const Result r = w.run(loaddskf, pakmuleArgs(image));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY(r.out.isEmpty()); // /q
        QCOMPARE(filesBelow(medium), filesBelow(source));
        QCOMPARE(QFileInfo(medium + QStringLiteral("/SERVICE.EXE")).isExecutable(), number == 1);

        // Beside the files, the diskette's raw image: a whole 1.44 MB disk, byte for byte what
        // the test's own decoder makes of the sample, holding the same files for mtools.
        const QString raw = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        const QByteArray disk = testsupport::readFile(raw);
        QCOMPARE(disk.size(), 1474560);
        QVERIFY(disk == modelDisk(testsupport::readFile(image)));
        bool ok = false;
        QCOMPARE(filesOnImage(raw, w.root(), ok), filesBelow(source));
        QVERIFY(ok);
    }

    // An image name with blanks reaches the loader split at blanks and tabs, as Pakmule's
    // command line splits it. The pieces joined with single blanks name the file, or each gap
    // matches the run of blanks and tabs on disk, when exactly one file matches so.
    void imageNameWithBlanks_data()
    {
        QTest::addColumn<QStringList>("files"); // relative to the scratch folder
        QTest::addColumn<QString>("typed"); // what the command line carried
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("why");
        const QString ok;
        QTest::newRow("single blanks") << QStringList {QStringLiteral("My FixPack/disk one.1DK")}
                                       << QStringLiteral("My FixPack/disk one.1DK") << 0 << ok;
        QTest::newRow("two blanks in a row")
                << QStringList {QStringLiteral("Fix  Pack/XR_M015.1DK")}
                << QStringLiteral("Fix  Pack/XR_M015.1DK") << 0 << ok;
        QTest::newRow("a tab and three blanks, folder and file")
                << QStringList {QStringLiteral("Fix\tPack/disk   one.1DK")}
                << QStringLiteral("Fix\tPack/disk   one.1DK") << 0 << ok;
        QTest::newRow("a blank after a folder's name")
                << QStringList {QStringLiteral("Fix  /disk.1DK")}
                << QStringLiteral("Fix  /disk.1DK") << 0 << ok;
        QTest::newRow("two files match")
                << QStringList {QStringLiteral("Fix  Pack/disk.1DK"),
                                QStringLiteral("Fix\tPack/disk.1DK")}
                << QStringLiteral("Fix  Pack/disk.1DK") << 2 << "More than one file matches";
        QTest::newRow("no file matches")
                << QStringList {QStringLiteral("Fix  Pack/disk.1DK")}
                << QStringLiteral("Fix  Pack/other.1DK") << 2
                << "may hold blanks or tabs (two in a row, or a tab) that the command line "
                   "cannot carry";
        QTest::newRow("the gap is not in the name")
                << QStringList {QStringLiteral("FixPack/disk.1DK")}
                << QStringLiteral("Fix  Pack/disk.1DK") << 2 << "no such file";
    }

    void imageNameWithBlanks()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, typed);
        QFETCH(int, code);
        QFETCH(QString, why);
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        for (const QString &file : files)
            QVERIFY(writeFile(w.path(file), loaderImage(m_raw, 0x59)));
        // Split as Pakmule's parameter text is split: at every blank and tab.
        const QStringList args = w.path(typed).split(QRegularExpression(QStringLiteral("[ \t]+")),
                                                     Qt::SkipEmptyParts);
        QVERIFY(args.size() > 1);
        const auto before = snapshot(w.root());
        const Result r = w.run(loaddskf,
                               args + QStringList {QStringLiteral("E:"), QStringLiteral("/y/q")});
        QVERIFY2(r.code == code, qPrintable(r.err));
        if (code == 0) {
            QCOMPARE(filesBelow(medium), content());
        } else {
            QVERIFY2(r.err.contains(why), qPrintable(r.err));
            QCOMPARE(snapshot(w.root()), before);
        }
    }

    // A name with a byte of another code page (é in Latin-1) is the file of that name; the
    // messages show that byte as \xE9, the rest of the name as it is.
    void imageNameInAnotherCodePage()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        const QByteArray dir = QFile::encodeName(w.root()) + "/Fix\xE9s \xC3\xA9";
        QCOMPARE(::mkdir(dir.constData(), 0755), 0);
        QVERIFY(testsupport::writeFileNamed(dir + "/XR\xE9.1DK", loaderImage(m_raw, 0x59)));
        // As Pakmule's command line brings it: split at the blank.
        const QList<QByteArray> folder = dir.split(' ');
        const Result r = w.run(loaddskf,
                               folder.mid(0, 1)
                                       + QList<QByteArray> {folder[1] + "/XR\xE9.1DK", "E:", "/y"});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(filesBelow(medium), content());
        const QString shown = QString::fromLatin1(folder[0]).replace(u"\xE9"_s, u"\\xE9"_s)
                + u" \xC3\xA9/XR\\xE9.1DK"_s;
        QVERIFY2(r.out.contains(u"of \""_s + shown + u"\" written to drive E:"_s),
                 qPrintable(r.out));

        const Result missing
                = w.run(loaddskf, QList<QByteArray> {dir + "/XR\xE9.2DK", "E:", "/y/q"});
        QCOMPARE(missing.code, 2);
        QVERIFY2(missing.err.contains(u"\""_s + shown.chopped(4) + u".2DK\""_s),
                 qPrintable(missing.err));
        QCOMPARE(filesBelow(medium), content());
    }

    // Pakmule's drive field may hold the letter alone: both companions take "e" as E:.
    void driveLetterAlone()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        QVERIFY(writeFile(medium + QStringLiteral("/OLD.TXT"), "old"));
        const QString image = w.path(QStringLiteral("GOOD.1DK"));
        QVERIFY(writeFile(image, encoded(m_raw, 0x5A)));
        for (const char *command : {"/ef", "/i"}) {
            const Result r = w.run(QStringLiteral("svdc.exe"),
                                   {QLatin1String(command), QStringLiteral("e")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
        }
        QVERIFY(filesBelow(medium).isEmpty());
        const Result r = w.run(loaddskf, pakmuleArgs(image, QStringLiteral("E")));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(filesBelow(medium), content());
    }

    // An OS/2 name for the image goes through the drive map, as Pakmule's names do.
    void imageNamedByDrive()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        QVERIFY(writeFile(w.path(QStringLiteral("fixes/XR_M001.1DK")), loaderImage(m_raw, 0x59)));
        QVERIFY(w.link(QStringLiteral("D"), w.path(QStringLiteral("fixes"))));
        const Result r = w.run(loaddskf, pakmuleArgs(QStringLiteral("d:\\xr_m001.1dk")));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(filesBelow(medium), content());
    }

    // Damaged images: refused with the medium exactly as it was.
    void malformed_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("why");
        const QByteArray good = loaderImage(m_raw, 0x59, "comment");
        auto with = [&](int at, int value) {
            QByteArray b = good;
            putWord(b, at, value);
            return b;
        };
        QTest::newRow("empty file") << QByteArray() << "empty";
        QTest::newRow("inside the header") << good.left(30) << "header";
        QTest::newRow("0 bytes per sector") << with(0x04, 0) << "bytes per sector";
        QTest::newRow("500 bytes per sector") << with(0x04, 500) << "bytes per sector";
        QTest::newRow("0 cylinders") << with(0x18, 0) << "geometry";
        QTest::newRow("9 heads") << with(0x1A, 9) << "geometry";
        QTest::newRow("0 sectors per track") << with(0x1C, 0) << "geometry";
        QTest::newRow("200 sectors per track") << with(0x1C, 200) << "geometry";
        QByteArray huge = with(0x04, 4096);
        putWord(huge, 0x18, 255);
        putWord(huge, 0x1C, 63);
        QTest::newRow("larger than a diskette") << huge << "larger than any diskette";
        QTest::newRow("no sector stored") << with(0x22, 0) << "no sector";
        QTest::newRow("more sectors than the disk") << with(0x22, 2881) << "more than the disk";
        QTest::newRow("data inside the header") << with(0x26, 0x10) << "inside the header";
        QTest::newRow("data past the end") << with(0x26, 0xFFFF) << "past the end";
        QTest::newRow("comment past the data") << with(0x24, 0x7000) << "comment";
        QTest::newRow("comment inside the header") << with(0x24, 0x02) << "comment";
        QTest::newRow("truncated") << good.left(good.size() - 512) << "truncated";
        QTest::newRow("one byte short") << good.left(good.size() - 1) << "truncated";
        // Without a checksum, nothing vouches for a sector count that whole sectors follow.
        QByteArray unsummed = loaderImage(m_raw, 0x58);
        putDoubleWord(unsummed, 0x14, 0);
        QTest::newRow("AA 58 without checksum, sectors after the counted ones")
                << unsummed + QByteArray(512, 'x') << "follow";
        QTest::newRow("AA 58 truncated") << loaderImage(m_raw, 0x58).left(0x300) << "truncated";
        QTest::newRow("raw, not FAT") << QByteArray(1474560, 'x') << "FAT";
        QTest::newRow("raw, odd size") << m_raw.left(1000) << "sectors";
        QTest::newRow("raw, larger than a diskette") << QByteArray(5 << 20, '\0') << "larger";
        // Past the largest image file the loader reads: the same fault, the same code.
        QTest::newRow("larger than any image file") << QByteArray(7 << 20, '\0') << "larger";
    }

    void malformed()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, why);
        const Refusal load = loadRefused(image);
        const Result &r = load.result;
        QVERIFY2(r.code == 3, qPrintable(r.err));
        QVERIFY2(r.err.contains(why), qPrintable(r.err));
        QCOMPARE(load.after, load.before);
    }

    // Images whose data or file system is damaged: refused with a clear message, the medium
    // exactly as it was and nothing left beside it.
    void damaged_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("why");
        auto hex = [](quint32 v) {
            return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(8, u'0');
        };
        auto wrongSum = [&](const char *name, QByteArray image, quint32 value) {
            const quint32 right = doubleWord(image, 0x14);
            putDoubleWord(image, 0x14, value);
            QTest::newRow(name) << image << 4
                                << QStringLiteral("the header gives %1, the data sums to %2")
                                           .arg(hex(value), hex(right));
        };
        const QByteArray old = loaderImage(m_raw, 0x58);
        const QByteArray plain = loaderImage(m_raw, 0x59);
        const QByteArray packed = encoded(m_raw, 0x5A);
        QCOMPARE(doubleWord(plain, 0x14), wordSum(m_raw.left(word(plain, 0x22) * 512)));
        wrongSum("AA 58, wrong checksum", old, doubleWord(old, 0x14) + 1);
        wrongSum("AA 59, wrong checksum", plain, doubleWord(plain, 0x14) ^ 0x80000000);
        wrongSum("AA 59, checksum 0", plain, 0);
        wrongSum("AA 5A, wrong checksum", packed, doubleWord(packed, 0x14) - 256);

        // The compressed header with another stream.
        const int dataOffset = word(packed, 0x26);
        auto stream = [&](const QByteArray &codes) { return packed.left(dataOffset) + codes; };
        const int a = 'a' + 1;
        QTest::newRow("AA 5A, stream cut")
                << packed.left(dataOffset + (packed.size() - dataOffset) / 2) << 4
                << "without its end code";
        QTest::newRow("AA 5A, stream ends early")
                << stream(packCodes({a, a, 0})) << 4 << "holds only 2 of the";
        QByteArray fewer = packed;
        putWord(fewer, 0x22, word(packed, 0x22) - 1);
        QTest::newRow("AA 5A, more data than its sectors") << fewer << 4 << "holds more than";
        QTest::newRow("AA 5A, bad first code")
                << stream(packCodes({300, a, 0})) << 4 << "begins with the code 300";
        QTest::newRow("AA 5A, code not defined yet")
                << stream(packCodes({a, 400, 0})) << 4 << "code 400, which is not defined yet";
        QList<int> selfParent(3840, a);
        selfParent << 258 << 258 << 0;
        QTest::newRow("AA 5A, entry its own parent")
                << stream(packCodes(selfParent)) << 4 << "its own parent";

        // File systems that cannot be copied whole.
        const QString scratch = m_scratch.filePath(QStringLiteral("damaged"));
        const QByteArray bigDisk
                = fatImage({{QStringLiteral("BIG.DAT"), randomBytes(1000000, 4)}}, scratch);
        QVERIFY(!bigDisk.isEmpty());
        QTest::newRow("raw, cut short") << bigDisk.left(512000) << 3
                                        << "cut short: it holds 1000 sectors, but the file "
                                           "\"BIG.DAT\" goes on past them";
        // Its root folder holds no entry, but the image does not hold the root folder.
        QTest::newRow("raw, cut before its root folder")
                << m_disks[QStringLiteral("empty disk")].raw.left(19 * 512) << 3
                << "the root folder goes on past them";

        const QByteArray nested = fatImage({{QStringLiteral("SUB/INNER/X.TXT"), "x"}}, scratch);
        QByteArray loop = nested;
        const int sub = entryOffset(loop, "SUB        ");
        QVERIFY(sub >= 0);
        const int inner = entryOffset(loop, "INNER      ", word(loop, sub + 26));
        QVERIFY(inner >= 0);
        putWord(loop, inner + 26, word(loop, sub + 26));
        QTest::newRow("raw, folder loop")
                << loop << 3 << "\"SUB/INNER\" leads back to the folder \"SUB\"";
        QTest::newRow("AA 5A, folder loop") << encoded(loop, 0x5A) << 3 << "leads back";

        const QByteArray two = fatImage({{QStringLiteral("ONE.TXT"), "one"},
                                         {QStringLiteral("TWO.TXT"), randomBytes(2000, 5)}},
                                        scratch);
        const int one = entryOffset(two, "ONE     TXT");
        const int second = entryOffset(two, "TWO     TXT");
        QVERIFY(one >= 0 && second >= 0);
        QByteArray longer = two;
        putDoubleWord(longer, one + 28, 5000);
        QTest::newRow("raw, entry larger than its clusters")
                << longer << 3 << "gives 5000 bytes, but its clusters hold only 512";
        QTest::newRow("AA 59, entry larger than its clusters")
                << loaderImage(longer, 0x59) << 3 << "clusters hold only";
        QByteArray freed = two;
        setFatEntry(freed, word(two, second + 26) + 1, 0);
        QTest::newRow("raw, chain runs into a free cluster") << freed << 3 << "marks free";
        QByteArray shared = two;
        putWord(shared, one + 26, word(two, second + 26) + 1);
        QTest::newRow("raw, two files share a cluster") << shared << 3 << "share cluster";
        QByteArray sameName = two;
        sameName.replace(second, 11, "ONE     TXT");
        QTest::newRow("raw, two entries of one name")
                << sameName << 3 << "would land on the same file";
        QByteArray caseOnly = two;
        caseOnly.replace(second, 11, "ONE     TXT");
        caseOnly[second + 12] = 0x08; // the base name in small letters: "one.TXT"
        QTest::newRow("raw, two names that differ in case only")
                << caseOnly << 3 << "\"ONE.TXT\" and \"one.TXT\"";

        // A chain that ends before the file's last cluster, at a reserved value or at a
        // number the disk has no cluster of.
        const int twoStart = word(two, second + 26);
        QByteArray reservedEarly = two;
        setFatEntry(reservedEarly, twoStart + 1, 0xFF0);
        QTest::newRow("raw, chain ends early at a reserved value")
                << reservedEarly << 3 << "gives 2000 bytes, but its clusters hold only 1024";
        QByteArray pastEarly = two;
        setFatEntry(pastEarly, twoStart + 1, 0xFE0);
        QTest::newRow("raw, chain leads past the disk early")
                << pastEarly << 3 << "to cluster 4064, which the disk does not have";
        QByteArray badLast = two;
        setFatEntry(badLast, twoStart + 3, 0xFF7);
        QTest::newRow("raw, last cluster marked bad") << badLast << 3 << "marks bad";
        // A chain that comes back to one of its own clusters is said to loop, not to be shared.
        QByteArray looped = two;
        setFatEntry(looped, twoStart + 2, twoStart + 1);
        putDoubleWord(looped, second + 28, 5000);
        QTest::newRow("raw, chain loops back")
                << looped << 3
                << u"the chain of the file \"TWO.TXT\" loops back to cluster %1"_s.arg(twoStart
                                                                                       + 1);
        QByteArray ownStart = two;
        setFatEntry(ownStart, twoStart + 3, twoStart);
        putDoubleWord(ownStart, second + 28, 5000);
        QTest::newRow("raw, chain loops back to its start")
                << ownStart << 3
                << u"the chain of the file \"TWO.TXT\" loops back to cluster %1"_s.arg(twoStart);

        // Names of more than 255 bytes of UTF-8, which no file here can have: refused before
        // the drive is touched.
        const QByteArray cyrillic = fatImage({{QString(128, QChar(0x0416)), "long"}},
                                             scratch + QStringLiteral("/cyrillic"));
        QTest::newRow("raw, long name of 128 Cyrillic letters")
                << cyrillic << 3 << "256 bytes in UTF-8: too long for a file name on this system";
        const QByteArray cjk = fatImage({{QString(86, QChar(0x6F22)), "long"}},
                                        scratch + QStringLiteral("/cjk"));
        QTest::newRow("AA 5A, long name of 86 CJK characters")
                << encoded(cjk, 0x5A) << 3 << "258 bytes in UTF-8: too long";

        // Control bytes in a quoted name are shown, NUL too, not cut.
        QByteArray nul = two;
        nul.replace(one, 11, QByteArray("A\0B     TXT", 11));
        QTest::newRow("raw, NUL in a short name") << nul << 3 << "named \"A\\x00B.TXT\", which";
        QByteArray bell = longer;
        bell.replace(one, 11, QByteArray("ON\aE    TXT", 11));
        QTest::newRow("raw, bell in the name of a damaged file")
                << bell << 3 << "the file \"ON\\x07E.TXT\" is damaged";
        // Bytes after the sectors do not hide a wrong checksum.
        QByteArray wrongAndPadded = plain + QByteArray(512, 'x');
        putDoubleWord(wrongAndPadded, 0x14, doubleWord(plain, 0x14) + 1);
        QTest::newRow("AA 59, wrong checksum, a sector after")
                << wrongAndPadded << 4 << "(and 512 bytes follow the sectors its header counts)";

        const QByteArray named = fatImage({{QStringLiteral("a b"), "spaced"}}, scratch);
        const int lfn = longNameEntry(named);
        QVERIFY(lfn >= 0);
        for (const QString &dots : {QStringLiteral("."), QStringLiteral("..")}) {
            QByteArray b = named;
            setLongName(b, lfn, dots);
            QTest::newRow(qPrintable(QStringLiteral("raw, long name \"%1\"").arg(dots)))
                    << b << 3 << QStringLiteral("named \"%1\", which cannot be").arg(dots);
        }
    }

    void damaged()
    {
        QFETCH(QByteArray, image);
        QFETCH(int, code);
        QFETCH(QString, why);
        const Refusal load = loadRefused(image);
        const Result &r = load.result;
        QVERIFY2(r.code == code, qPrintable(QString::number(r.code) + u' ' + r.err));
        QVERIFY2(r.err.contains(why), qPrintable(r.err));
        QCOMPARE(load.after, load.before);
    }

    // Names in the diskette's code page arrive as the letters they are, each its own file.
    void codePageNames_data()
    {
        QTest::addColumn<QString>("codePage"); // empty: the default
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("secondName");
        QTest::newRow("850 by default")
                << QString() << QByteArray("\x8ENDERUNGTXT") << QByteArray("\x99NDERUNGTXT")
                << u"ÄNDERUNG.TXT"_s << u"ÖNDERUNG.TXT"_s;
        QTest::newRow("850, small and capital letter")
                << QStringLiteral("850") << QByteArray("\x9BRE     TXT")
                << QByteArray("\x9DRE     TXT") << u"øRE.TXT"_s << u"ØRE.TXT"_s;
        QTest::newRow("437 chosen") << QStringLiteral("437") << QByteArray("\x9BRE     TXT")
                                    << QByteArray("\x9DRE     TXT") << u"¢RE.TXT"_s << u"¥RE.TXT"_s;
        QTest::newRow("cp852 chosen")
                << QStringLiteral("cp852") << QByteArray("\x9BRE     TXT")
                << QByteArray("\x9DRE     TXT") << u"ŤRE.TXT"_s << u"ŁRE.TXT"_s;
    }

    void codePageNames()
    {
        QFETCH(QString, codePage);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, firstName);
        QFETCH(QString, secondName);
        QByteArray disk = fatImage(
                {{QStringLiteral("FIRST.TXT"), "first"}, {QStringLiteral("SECOND.TXT"), "second"}},
                m_scratch.filePath(QStringLiteral("names")));
        const int a = entryOffset(disk, "FIRST   TXT");
        const int b = entryOffset(disk, "SECOND  TXT");
        QVERIFY(a >= 0 && b >= 0);
        disk.replace(a, 11, first);
        disk.replace(b, 11, second);
        World w;
        // Empty is the default, whatever the caller's environment says.
        w.setEnv(QStringLiteral("PAKMULE_CODEPAGE"), codePage);
        const QString medium = w.createDrive(QStringLiteral("E"));
        const QString path = w.path(QStringLiteral("NAMES.1DK"));
        QVERIFY(writeFile(path, encoded(disk, 0x5A)));
        // The loader's names do not depend on the locale it runs in.
        w.setEnv(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        const Result r = w.run(loaddskf, pakmuleArgs(path));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QMap<QString, QByteArray> expected {{firstName, "first"}, {secondName, "second"}};
        QCOMPARE(filesBelow(medium), expected);
    }

    // A work folder that a stopped loader left, however deep, goes with the next load.
    void deepLeftoverRemoved()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        const QString home = QFileInfo(medium).path();
        const QByteArray top = QFile::encodeName(home + QStringLiteral("/.pakmule-work-old"));
        QVERIFY(mkdir(top.constData(), 0755) == 0);
        int fd = open(top.constData(), O_RDONLY | O_DIRECTORY);
        QVERIFY(fd >= 0);
        // Far deeper than a path can name.
        for (int depth = 0; depth < 3000 && fd >= 0; ++depth) {
            const int made = mkdirat(fd, "loop", 0755);
            const int next = made == 0 ? openat(fd, "loop", O_RDONLY | O_DIRECTORY) : -1;
            if (depth % 500 == 0) {
                const int file = openat(fd, "X.TXT", O_WRONLY | O_CREAT, 0644);
                if (file >= 0)
                    close(file);
            }
            close(fd);
            fd = next;
        }
        QVERIFY(fd >= 0);
        close(fd);

        const QString path = w.path(QStringLiteral("GOOD.1DK"));
        QVERIFY(writeFile(path, encoded(m_raw, 0x5A)));
        const Result r = w.run(loaddskf, pakmuleArgs(path));
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(filesBelow(medium), content());
        QCOMPARE(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList {QStringLiteral(".pakmule-vfd"), QStringLiteral("medium"),
                               QStringLiteral("medium.img")}));
    }

    // Drives and situations that stop the loader before it changes anything.
    void refused_data()
    {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("code");
        QTest::newRow("no image file") << "noimage" << 2;
        QTest::newRow("image is a folder") << "folderimage" << 2;
        QTest::newRow("drive not in the map") << "nodrive" << 5;
        QTest::newRow("drive not managed") << "unmanaged" << 5;
        QTest::newRow("no medium") << "ejected" << 5;
        QTest::newRow("not confirmed") << "noyes" << 8;
        QTest::newRow("no such code page") << "badcodepage" << 1;
        QTest::newRow("no arguments") << "noargs" << 1;
        QTest::newRow("unknown switch") << "badswitch" << 1;
        QTest::newRow("not a drive") << "baddrive" << 1;
    }

    void refused()
    {
        QFETCH(QString, situation);
        QFETCH(int, code);
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        QVERIFY(writeFile(medium + QStringLiteral("/OLD.TXT"), "old"));
        const QString user = w.path(QStringLiteral("user"));
        QVERIFY(writeFile(user + QStringLiteral("/letter.txt"), "precious"));
        QVERIFY(w.link(QStringLiteral("U"), user));
        QString image = w.path(QStringLiteral("GOOD.1DK"));
        QVERIFY(writeFile(image, loaderImage(m_raw, 0x59)));
        QStringList args = pakmuleArgs(image);

        if (situation == "noimage")
            args[0] = w.path(QStringLiteral("MISSING.1DK"));
        else if (situation == "folderimage")
            args[0] = user;
        else if (situation == "nodrive")
            args[1] = QStringLiteral("Q:");
        else if (situation == "unmanaged")
            args[1] = QStringLiteral("U:");
        else if (situation == "ejected")
            QCOMPARE(
                    w.run(QStringLiteral("svdc.exe"), {QStringLiteral("/ef"), QStringLiteral("E:")})
                            .code,
                    0);
        else if (situation == "noyes")
            args.removeLast();
        else if (situation == "badcodepage")
            w.setEnv(QStringLiteral("PAKMULE_CODEPAGE"), QStringLiteral("no-such-page"));
        else if (situation == "noargs")
            args.clear();
        else if (situation == "badswitch")
            args[2] = QStringLiteral("/y/x");
        else if (situation == "baddrive")
            args[1] = QStringLiteral("E;");

        const auto before = snapshot(w.root());
        const Result r = w.run(loaddskf, args);
        QCOMPARE(r.code, code);
        QVERIFY(!r.err.isEmpty());
        QCOMPARE(snapshot(w.root()), before);
    }

    // Without /y an empty medium needs no answer.
    void emptyMediumNeedsNoConfirmation()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        const QString image = w.path(QStringLiteral("GOOD.1DK"));
        QVERIFY(writeFile(image, loaderImage(m_raw, 0x59)));
        const Result r = w.run(loaddskf, {image, QStringLiteral("E:")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(filesBelow(medium), content());
    }

    // A disk too small for the image's files, in a mount namespace of its own: the loader
    // says so, and the medium stays empty.
    void fullDisk()
    {
        World w;
        const QString home = w.path(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(home));
        const QString image = w.path(QStringLiteral("BIG.1DK"));
        QByteArray data;
        for (int i = 0; i < 40000; ++i)
            data += QByteArray::number(i * 7919) + '\n';
        const QByteArray raw = fatImage({{QStringLiteral("BIG.DAT"), data}},
                                        m_scratch.filePath(QStringLiteral("big")));
        QVERIFY(!raw.isEmpty());
        QVERIFY(writeFile(image, loaderImage(raw, 0x59)));
        const QString errFile = w.path(QStringLiteral("stderr.txt"));

        // The small disk exists only in the launcher's mount namespace: the drive is made, the
        // loader runs and the drive is looked at in there. Results: the loader's exit code; 90
        // the medium is not empty, its blank image is gone or a work folder was left; 91 no mount
        // namespace here; 92 the drive could not be made.
        const QString script = QStringLiteral(R"sh(
"$1" /create E: "$3/vfd" || exit 92
cp "$3/vfd/medium.img" "$3/blank.img" || exit 92
"$2" "$4" E: /y/q 2>"$5"
rc=$?
[ -f "$3/vfd/.pakmule-vfd" ] && [ -d "$3/vfd/medium" ] && [ -f "$3/vfd/medium.img" ] \
    && [ "$(ls -A "$3/vfd" | wc -l)" -eq 3 ] && cmp -s "$3/vfd/medium.img" "$3/blank.img" \
    && [ -z "$(ls -A "$3/vfd/medium")" ] || exit 90
exit $rc
)sh");
        QProcess run;
        run.setProcessEnvironment(w.environment());
        run.setStandardInputFile(QProcess::nullDevice());
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QStringLiteral(PAKMULE_LAUNCH),
                  {QStringLiteral("--private-mounts"), QStringLiteral("--tmpfs"), home,
                   QStringLiteral("size=64k"), QStringLiteral("--"), QStringLiteral("sh"),
                   QStringLiteral("-c"), script, QStringLiteral("sh"),
                   program(QStringLiteral("svdc.exe")), program(loaddskf), home, image, errFile});
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        if (run.exitCode() == 91)
            QSKIP("no mount namespace for a small file system here");
        QCOMPARE(run.exitCode(), 6);
        QFile err(errFile);
        QVERIFY(err.open(QIODevice::ReadOnly));
        const QByteArray message = err.readAll();
        QVERIFY2(message.contains("Not enough space"), message.constData());
    }

private:
    QTemporaryDir m_scratch;
    QByteArray m_raw;
    QMap<QString, Disk> m_disks;
};

QTEST_GUILESS_MAIN(TestLoaddskf)
#include "tst_loaddskf.moc"

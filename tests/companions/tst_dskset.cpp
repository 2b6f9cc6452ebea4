// The set tool (companions/dskset.cpp) on whole sets of images made by mtools and packed in every
// form: its report per image and its exit code, the raw images it writes against what mtools made
// and reads back, the one folder tree it unpacks a set into, or nothing at all, and the same tree
// as an ISO 9660 image, mounted and read by other readers; what a killed run left behind.
#include "support_companions.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <csignal>
#include <functional>

using namespace comptest;
using namespace Qt::StringLiterals;

namespace {

using Files = QMap<QString, QByteArray>;

struct Run
{
    int code = -1;
    QString out;
    QString err;
};

Run dskset(const QStringList &args, const QString &codePage = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PAKMULE_CODEPAGE"), codePage);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PAKMULE_DSKSET), args);
    Run r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The files of a raw image as mtools reads them (mcopy -s), or an empty map.
Files filesByMtools(const QString &image, const QString &scratch)
{
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLSRC"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(QStandardPaths::findExecutable(QStringLiteral("mcopy")),
            {QStringLiteral("-s"), QStringLiteral("-n"), QStringLiteral("-i"), image,
             QStringLiteral("::/"), scratch});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning("mcopy: %s", p.readAllStandardError().constData());
        return {};
    }
    return filesBelow(scratch);
}

// One image of a set: its file name and the mtools disk it is made from, in a form.
struct Member
{
    QString name;
    Files files;
    int form = 0x5A; // 0x58, 0x59, 0x5A, or 0 for raw
    bool badChecksum = false;
    QString label = {}; // the diskette's volume label, by mformat
};

using Set = QList<Member>;

// A tree as a user looks at it: per file its path, size, MD5 sum, time and whether it runs;
// per folder (unless left out) its path and time. One line each, fields between tabs, in the
// order of the paths.
QStringList treeOf(const QString &dir, bool folders = true)
{
    QStringList lines;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        const QString path = QDir(dir).relativeFilePath(info.filePath());
        const QString when = info.lastModified().toUTC().toString(Qt::ISODate);
        if (info.isDir()) {
            if (folders)
                lines << path + u"/\t"_s + when;
            continue;
        }
        const QByteArray bytes = readFile(info.filePath());
        // By the mode's bits: a FUSE file system may answer every access() yes.
        const bool runs
                = info.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        lines << u"%1\t%2\t%3\t%4\t%5"_s.arg(path)
                         .arg(bytes.size())
                         .arg(QString::fromLatin1(
                                 QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()))
                         .arg(when, runs ? u"x"_s : u"-"_s);
    }
    lines.sort();
    return lines;
}

// A program's standard output, or an empty text with why set.
QByteArray runTool(const QString &name, const QStringList &args, QString &why,
                   const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    const QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) {
        why = name + u" is missing"_s;
        return {};
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(path, args);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why = name + u' ' + args.join(u' ') + u" failed: "_s
                + QString::fromLocal8Bit(p.readAllStandardError());
        p.kill();
        p.waitForFinished();
        return {};
    }
    why.clear();
    return p.readAllStandardOutput().append('\0').chopped(1);
}

// What mtools copies from each diskette (mcopy -s -m, times kept), the diskettes one over the
// other, the first diskette's file where two have one: files only (mcopy makes nothing
// executable, so that mark is left out).
QStringList mtoolsTree(const QStringList &disks, const QString &scratch, QString &why)
{
    QMap<QString, QString> files;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MTOOLSRC"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    for (int i = 0; i < disks.size(); ++i) {
        const QString dir = scratch + u"/mcopy%1"_s.arg(i);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        if (runTool(QStringLiteral("mcopy"),
                    {QStringLiteral("-s"), QStringLiteral("-n"), QStringLiteral("-m"),
                     QStringLiteral("-i"), disks[i], QStringLiteral("::/"), dir},
                    why, env)
                    .isNull()
            && !why.isEmpty())
            return {};
        for (const QString &line : treeOf(dir, false)) {
            const QString path = line.section(u'\t', 0, 0);
            if (!files.contains(path))
                files.insert(path, line.chopped(2));
        }
    }
    return files.values();
}

// The files of a tree without the mark of a program, as mtools gives them.
QStringList filesOnly(QStringList tree)
{
    tree.removeIf([](const QString &line) { return line.section(u'\t', 0, 0).endsWith(u'/'); });
    for (QString &line : tree)
        line.chop(2);
    return tree;
}

// The image mounted read-only, as a user mounts it: by this kernel's ISO 9660 driver through
// a loop device, or, on a kernel without one (a virtual machine's minimal kernel), through
// FUSE with fuseiso, which reads Rock Ridge and Joliet as the kernel does.
class Mounted
{
public:
    Mounted(const QString &image, const QString &dir) : m_dir(dir)
    {
        QDir().mkpath(dir);
        QString kernel, fuse;
        runTool(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("iso9660"), QStringLiteral("-o"),
                 QStringLiteral("loop,ro"), image, dir},
                kernel);
        if (kernel.isEmpty()) {
            m_unmount = {QStringLiteral("umount"), dir};
            m_how = QStringLiteral("kernel");
            return;
        }
        // -n: no note of the mount in the home folder.
        runTool(QStringLiteral("fuseiso"), {QStringLiteral("-n"), image, dir}, fuse);
        if (fuse.isEmpty()) {
            m_unmount = {QStringLiteral("fusermount"), QStringLiteral("-u"), dir};
            m_how = QStringLiteral("fuseiso");
            return;
        }
        m_error = kernel + u"; "_s + fuse;
    }
    ~Mounted()
    {
        if (m_unmount.isEmpty())
            return;
        QString why;
        runTool(m_unmount.first(), m_unmount.mid(1), why);
    }
    QString error() const { return m_error; }
    QString how() const { return m_how; }
    QString dir() const { return m_dir; }

private:
    QString m_dir;
    QStringList m_unmount;
    QString m_how;
    QString m_error;
};

// The paths of one of the image's trees as isoinfo reads them: "" the ISO 9660 names, "-J"
// Joliet's, "-R" Rock Ridge's.
QStringList isoPaths(const QString &image, const QString &tree, QString &why)
{
    QStringList args {QStringLiteral("-i"), image, QStringLiteral("-f")};
    if (!tree.isEmpty())
        args.prepend(tree);
    const QByteArray out = runTool(QStringLiteral("isoinfo"), args, why);
    QStringList paths = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    paths.sort();
    return paths;
}

// The volume id of the primary descriptor (isoinfo) and the label a Linux host shows, which
// is Joliet's where there is one (blkid).
QString primaryVolumeId(const QString &image, QString &why)
{
    const QString d = QString::fromUtf8(runTool(
            QStringLiteral("isoinfo"), {QStringLiteral("-d"), QStringLiteral("-i"), image}, why));
    const qsizetype at = d.indexOf(QStringLiteral("Volume id: "));
    return at < 0 ? QString() : d.mid(at + 11, d.indexOf(u'\n', at) - at - 11);
}

QString hostLabel(const QString &image, QString &why)
{
    return QString::fromUtf8(runTool(QStringLiteral("blkid"),
                                     {QStringLiteral("-o"), QStringLiteral("value"),
                                      QStringLiteral("-s"), QStringLiteral("LABEL"), image},
                                     why))
            .trimmed();
}

// The entries of a folder, hidden ones too.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

Files merged(const Set &set)
{
    Files all;
    for (const Member &m : set) {
        for (auto it = m.files.cbegin(); it != m.files.cend(); ++it)
            all.insert(it.key(), it.value());
    }
    return all;
}

} // namespace

class TestDskSet : public QObject
{
    Q_OBJECT

private:
    // Writes the set's images into a folder of their own, with a text file beside them that
    // is no image; returns the folder. The raw disks mtools made go into <name>/disks.
    QString writeSet(const Set &set, const QString &name)
    {
        const QString folder = m_scratch.filePath(name + QStringLiteral("/set"));
        for (const Member &m : set) {
            QStringList format {QStringLiteral("-f"), QStringLiteral("1440")};
            if (!m.label.isEmpty())
                format << QStringLiteral("-v") << m.label;
            const QByteArray disk = fatImage(m.files, m_scratch.filePath(name + u"/fat"_s), format);
            if (disk.isEmpty()
                || !writeFile(m_scratch.filePath(name + u"/disks/"_s + m.name + u".img"_s), disk))
                return {};
            QByteArray image
                    = m.form ? encoded(disk, m.form, "diskette " + m.name.toLatin1()) : disk;
            if (m.badChecksum)
                putDoubleWord(image, 0x14, doubleWord(image, 0x14) + 1);
            if (!writeFile(folder + u'/' + m.name, image))
                return {};
        }
        return writeFile(folder + QStringLiteral("/README.TXT"), "not an image") ? folder
                                                                                 : QString();
    }

private slots:
    void initTestCase() { QVERIFY(m_scratch.isValid()); }

    // Each set checked, then unpacked: the exit codes, and the tree that holds every file
    // whole, or nothing.
    void sets_data()
    {
        QTest::addColumn<Set>("set");
        QTest::addColumn<int>("checkCode");
        QTest::addColumn<int>("unpackCode");
        QTest::addColumn<QString>("why"); // in stderr of unpack, when it fails
        const Files one {{QStringLiteral("README.TXT"), "disk one\r\n"},
                         {QStringLiteral("SERVICE.EXE"), "MZ service"},
                         {QStringLiteral("DOCS/NOTES.TXT"), "notes"}};
        const Files two {{QStringLiteral("KERNEL.SYS"), QByteArray(30000, 'k')},
                         {QStringLiteral("DOCS/MORE.TXT"), "more"}};
        const Files three {{QStringLiteral("A long name.txt"), "long"},
                           {QStringLiteral("DOCS/DEEP/LAST.TXT"), "last"}};
        QTest::newRow("all good, every form")
                << Set {{QStringLiteral("XR_M001.1DK"), one, 0x59},
                        {QStringLiteral("XR_M001.2DK"), two, 0x58},
                        {QStringLiteral("XR_M001.3DK"), three, 0x5A},
                        {QStringLiteral("XR_M001.4DK"), {{QStringLiteral("RAW.TXT"), "raw"}}, 0}}
                << 0 << 0 << QString();
        QTest::newRow("one bad checksum")
                << Set {{QStringLiteral("XR_M001.1DK"), one, 0x59},
                        {QStringLiteral("XR_M001.2DK"), two, 0x5A, true},
                        {QStringLiteral("XR_M001.3DK"), three, 0x5A}}
                << 4 << 4 << "XR_M001.2DK\": its data does not match its checksum";
        Files sameOne = two;
        sameOne.insert(QStringLiteral("README.TXT"), "disk one\r\n");
        QTest::newRow("the same name, the same contents")
                << Set {{QStringLiteral("XR_M001.1DK"), one, 0x5A},
                        {QStringLiteral("XR_M001.2DK"), sameOne, 0x59}}
                << 0 << 0 << QString();
        Files otherOne = two;
        otherOne.insert(QStringLiteral("DOCS/NOTES.TXT"), "other notes");
        QTest::newRow("the same name, other contents")
                << Set {{QStringLiteral("XR_M001.1DK"), one, 0x5A},
                        {QStringLiteral("XR_M001.2DK"), otherOne, 0x5A}}
                << 0 << 5
                << "\"DOCS/NOTES.TXT\" is on \"XR_M001.1DK\" and \"XR_M001.2DK\" with other "
                   "contents";
        Files fileAsFolder = two;
        fileAsFolder.insert(QStringLiteral("SERVICE.EXE/X.TXT"), "x");
        QTest::newRow("a folder on one, a file of that name on the other")
                << Set {{QStringLiteral("XR_M001.1DK"), one, 0x5A},
                        {QStringLiteral("XR_M001.2DK"), fileAsFolder, 0x5A}}
                << 0 << 5 << "as a folder on one and a file on the other";
    }

    void sets()
    {
        QFETCH(Set, set);
        QFETCH(int, checkCode);
        QFETCH(int, unpackCode);
        QFETCH(QString, why);
        const QString folder = writeSet(set, QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(!folder.isEmpty());

        const Run checked = dskset({QStringLiteral("check"), folder});
        QVERIFY2(checked.code == checkCode, qPrintable(checked.err));
        for (const Member &m : set) {
            const QString head = folder + u'/' + m.name + u": "_s
                    + (m.badChecksum ? u"BAD (damaged)"_s : u"good"_s) + u'\n';
            QVERIFY2(checked.out.contains(head), qPrintable(checked.out));
            QVERIFY2(checked.err.contains(u"checking \""_s + m.name + u'"'),
                     qPrintable(checked.err));
        }
        QVERIFY(!checked.out.contains(QStringLiteral("README.TXT:")));

        const QString tree = m_scratch.filePath(QString::fromLatin1(QTest::currentDataTag())
                                                + QStringLiteral("/tree"));
        const Run unpacked = dskset({QStringLiteral("unpack"), tree, folder});
        QVERIFY2(unpacked.code == unpackCode, qPrintable(unpacked.err));
        const QStringList beside
                = QDir(QFileInfo(tree).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        if (unpackCode != 0) {
            QVERIFY2(unpacked.err.contains(why), qPrintable(unpacked.err));
            QVERIFY(unpacked.err.contains(QStringLiteral("Nothing was unpacked")));
            // No tree, and no work folder left beside it.
            QCOMPARE(beside,
                     (QStringList {QStringLiteral("disks"), QStringLiteral("fat"),
                                   QStringLiteral("set")}));
            return;
        }
        QCOMPARE(filesBelow(tree), merged(set));
        QVERIFY(QFileInfo(tree + QStringLiteral("/SERVICE.EXE")).isExecutable());
        QCOMPARE(beside,
                 (QStringList {QStringLiteral("disks"), QStringLiteral("fat"),
                               QStringLiteral("set"), QStringLiteral("tree")}));
        // A second run does not mix into the tree it made.
        const Run again = dskset({QStringLiteral("unpack"), tree, folder});
        QCOMPARE(again.code, 1);
        QCOMPARE(filesBelow(tree), merged(set));
    }

    // Names that differ in letter case only are one name on the drive: folders merge under
    // the first diskette's spelling, and a file of the same contents is written once.
    void caseOnlyNames()
    {
        const Set set {{QStringLiteral("XR_C001.1DK"),
                        {{QStringLiteral("DOCS/A.TXT"), "a"}, {QStringLiteral("READ.ME"), "same"}},
                        0x5A},
                       {QStringLiteral("XR_C001.2DK"),
                        {{QStringLiteral("docs/b.txt"), "b"}, {QStringLiteral("read.me"), "same"}},
                        0x5A}};
        const QString folder = writeSet(set, QStringLiteral("case"));
        QVERIFY(!folder.isEmpty());
        const QString tree = m_scratch.filePath(QStringLiteral("case/tree"));
        const Run r = dskset({QStringLiteral("unpack"), tree, folder});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.err.contains(QStringLiteral("(1 of them the same on more than one")),
                 qPrintable(r.err));
        QCOMPARE(filesBelow(tree),
                 (Files {{QStringLiteral("DOCS/A.TXT"), "a"},
                         {QStringLiteral("DOCS/b.txt"), "b"},
                         {QStringLiteral("READ.ME"), "same"}}));
    }

    // What check tells of one image: every field, the comment read in the code page.
    void report()
    {
        const QByteArray disk
                = fatImage({{QStringLiteral("ONE.TXT"), "one"}, {QStringLiteral("TWO.TXT"), "two"}},
                           m_scratch.filePath(QStringLiteral("report")),
                           {QStringLiteral("-f"), QStringLiteral("720"), QStringLiteral("-v"),
                            QStringLiteral("FP DISK 1")});
        QVERIFY(!disk.isEmpty());
        const QString image = m_scratch.filePath(QStringLiteral("report/XR_R001.1DK"));
        QVERIFY(writeFile(image,
                          loaderImage(disk, 0x59, "F\x81r OS/2\r\nZeile zwei", 512, 80, 9)
                                  + QByteArray(100, 0x1A)));
        const Run r = dskset({QStringLiteral("/q"), QStringLiteral("check"), image});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        const QString expected = image + uR"(: good
  form:      plain (AA 59)
  checksum:  good (0x%1)
  geometry:  80 cylinders, 2 heads, 9 sectors per track, 512 bytes per sector: 737,280 bytes
  padding:   100 bytes after the image's data
  label:     "FP DISK 1"
  comment:   Für OS/2
             Zeile zwei
  files:     2
)"_s;
        const QByteArray packed = readFile(image);
        QCOMPARE(r.out,
                 expected.arg(QString::number(doubleWord(packed, 0x14), 16)
                                      .toUpper()
                                      .rightJustified(8, u'0')));
    }

    // Each image as a raw one: byte for byte the disk that mtools made, padded to the whole
    // diskette, and mtools reads the same files from it.
    void rawImages_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("size"); // mformat -f
        QTest::addColumn<int>("cylinders");
        QTest::addColumn<int>("sectors");
        QTest::newRow("plain, 1.44 MB") << 0x59 << QStringLiteral("1440") << 80 << 18;
        QTest::newRow("old, 1.44 MB") << 0x58 << QStringLiteral("1440") << 80 << 18;
        QTest::newRow("compressed, 1.44 MB") << 0x5A << QStringLiteral("1440") << 80 << 18;
        QTest::newRow("compressed, 720 KB") << 0x5A << QStringLiteral("720") << 80 << 9;
        QTest::newRow("raw, cut after its data") << 0 << QStringLiteral("1440") << 80 << 18;
    }

    void rawImages()
    {
        QFETCH(int, form);
        QFETCH(QString, size);
        QFETCH(int, cylinders);
        QFETCH(int, sectors);
        const Files files {{QStringLiteral("README.TXT"), "read me"},
                           {QStringLiteral("SUB/BIG.DAT"), QByteArray(50000, 'b')}};
        const QString dir = m_scratch.filePath(QStringLiteral("raw-") + QTest::currentDataTag());
        const QByteArray disk
                = fatImage(files, dir + QStringLiteral("/fat"), {QStringLiteral("-f"), size});
        QCOMPARE(disk.size(), cylinders * 2 * sectors * 512);
        QByteArray image;
        if (form) {
            image = encoded(disk, form, "comment", 512, cylinders, sectors);
        } else {
            int used = int(disk.size());
            while (used > 0 && disk[used - 1] == 0)
                --used;
            image = disk.left(used);
        }
        QVERIFY(image.size() < disk.size());
        QVERIFY(writeFile(dir + QStringLiteral("/XR_W001.1DK"), image));
        const Run r = dskset({QStringLiteral("raw"), dir + QStringLiteral("/out"),
                              dir + QStringLiteral("/XR_W001.1DK")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QString raw = dir + QStringLiteral("/out/XR_W001.1DK.img");
        QVERIFY(readFile(raw) == disk);
        QCOMPARE(filesByMtools(raw, dir + QStringLiteral("/mcopy")), files);
        QCOMPARE(QDir(dir + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden),
                 QStringList {QStringLiteral("XR_W001.1DK.img")});
    }

    // A bad image among good ones: the good ones are written, the bad one is not, and the
    // exit code says so.
    void rawSkipsBadImages()
    {
        const Set set {
                {QStringLiteral("XR_B001.1DK"), {{QStringLiteral("A.TXT"), "a"}}, 0x5A},
                {QStringLiteral("XR_B001.2DK"), {{QStringLiteral("B.TXT"), "b"}}, 0x59, true},
                {QStringLiteral("XR_B001.3DK"), {{QStringLiteral("C.TXT"), "c"}}, 0x58}};
        const QString folder = writeSet(set, QStringLiteral("rawbad"));
        QVERIFY(!folder.isEmpty());
        const QString out = m_scratch.filePath(QStringLiteral("rawbad/out"));
        const Run r = dskset({QStringLiteral("raw"), out, folder});
        QCOMPARE(r.code, 4);
        QVERIFY2(r.err.contains(QStringLiteral("XR_B001.2DK\" is skipped")), qPrintable(r.err));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
                 (QStringList {QStringLiteral("XR_B001.1DK.img"),
                               QStringLiteral("XR_B001.3DK.img")}));
        QCOMPARE(filesByMtools(out + QStringLiteral("/XR_B001.3DK.img"),
                               m_scratch.filePath(QStringLiteral("rawbad/mcopy"))),
                 (Files {{QStringLiteral("C.TXT"), "c"}}));
    }

    // The set as one ISO 9660 image: mounted, it is the tree that unpack writes, file for file,
    // with the diskettes' times and the programs runnable, and what mtools copies from each
    // diskette; a second reader extracts the same; the ISO 9660 names are level 1 and keep a
    // FixPack's 8.3 names as they are; Joliet and Rock Ridge keep long names and letter case.
    void isoImage_data()
    {
        QTest::addColumn<Set>("set");
        QTest::addColumn<QString>("volumeId"); // the primary descriptor's
        QTest::addColumn<QString>("label"); // Joliet's, which Linux shows
        QTest::addColumn<bool>("mtoolsAlike"); // no names that differ in letter case only
        const Files one {{QStringLiteral("README.TXT"), "disk one\r\n"},
                         {QStringLiteral("SERVICE.EXE"), "MZ service"},
                         {QStringLiteral("DOCS/NOTES.TXT"), "notes"},
                         {QStringLiteral("A long name of a file.text"), "long"},
                         {QStringLiteral("lower.txt"), "small letters"}};
        const Files two {{QStringLiteral("KERNEL.SYS"), QByteArray(30000, 'k')},
                         {QStringLiteral("DOCS/MORE.TXT"), "more"},
                         {QStringLiteral("README.TXT"), "disk one\r\n"},
                         {QStringLiteral("FIX/OS2.1/FIX.CMD"), "fix"}};
        const Files three {{QStringLiteral("DOCS/DEEP/LAST.TXT"), "last"},
                           {QStringLiteral("EMPTY.DAT"), ""},
                           {QStringLiteral("FIX/OS2.1/README"), "no extension"}};
        QTest::newRow("every form, folders merged")
                << Set {{QStringLiteral("XR_I001.1DK"), one, 0x59, false,
                         QStringLiteral("FP15 DISK1")},
                        {QStringLiteral("XR_I001.2DK"), two, 0x58},
                        {QStringLiteral("XR_I001.3DK"), three, 0x5A},
                        {QStringLiteral("XR_I001.4DK"), {{QStringLiteral("RAW.TXT"), "raw"}}, 0}}
                << QStringLiteral("FP15_DISK1") << QStringLiteral("FP15 DISK1") << true;
        QTest::newRow("letter case only, no label")
                << Set {{QStringLiteral("XR_C001.1DK"),
                         {{QStringLiteral("DOCS/A.TXT"), "a"},
                          {QStringLiteral("READ.ME"), "same"}}},
                        {QStringLiteral("XR_C001.2DK"),
                         {{QStringLiteral("docs/b.txt"), "b"},
                          {QStringLiteral("read.me"), "same"}}}}
                << QStringLiteral("XR_C001") << QStringLiteral("XR_C001") << false;
    }

    void isoImage()
    {
        QFETCH(Set, set);
        QFETCH(QString, volumeId);
        QFETCH(QString, label);
        QFETCH(bool, mtoolsAlike);
        const QString name = u"iso-"_s + QString::fromLatin1(QTest::currentDataTag());
        const QString folder = writeSet(set, name);
        QVERIFY(!folder.isEmpty());
        const QString dir = m_scratch.filePath(name);
        const QString iso = dir + QStringLiteral("/XR.iso");
        const Run r = dskset({QStringLiteral("iso"), iso, folder});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        for (const Member &m : set) {
            QVERIFY2(r.err.contains(u"checking \""_s + m.name + u'"'), qPrintable(r.err));
            QVERIFY2(r.err.contains(u"adding \""_s + m.name + u'"'), qPrintable(r.err));
        }
        QVERIFY2(r.err.contains(u"written into \"%1\", labelled \"%2\""_s.arg(iso, label)),
                 qPrintable(r.err));
        // Nothing of the work beside it.
        QCOMPARE(entries(dir),
                 (QStringList {QStringLiteral("XR.iso"), QStringLiteral("disks"),
                               QStringLiteral("fat"), QStringLiteral("set")}));

        const QString tree = dir + QStringLiteral("/tree");
        const Run unpacked = dskset({QStringLiteral("/q"), QStringLiteral("unpack"), tree, folder});
        QVERIFY2(unpacked.code == 0, qPrintable(unpacked.err));
        const QStringList expected = treeOf(tree);
        QVERIFY(expected.size() > set.size());
        {
            const Mounted mounted(iso, dir + QStringLiteral("/mnt"));
            QVERIFY2(mounted.error().isEmpty(), qPrintable(mounted.error()));
            QCOMPARE(treeOf(mounted.dir()), expected);
        }
        QString why;
        const QString extracted = dir + QStringLiteral("/xorriso");
        runTool(QStringLiteral("xorriso"),
                {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"), iso,
                 QStringLiteral("-extract"), QStringLiteral("/"), extracted},
                why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(treeOf(extracted), expected);
        if (mtoolsAlike) {
            QStringList disks;
            for (const Member &m : set)
                disks << dir + u"/disks/"_s + m.name + u".img"_s;
            const QStringList copied = mtoolsTree(disks, dir, why);
            QVERIFY2(why.isEmpty(), qPrintable(why));
            QCOMPARE(filesOnly(expected), copied);
        }

        // The names of each tree, by isoinfo: Joliet's and Rock Ridge's are the files' own.
        QStringList paths;
        for (const QString &line : expected) {
            QString path = line.section(u'\t', 0, 0);
            if (path.endsWith(u'/'))
                path.chop(1);
            paths << u'/' + path;
        }
        paths.sort();
        QStringList joliet = isoPaths(iso, QStringLiteral("-J"), why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        for (QString &path : joliet)
            path.remove(QRegularExpression(QStringLiteral(";1$")));
        QCOMPARE(joliet, paths);
        QCOMPARE(isoPaths(iso, QStringLiteral("-R"), why), paths);
        // The ISO 9660 names: 8.3 of A to Z, 0 to 9 and _, a folder's with one dot at most; a
        // name that is so already keeps its spelling.
        const QStringList plain = isoPaths(iso, {}, why);
        QCOMPARE(plain.size(), paths.size());
        const QRegularExpression level1(
                QStringLiteral("^[A-Z0-9_]{1,8}(\\.[A-Z0-9_]{0,3})?(;1)?$"));
        for (const QString &path : plain) {
            for (const QString &part : path.mid(1).split(u'/'))
                QVERIFY2(level1.match(part).hasMatch(), qPrintable(path));
        }
        const QRegularExpression shortName(QStringLiteral("^[A-Z0-9_]{1,8}(\\.[A-Z0-9_]{1,3})?$"));
        for (const QString &line : expected) {
            const QString path = line.section(u'\t', 0, 0);
            if (path.endsWith(u'/'))
                continue;
            const QStringList parts = path.split(u'/');
            if (std::all_of(parts.begin(), parts.end(),
                            [&](const QString &part) { return shortName.match(part).hasMatch(); }))
                // A name without an extension gets the dot that ISO 9660 asks for.
                QVERIFY2(plain.contains(u'/' + path + (parts.last().contains(u'.') ? u""_s : u"."_s)
                                        + u";1"_s),
                         qPrintable(path));
        }
        QCOMPARE(primaryVolumeId(iso, why), volumeId);
        QCOMPARE(hostLabel(iso, why), label);
    }

    // The label the user gives, within what a CD's label holds; one it cannot hold is refused.
    void isoLabels_data()
    {
        QTest::addColumn<QString>("switch_");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("volumeId");
        QTest::addColumn<QString>("label");
        QTest::newRow("given") << QStringLiteral("/label:Fix Pack 15") << 0
                               << QStringLiteral("FIX_PACK_15") << QStringLiteral("Fix Pack 15");
        QTest::newRow("given, switch in capitals")
                << QStringLiteral("/LABEL:XR_M015") << 0 << QStringLiteral("XR_M015")
                << QStringLiteral("XR_M015");
        // Joliet's label holds 16; Linux shows the primary one where it goes on from there.
        QTest::newRow("32 letters")
                << u"/label:"_s + QString(32, u'A') << 0 << QString(32, u'A') << QString(32, u'A');
        QTest::newRow("33 letters")
                << u"/label:"_s + QString(33, u'A') << 1 << QString() << QString();
        QTest::newRow("empty") << QStringLiteral("/label:") << 1 << QString() << QString();
        QTest::newRow("a line break")
                << QStringLiteral("/label:A\nB") << 1 << QString() << QString();
    }

    void isoLabels()
    {
        QFETCH(QString, switch_);
        QFETCH(int, code);
        QFETCH(QString, volumeId);
        QFETCH(QString, label);
        const QString name = u"label-"_s + QString::fromLatin1(QTest::currentDataTag());
        const QString folder = writeSet({{QStringLiteral("XR_L001.1DK"),
                                          {{QStringLiteral("A.TXT"), "a"}},
                                          0x5A,
                                          false,
                                          QStringLiteral("DISK 1")}},
                                        name);
        QVERIFY(!folder.isEmpty());
        const QString iso = m_scratch.filePath(name + QStringLiteral("/XR.iso"));
        const Run r = dskset({switch_, QStringLiteral("iso"), iso, folder});
        QVERIFY2(r.code == code, qPrintable(r.err));
        QString why;
        if (code != 0) {
            QVERIFY2(r.err.contains(QStringLiteral("The label cannot be used")), qPrintable(r.err));
            QVERIFY(!QFileInfo::exists(iso));
            return;
        }
        QCOMPARE(primaryVolumeId(iso, why), volumeId);
        QCOMPARE(hostLabel(iso, why), label);
    }

    // What iso refuses, with nothing written and nothing left behind: an image there already
    // (unless /o), a folder of that name, a bad image, a clash of names.
    void isoRefused_data()
    {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("why");
        QTest::newRow("there already") << QStringLiteral("file") << QStringList {} << 1
                                       << QStringLiteral("is there already; use /o to replace it");
        QTest::newRow("there already, /o")
                << QStringLiteral("file") << QStringList {u"/o"_s} << 0 << QString();
        QTest::newRow("a folder of its name") << QStringLiteral("folder") << QStringList {u"/o"_s}
                                              << 1 << QStringLiteral("is a folder");
        QTest::newRow("a bad checksum") << QStringLiteral("damaged") << QStringList {} << 4
                                        << QStringLiteral("Nothing was written");
        QTest::newRow("one name, other contents") << QStringLiteral("clash") << QStringList {} << 5
                                                  << QStringLiteral("with other contents");
    }

    void isoRefused()
    {
        QFETCH(QString, case_);
        QFETCH(QStringList, switches);
        QFETCH(int, code);
        QFETCH(QString, why);
        const QString name = u"isorefused-"_s + QString::fromLatin1(QTest::currentDataTag());
        Set set {{QStringLiteral("XR_R001.1DK"), {{QStringLiteral("A.TXT"), "a"}}, 0x5A},
                 {QStringLiteral("XR_R001.2DK"), {{QStringLiteral("B.TXT"), "b"}}, 0x59}};
        if (case_ == QStringLiteral("damaged"))
            set[1].badChecksum = true;
        if (case_ == QStringLiteral("clash"))
            set[1].files.insert(QStringLiteral("A.TXT"), "not a");
        const QString folder = writeSet(set, name);
        QVERIFY(!folder.isEmpty());
        const QString dir = m_scratch.filePath(name);
        const QString iso = dir + QStringLiteral("/XR.iso");
        if (case_ == QStringLiteral("file"))
            QVERIFY(writeFile(iso, "an image of the user's"));
        if (case_ == QStringLiteral("folder"))
            QVERIFY(QDir().mkpath(iso));
        const QStringList before = entries(dir);
        const Run r = dskset(switches + QStringList {QStringLiteral("iso"), iso, folder});
        QVERIFY2(r.code == code, qPrintable(r.err));
        QVERIFY2(r.err.contains(why), qPrintable(r.err));
        QStringList after = before;
        if (!after.contains(QStringLiteral("XR.iso")) && code == 0)
            after << QStringLiteral("XR.iso");
        after.sort();
        QCOMPARE(entries(dir), after);
        if (case_ == QStringLiteral("file")) {
            QString ignored;
            if (code == 0)
                QCOMPARE(primaryVolumeId(iso, ignored), QStringLiteral("XR_R001"));
            else
                QCOMPARE(readFile(iso), QByteArray("an image of the user's"));
        }
    }

    // A disk too small for the image, in a mount namespace of its own: iso says so, and
    // neither an image nor its work folder is left there.
    void isoFullDisk()
    {
        const QString folder = writeSet({{QStringLiteral("XR_F001.1DK"),
                                          {{QStringLiteral("BIG.DAT"), QByteArray(300000, 'b')}},
                                          0x59}},
                                        QStringLiteral("isofull"));
        QVERIFY(!folder.isEmpty());
        const QString small = m_scratch.filePath(QStringLiteral("isofull/small"));
        QVERIFY(QDir().mkpath(small));
        const QString errFile = m_scratch.filePath(QStringLiteral("isofull/stderr.txt"));
        // 90: something was left on the small disk; 91: no mount namespace here.
        const QString script = QStringLiteral(R"sh(
"$1" /q iso "$2/XR.iso" "$3" 2>"$4"
rc=$?
[ -z "$(ls -A "$2")" ] || exit 90
exit $rc
)sh");
        QProcess run;
        run.setStandardInputFile(QProcess::nullDevice());
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QStringLiteral(PAKMULE_LAUNCH),
                  {QStringLiteral("--private-mounts"), QStringLiteral("--tmpfs"), small,
                   QStringLiteral("size=128k"), QStringLiteral("--"), QStringLiteral("sh"),
                   QStringLiteral("-c"), script, QStringLiteral("sh"),
                   QStringLiteral(PAKMULE_DSKSET), small, folder, errFile});
        QVERIFY(run.waitForFinished(120000));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        if (run.exitCode() == 91)
            QSKIP("no mount namespace for a small file system here");
        const QByteArray message = readFile(errFile);
        QVERIFY2(run.exitCode() == 6, message.constData());
        QVERIFY2(message.contains("No space left on device; nothing was written"),
                 message.constData());
    }

    // raw never loses a diskette nor replaces a file: two diskettes of one name are refused
    // before anything is written, the same one twice is written once, a file there already
    // stays unless /o is given.
    void rawNeverLoses_data()
    {
        QTest::addColumn<QStringList>("images"); // below the test's folder
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<bool>("mine"); // OUTDIR/X.1DK.img is a file of the user's before
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QStringList>("written"); // what OUTDIR then holds: the disk of each
        const QStringList two {QStringLiteral("one/X.1DK"), QStringLiteral("two/X.1DK")};
        QTest::newRow("two diskettes, one name")
                << two << QStringList {} << false << 5
                << QStringLiteral("\"@one/X.1DK\" and \"@two/X.1DK\" are other diskettes of one "
                                  "name; both would be written as \"X.1DK.img\".\n"
                                  "dskset: Nothing was written")
                << QStringList {};
        QTest::newRow("names in other letter case")
                << QStringList {QStringLiteral("one/X.1DK"), QStringLiteral("two/x.1dk")}
                << QStringList {} << false << 5 << QStringLiteral("are other diskettes of one name")
                << QStringList {};
        QTest::newRow("the same diskette twice")
                << QStringList {QStringLiteral("one/X.1DK"), QStringLiteral("one/X.1DK"),
                                QStringLiteral("copy/X.1DK")}
                << QStringList {} << false << 0
                << QStringLiteral("1 of 3 images written to \"@out\" (2 of them the same "
                                  "diskette as another, written once)")
                << QStringList {QStringLiteral("one")};
        QTest::newRow("a file there already")
                << QStringList {QStringLiteral("one/X.1DK"), QStringLiteral("other/Y.1DK")}
                << QStringList {} << true << 1
                << QStringLiteral("\"@out/X.1DK.img\" is there already; use /o to replace it.\n"
                                  "dskset: Nothing was written.")
                << QStringList {QStringLiteral("mine")};
        QTest::newRow("a file there already, /o")
                << QStringList {QStringLiteral("one/X.1DK"), QStringLiteral("other/Y.1DK")}
                << QStringList {u"/o"_s} << true << 0 << QStringLiteral("2 of 2 images written")
                << QStringList {QStringLiteral("one"), QStringLiteral("other")};
    }

    void rawNeverLoses()
    {
        QFETCH(QStringList, images);
        QFETCH(QStringList, switches);
        QFETCH(bool, mine);
        QFETCH(int, code);
        QFETCH(QString, why);
        QFETCH(QStringList, written);
        const QString dir = m_scratch.filePath(u"lose-"_s + QTest::currentDataTag()) + u'/';
        // Each folder's diskette holds a file named after the folder.
        QMap<QString, QByteArray> disks;
        for (const QString &folder :
             {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("other")}) {
            disks[folder] = fatImage({{folder.toUpper() + u".TXT"_s, folder.toLatin1()}},
                                     dir + QStringLiteral("fat"));
            QVERIFY(!disks[folder].isEmpty());
        }
        const QMap<QString, QByteArray> known = disks;
        disks[QStringLiteral("copy")] = disks[QStringLiteral("one")];
        QStringList args = switches;
        args << QStringLiteral("raw") << dir + QStringLiteral("out");
        for (const QString &image : images) {
            const QString folder = image.section(u'/', 0, 0);
            if (!QFileInfo::exists(dir + image))
                QVERIFY(writeFile(dir + image, encoded(disks[folder], 0x5A)));
            args << dir + image;
        }
        if (mine)
            QVERIFY(writeFile(dir + QStringLiteral("out/X.1DK.img"), "mine"));
        const Run r = dskset(args);
        QVERIFY2(r.code == code, qPrintable(r.err));
        QVERIFY2(r.err.contains(QString(why).replace(u'@', dir)), qPrintable(r.err));
        QStringList held;
        for (const QString &name : entries(dir + QStringLiteral("out"))) {
            const QByteArray bytes = readFile(dir + QStringLiteral("out/") + name);
            const QString which = bytes == "mine" ? QStringLiteral("mine") : known.key(bytes);
            held << (which.isEmpty() ? name : which);
        }
        held.sort();
        QCOMPARE(held, written);
    }

    // A run that was killed leaves its work folder; one still at work keeps it; the next run
    // for the same result removes it, and only what it can prove is its own.
    void leftovers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("unpack") << QStringLiteral("unpack");
        QTest::newRow("raw") << QStringLiteral("raw");
        QTest::newRow("iso") << QStringLiteral("iso");
    }

    void leftovers()
    {
        QFETCH(QString, mode);
        const QString name = u"left-"_s + mode;
        // Enough data that the writing takes a while.
        Set set;
        for (int i = 1; i <= 8; ++i) {
            Files files;
            for (int f = 0; f < 6; ++f) {
                QByteArray data(230000, '\0');
                for (qsizetype b = 0; b < data.size(); ++b)
                    data[b] = char((b * 7 + i * 31 + f * 131) % 251);
                files.insert(u"D%1/F%2.BIN"_s.arg(i).arg(f), data);
            }
            set << Member {u"XR_K001.%1DK"_s.arg(i), files, 0x59};
        }
        const QString folder = writeSet(set, name);
        QVERIFY(!folder.isEmpty());
        const QString dir = m_scratch.filePath(name);
        const QString result = dir + (mode == QStringLiteral("iso") ? u"/XR.iso"_s : u"/out"_s);
        // Where the work folders of this result lie, and what they are called.
        const QString workDir = mode == QStringLiteral("raw") ? result : dir;
        const QString stem
                = mode == QStringLiteral("raw") ? u".dskset"_s : QFileInfo(result).fileName();
        const auto workFolders = [&] {
            return QDir(workDir).entryList({stem + u".part-*"_s},
                                           QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        // Of someone else: no marker, and one that does not say it is dskset's.
        const QString foreign = workDir + u'/' + stem + u".part-aaaaaa"_s;
        const QString other = workDir + u'/' + stem + u".part-bbbbbb"_s;
        QVERIFY(QDir().mkpath(foreign));
        QVERIFY(writeFile(other + QStringLiteral("/.pakmule-work"), "owner=someone\n"));
        const QStringList args {QStringLiteral("/q"), QStringLiteral("/o"), mode, result, folder};
        const auto argsFor = [&](const QString &m) {
            QStringList a = args;
            if (m == QStringLiteral("unpack"))
                a.removeAll(QStringLiteral("/o"));
            return a;
        };

        // A run stopped while it writes, caught by its work folder's marker.
        QString caught;
        QProcess first;
        for (int attempt = 0; attempt < 5 && caught.isEmpty(); ++attempt) {
            if (mode != QStringLiteral("raw"))
                QDir(result).removeRecursively(), QFile::remove(result);
            first.start(QStringLiteral(PAKMULE_DSKSET), argsFor(mode));
            QVERIFY(first.waitForStarted());
            QDeadlineTimer deadline(60000);
            while (caught.isEmpty() && first.state() == QProcess::Running
                   && !deadline.hasExpired()) {
                for (const QString &work : workFolders()) {
                    if (QFileInfo::exists(workDir + u'/' + work + u"/.pakmule-work"_s)
                        && work != QFileInfo(foreign).fileName()
                        && work != QFileInfo(other).fileName()) {
                        ::kill(pid_t(first.processId()), SIGSTOP);
                        caught = work;
                    }
                }
                QThread::usleep(200);
            }
            if (caught.isEmpty())
                first.waitForFinished();
        }
        QVERIFY2(!caught.isEmpty(), "dskset ended every time before its work folder was seen");
        // Still at work (stopped): its folder stays through another run.
        const Run meanwhile = dskset(argsFor(mode));
        QVERIFY2(workFolders().contains(caught), qPrintable(meanwhile.err));
        ::kill(pid_t(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished());
        QVERIFY(workFolders().contains(caught));
        // Gone with its maker: the next run takes it away, and leaves the others.
        if (mode == QStringLiteral("unpack"))
            QDir(result).removeRecursively();
        const Run next = dskset(argsFor(mode));
        QVERIFY2(next.code == 0, qPrintable(next.err));
        QCOMPARE(workFolders(),
                 (QStringList {QFileInfo(foreign).fileName(), QFileInfo(other).fileName()}));
    }

    // Bytes after an image's data are reported alike in every form, also after a compressed
    // stream's end code.
    void padding_data()
    {
        QTest::addColumn<int>("form");
        QTest::addColumn<char>("fill");
        QTest::newRow("compressed, other bytes") << 0x5A << 'x';
        QTest::newRow("compressed, Ctrl-Z") << 0x5A << char(0x1A);
        QTest::newRow("plain, other bytes") << 0x59 << 'x';
        QTest::newRow("old, zeros") << 0x58 << char(0);
        QTest::newRow("raw, Ctrl-Z") << 0 << char(0x1A);
    }

    void padding()
    {
        QFETCH(int, form);
        QFETCH(char, fill);
        const QString dir = m_scratch.filePath(u"pad-"_s + QTest::currentDataTag());
        const QByteArray disk = fatImage({{QStringLiteral("A.TXT"), "a"}}, dir);
        QVERIFY(!disk.isEmpty());
        const QString image = dir + QStringLiteral("/XR_P001.1DK");
        QVERIFY(writeFile(image, (form ? encoded(disk, form) : disk) + QByteArray(100000, fill)));
        const Run r = dskset({QStringLiteral("/q"), QStringLiteral("check"), image});
        QVERIFY2(r.code == 0, qPrintable(r.err + r.out));
        QVERIFY2(r.out.contains(
                         QStringLiteral("  padding:   100,000 bytes after the image's data\n")),
                 qPrintable(r.out));
    }

    // A header whose geometry or FAT fields are not its boot sector's: every reader takes the
    // diskette's size from the boot sector, the loader's medium.img, raw's image and dskpack's
    // new header alike, and check says where the header differs. An image that stores more
    // than that diskette holds is refused by all.
    void headerAgainstBootSector_data()
    {
        QTest::addColumn<QString>("format"); // mformat -f
        QTest::addColumn<int>("cylinders"); // the header's
        QTest::addColumn<int>("sectorsPerTrack");
        QTest::addColumn<QByteArray>("extra"); // sectors of data after the disk
        QTest::addColumn<QStringList>("differ"); // check's words for what differs
        QTest::addColumn<QString>("geometry"); // check's, or the reason of the refusal
        QTest::newRow("header of 40 cylinders, boot sector of 1.44 MB")
                << QStringLiteral("1440") << 40 << 18 << QByteArray()
                << QStringList {QStringLiteral("40 cylinders (the boot sector: 80)"),
                                QStringLiteral("112 root folder entries (the boot sector: 224)"),
                                QStringLiteral("3 sectors per FAT (the boot sector: 9)")}
                << QStringLiteral("80 cylinders, 2 heads, 18 sectors per track, 512 bytes per "
                                  "sector: 1,474,560 bytes");
        QTest::newRow("header of 1.44 MB, boot sector of 720 KB")
                << QStringLiteral("720") << 80 << 18 << QByteArray()
                << QStringList {QStringLiteral("18 sectors per track (the boot sector: 9)")}
                << QStringLiteral("80 cylinders, 2 heads, 9 sectors per track, 512 bytes per "
                                  "sector: 737,280 bytes");
        QTest::newRow("more stored than the boot sector's diskette holds")
                << QStringLiteral("720") << 80 << 18 << QByteArray(737280, 'x') << QStringList {}
                << QStringLiteral("its header says 2880 sectors of 512 bytes are stored, more than "
                                  "the 737,280 bytes of the diskette its boot sector gives");
    }

    void headerAgainstBootSector()
    {
        QFETCH(QString, format);
        QFETCH(int, cylinders);
        QFETCH(int, sectorsPerTrack);
        QFETCH(QByteArray, extra);
        QFETCH(QStringList, differ);
        QFETCH(QString, geometry);
        const QString dir = m_scratch.filePath(u"header-"_s + QTest::currentDataTag());
        const Files files {{QStringLiteral("README.TXT"), "read me"},
                           {QStringLiteral("SUB/NOTE.TXT"), "note"}};
        const QByteArray disk
                = fatImage(files, dir + QStringLiteral("/fat"), {QStringLiteral("-f"), format});
        QVERIFY(!disk.isEmpty());
        QByteArray header = loaderImage(disk + extra, 0x59, {}, 512, cylinders, sectorsPerTrack);
        if (format == QStringLiteral("1440")) {
            putWord(header, 0x0B, 112);
            header[0x11] = 3;
        }
        const QString image = dir + QStringLiteral("/XR_H001.1DK");
        QVERIFY(writeFile(image, header));
        const bool good = extra.isEmpty();

        const Run checked = dskset({QStringLiteral("/q"), QStringLiteral("check"), image});
        QVERIFY2(checked.code == (good ? 0 : 3), qPrintable(checked.out + checked.err));
        QVERIFY2(checked.out.contains(good ? u"  geometry:  "_s + geometry + u'\n' : geometry),
                 qPrintable(checked.out));
        for (const QString &field : differ)
            QVERIFY2(checked.out.contains(field), qPrintable(checked.out));
        if (good)
            QVERIFY2(checked.out.contains(QStringLiteral("  header:    disagrees with the boot "
                                                         "sector, which is followed:\n")),
                     qPrintable(checked.out));

        // raw's image and the loader's medium.img: the disk mtools made, whole.
        const Run raw = dskset(
                {QStringLiteral("/q"), QStringLiteral("raw"), dir + QStringLiteral("/out"), image});
        QCOMPARE(raw.code, good ? 0 : 3);
        World w;
        QVERIFY(!w.createDrive(QStringLiteral("E")).isEmpty());
        const Result loaded
                = w.run(QStringLiteral("loaddskf.exe"), {image, QStringLiteral("E:"), u"/y/q"_s});
        QCOMPARE(loaded.code, good ? 0 : 3);
        if (!good) {
            QVERIFY2(raw.err.contains(geometry), qPrintable(raw.err));
            QVERIFY2(loaded.err.contains(geometry), qPrintable(loaded.err));
            return;
        }
        QVERIFY(readFile(dir + QStringLiteral("/out/XR_H001.1DK.img")) == disk);
        QVERIFY(readFile(w.path(QStringLiteral("drives/E/medium.img"))) == disk);
        QCOMPARE(filesBelow(w.path(QStringLiteral("drives/E/medium"))), files);

        // dskpack writes the header the boot sector gives.
        QProcess pack;
        pack.start(QStringLiteral(PAKMULE_DSKPACK),
                   {QStringLiteral("/p"), image, dir + QStringLiteral("/XR_H002.1DK")});
        QVERIFY(pack.waitForFinished(60000));
        QCOMPARE(pack.exitCode(), 0);
        const QByteArray repacked = readFile(dir + QStringLiteral("/XR_H002.1DK"));
        QCOMPARE(word(repacked, 0x18), 80);
        QCOMPARE(word(repacked, 0x1C), word(disk, 24));
        const Run again = dskset({QStringLiteral("/q"), QStringLiteral("check"),
                                  dir + QStringLiteral("/XR_H002.1DK")});
        QVERIFY2(again.code == 0 && !again.out.contains(QStringLiteral("header:")),
                 qPrintable(again.out));
    }

    // A root folder whose entries do not fill whole sectors: readers disagree where the data
    // begins (fsck.fat refuses it too), so the loader and check refuse it, with the count.
    void rootFolderOfPartSectors_data()
    {
        QTest::addColumn<int>("entries");
        for (const int entries : {228, 255, 245, 24, 13})
            QTest::newRow(qPrintable(QString::number(entries))) << entries;
    }

    void rootFolderOfPartSectors()
    {
        QFETCH(int, entries);
        const QString dir = m_scratch.filePath(u"root-%1"_s.arg(entries));
        QByteArray disk = fatImage({{QStringLiteral("lower.txt"), "small letters"},
                                    {QStringLiteral("SUB/A.TXT"), "a"}},
                                   dir + QStringLiteral("/fat"));
        QVERIFY(!disk.isEmpty());
        putWord(disk, 17, entries);
        const QString image = dir + QStringLiteral("/XR_E001.1DK");
        QVERIFY(writeFile(image, disk));
        const QString reason = u"a root folder of %1 entries, which do not fill whole sectors of "
                               u"16 entries"_s.arg(entries);
        QString why;
        QProcess fsck;
        fsck.start(QStandardPaths::findExecutable(QStringLiteral("fsck.fat")),
                   {QStringLiteral("-n"), image});
        QVERIFY2(fsck.waitForFinished(60000), "fsck.fat (dosfstools) is missing");
        QVERIFY(fsck.exitCode() != 0);
        QVERIFY2(fsck.readAllStandardError().contains(
                         u"Root directory (%1 entries) doesn't span an integral number of sectors"_s
                                 .arg(entries)
                                 .toLatin1()),
                 "fsck.fat took the disk");

        const Run checked = dskset({QStringLiteral("/q"), QStringLiteral("check"), image});
        QCOMPARE(checked.code, 3);
        QVERIFY2(checked.out.contains(u"BAD (not a usable diskette image)\n  problem:   it cannot "
                                      u"be loaded whole: it holds no FAT file system (its boot "
                                      u"sector gives "_s
                                      + reason + u")\n"_s),
                 qPrintable(checked.out));
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        QVERIFY(!medium.isEmpty());
        const Result loaded
                = w.run(QStringLiteral("loaddskf.exe"), {image, QStringLiteral("E:"), u"/y/q"_s});
        QCOMPARE(loaded.code, 3);
        QVERIFY2(loaded.err.contains(reason), qPrintable(loaded.err));
        QVERIFY(filesBelow(medium).isEmpty());
    }

    // Wrong command lines and arguments that are no set.
    void refused_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("nothing") << QStringList {} << 1;
        QTest::newRow("unknown mode")
                << QStringList {QStringLiteral("list"), QStringLiteral(".")} << 1;
        QTest::newRow("no images") << QStringList {QStringLiteral("check")} << 1;
        QTest::newRow("a folder without images")
                << QStringList {QStringLiteral("check"), QStringLiteral("@")} << 1;
        QTest::newRow("no such image")
                << QStringList {QStringLiteral("check"), QStringLiteral("@missing.1dk")} << 2;
        const QString sample = sourcePath(QStringLiteral("samples/XR_S001.1DK"));
        QTest::newRow("raw into a file")
                << QStringList {QStringLiteral("raw"), sample, sample} << 1;
        QTest::newRow("iso onto a folder")
                << QStringList {QStringLiteral("iso"), QStringLiteral("@"), sample} << 1;
        QTest::newRow("/o for unpack")
                << QStringList {QStringLiteral("/o"), QStringLiteral("unpack"),
                                QStringLiteral("@new"), sample}
                << 1;
        QTest::newRow("/label: for raw")
                << QStringList {QStringLiteral("/label:X"), QStringLiteral("raw"),
                                QStringLiteral("@new"), sample}
                << 1;
        QTest::newRow("unknown switch")
                << QStringList {QStringLiteral("/x"), QStringLiteral("check"), sample} << 1;
    }

    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        const QString empty = m_scratch.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty));
        for (QString &arg : args)
            arg.replace(u'@', empty + u'/');
        const Run r = dskset(args);
        QCOMPARE(r.code, code);
        QVERIFY(!r.err.isEmpty());
    }

private:
    QTemporaryDir m_scratch;
};

QTEST_GUILESS_MAIN(TestDskSet)
#include "tst_dskset.moc"

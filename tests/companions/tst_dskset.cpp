// The set tool (companions/dskset.cpp) on whole sets of images made by mtools and packed in every
// form: its report per image and its exit code, the raw images it writes against what mtools made
// and reads back, and the one folder tree it unpacks a set into, or nothing at all.
#include "support_companions.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace comptest;
using namespace Qt::StringLiterals;

namespace {

using Files = QMap<QString, QByteArray>;

// What one run of the tool leaves behind. The code stays -1 when the process never started, timed
// out or crashed, so no real exit code that a test expects can match it.
struct Run
{
    int code = -1;
    QString out;
    QString err;
};

// Runs the tool to its end and collects both output streams. PAKMULE_CODEPAGE is set on each run,
// to an empty value by default, so a setting inherited from the caller's shell cannot change how
// comments are read.
Run dskset(const QStringList &args, const QString &codePage = {})
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PAKMULE_CODEPAGE"), codePage);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PAKMULE_DSKSET), args);
    Run r;
    // False also when the program could not be started, not only after the two minutes; both give
    // the untouched Run with code -1 and no output.
    if (!p.waitForFinished(120000)) {
        // The second wait lets the killed process end before the QProcess is destroyed.
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash is turned into -1. Output
    // written before the crash is still kept.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The files of a raw image as mtools reads them (mcopy -s), or an empty map.
Files filesByMtools(const QString &image, const QString &scratch)
{
    // Files left by an earlier call would be counted as files of this image, so the folder is made
    // anew.
    QDir(scratch).removeRecursively();
    QDir().mkpath(scratch);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps the mtools settings of the user who runs the test out of the result; the UTF-8 locale
    // fixes how file names are written.
    env.insert(QStringLiteral("MTOOLSRC"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    // -s copies subfolders too, -n keeps mcopy from asking before it overwrites, and -i names the
    // image whose root is "::/".
    p.start(QStandardPaths::findExecutable(QStringLiteral("mcopy")),
            {QStringLiteral("-s"), QStringLiteral("-n"), QStringLiteral("-i"), image,
             QStringLiteral("::/"), scratch});
    // The empty map then fails the caller's comparison, as the tests compare against sets that
    // hold files; the warning tells why.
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
    // Only for the forms with a header: writeSet() changes the four bytes at 0x14, which in a raw
    // image belong to the disk itself.
    bool badChecksum = false;
};

using Set = QList<Member>;

// The tree that unpacking a set should give. A path on several images appears once, with the last
// one's contents, so this fits only sets whose equal paths have equal contents. Keys differ by
// letter case, which is why caseOnlyNames() spells out its tree instead.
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

// Every test that writes images does so in a folder of its own below m_scratch, and data-driven
// ones put the row's tag in the folder name. Two rows with one tag, or two tests with one name,
// would find each other's files.
class TestDskSet : public QObject
{
    Q_OBJECT

private:
    // Writes the set's images into a folder of their own, with a text file beside them that
    // is no image; returns the folder.
    QString writeSet(const Set &set, const QString &name)
    {
        // The images go to "set" and the disks' working files to its neighbour "fat". sets() lists
        // the parent folder and expects exactly these names, so another folder made here must be
        // added there.
        const QString folder = m_scratch.filePath(name + QStringLiteral("/set"));
        for (const Member &m : set) {
            const QByteArray disk = fatImage(m.files, m_scratch.filePath(name + u"/fat"_s));
            if (disk.isEmpty())
                return {};
            QByteArray image
                    = m.form ? encoded(disk, m.form, "diskette " + m.name.toLatin1()) : disk;
            // One more than the true sum: the header and the data stay readable, and only the
            // comparison of the checksum can fail.
            if (m.badChecksum)
                putDoubleWord(image, 0x14, doubleWord(image, 0x14) + 1);
            // An empty string tells the caller that a disk or file could not be made; each caller
            // checks for it before it runs the tool.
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
        // The two codes differ where the images are good one by one but do not fit together: check
        // ends with 0 there, unpack with 5. A bad image gives 4 in both.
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
        // DOCS is on the first three images, so the tree is right only if the folder's contents
        // are merged across diskettes.
        QTest::newRow("all good, every form")
                << Set {{QStringLiteral("XR_M001.1DK"), one, 0x59},
                        {QStringLiteral("XR_M001.2DK"), two, 0x58},
                        {QStringLiteral("XR_M001.3DK"), three, 0x5A},
                        {QStringLiteral("XR_M001.4DK"), {{QStringLiteral("RAW.TXT"), "raw"}}, 0}}
                << 0 << 0 << QString();
        // The bad image stands between two good ones: check must still report both neighbours as
        // good, while unpack writes none of the three.
        QTest::newRow("one bad checksum")
                << Set {{QStringLiteral("XR_M001.1DK"), one, 0x59},
                        {QStringLiteral("XR_M001.2DK"), two, 0x5A, true},
                        {QStringLiteral("XR_M001.3DK"), three, 0x5A}}
                << 4 << 4 << "XR_M001.2DK\": its data does not match its checksum";
        // README.TXT gets the same bytes as on the first disk, so the path is on both images
        // without a conflict and comes out once.
        Files sameOne = two;
        sameOne.insert(QStringLiteral("README.TXT"), "disk one\r\n");
        QTest::newRow("the same name, the same contents")
                << Set {{QStringLiteral("XR_M001.1DK"), one, 0x5A},
                        {QStringLiteral("XR_M001.2DK"), sameOne, 0x59}}
                << 0 << 0 << QString();
        // DOCS/NOTES.TXT holds "notes" on the first disk and "other notes" here, so neither could
        // be written without losing the other.
        Files otherOne = two;
        otherOne.insert(QStringLiteral("DOCS/NOTES.TXT"), "other notes");
        QTest::newRow("the same name, other contents")
                << Set {{QStringLiteral("XR_M001.1DK"), one, 0x5A},
                        {QStringLiteral("XR_M001.2DK"), otherOne, 0x5A}}
                << 0 << 5
                << "\"DOCS/NOTES.TXT\" is on \"XR_M001.1DK\" and \"XR_M001.2DK\" with other "
                   "contents";
        // SERVICE.EXE is a file on the first disk and here a folder that holds X.TXT; one tree
        // cannot have both under that name.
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
            // The whole first line of an image's report, with its path and line end, so that
            // "good" cannot match a line of another image.
            const QString head = folder + u'/' + m.name + u": "_s
                    + (m.badChecksum ? u"BAD (damaged)"_s : u"good"_s) + u'\n';
            QVERIFY2(checked.out.contains(head), qPrintable(checked.out));
            QVERIFY2(checked.err.contains(u"checking \""_s + m.name + u'"'),
                     qPrintable(checked.err));
        }
        // The colon matters: it would follow the name only if the text file beside the images had
        // been given a report of its own.
        QVERIFY(!checked.out.contains(QStringLiteral("README.TXT:")));

        const QString tree = m_scratch.filePath(QString::fromLatin1(QTest::currentDataTag())
                                                + QStringLiteral("/tree"));
        const Run unpacked = dskset({QStringLiteral("unpack"), tree, folder});
        QVERIFY2(unpacked.code == unpackCode, qPrintable(unpacked.err));
        // Everything beside the tree, sorted by name, which is QDir's default; the expected lists
        // below are therefore in alphabetical order.
        const QStringList beside
                = QDir(QFileInfo(tree).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        if (unpackCode != 0) {
            QVERIFY2(unpacked.err.contains(why), qPrintable(unpacked.err));
            QVERIFY(unpacked.err.contains(QStringLiteral("Nothing was unpacked")));
            // No tree, and no work folder left beside it.
            QCOMPARE(beside, (QStringList {QStringLiteral("fat"), QStringLiteral("set")}));
            return;
        }
        QCOMPARE(filesBelow(tree), merged(set));
        // Each row that unpacks needs SERVICE.EXE in its set for this check. The program must come
        // out with the execute permission, which a FAT disk does not store.
        QVERIFY(QFileInfo(tree + QStringLiteral("/SERVICE.EXE")).isExecutable());
        QCOMPARE(beside,
                 (QStringList {QStringLiteral("fat"), QStringLiteral("set"),
                               QStringLiteral("tree")}));
        // A second run does not mix into the tree it made.
        const Run again = dskset({QStringLiteral("unpack"), tree, folder});
        // The existing tree is refused with the code for wrong arguments, and its files must still
        // be as the first run left them.
        QCOMPARE(again.code, 1);
        QCOMPARE(filesBelow(tree), merged(set));
    }

    // Names that differ in letter case only are one name on the drive: folders merge under
    // the first diskette's spelling, and a file of the same contents is written once.
    void caseOnlyNames()
    {
        // Both pairs differ in case only: DOCS and docs hold different files, READ.ME and read.me
        // the same contents.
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
        // The count covers READ.ME alone; DOCS is on both diskettes as well, but it is a folder
        // and not counted.
        QVERIFY2(r.err.contains(QStringLiteral("(1 of them the same on more than one")),
                 qPrintable(r.err));
        // Only the shared folder takes the first diskette's spelling: docs/b.txt becomes
        // DOCS/b.txt and keeps its own lower-case name. merged() would give four entries here
        // instead of three.
        QCOMPARE(filesBelow(tree),
                 (Files {{QStringLiteral("DOCS/A.TXT"), "a"},
                         {QStringLiteral("DOCS/b.txt"), "b"},
                         {QStringLiteral("READ.ME"), "same"}}));
    }

    // What check tells of one image: every field, the comment read in the code page.
    void report()
    {
        // A 720 KB disk with a label, so that the geometry and label lines of the report have
        // values of their own: 80 * 2 * 9 * 512 = 737,280 bytes.
        const QByteArray disk
                = fatImage({{QStringLiteral("ONE.TXT"), "one"}, {QStringLiteral("TWO.TXT"), "two"}},
                           m_scratch.filePath(QStringLiteral("report")),
                           {QStringLiteral("-f"), QStringLiteral("720"), QStringLiteral("-v"),
                            QStringLiteral("FP DISK 1")});
        QVERIFY(!disk.isEmpty());
        const QString image = m_scratch.filePath(QStringLiteral("report/XR_R001.1DK"));
        // Byte 0x81 is "ü" in the PC code pages 437 and 850, and the line break inside the comment
        // tests the report's indented second line. The 100 bytes of 0x1A at the end should be
        // reported as padding.
        QVERIFY(writeFile(image,
                          loaderImage(disk, 0x59, "F\x81r OS/2\r\nZeile zwei", 512, 80, 9)
                                  + QByteArray(100, 0x1A)));
        // With /q the progress lines that sets() looks for in stderr must be gone, so stderr has
        // to be empty here.
        const Run r = dskset({QStringLiteral("/q"), QStringLiteral("check"), image});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
        // Compared as a whole, so spacing, line order and the final line break all count. %1 takes
        // the checksum.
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
        // The expected sum is read from the header of the file just written, at 0x14, and shown as
        // eight upper-case hex digits with leading zeros.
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
        // Size, cylinders and sectors have to describe one format: "1440" goes with 80 and 18, as
        // 80 * 2 * 18 * 512 = 1,474,560 bytes, and "720" with 80 and 9.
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
        // Stops a row whose geometry does not fit the disk that mtools made, before that geometry
        // goes into an image header.
        QCOMPARE(disk.size(), cylinders * 2 * sectors * 512);
        QByteArray image;
        if (form) {
            image = encoded(disk, form, "comment", 512, cylinders, sectors);
        } else {
            // Cuts right after the last byte that is not zero, which may be in the middle of a
            // sector; the tool has to put back exactly the zeros removed here.
            int used = int(disk.size());
            while (used > 0 && disk[used - 1] == 0)
                --used;
            image = disk.left(used);
        }
        // An image as long as the disk would leave nothing to fill up, and the comparison below
        // would no longer test the padding.
        QVERIFY(image.size() < disk.size());
        QVERIFY(writeFile(dir + QStringLiteral("/XR_W001.1DK"), image));
        const Run r = dskset({QStringLiteral("raw"), dir + QStringLiteral("/out"),
                              dir + QStringLiteral("/XR_W001.1DK")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        // ".img" is added to the full name and does not replace the extension, so the images .1DK
        // and .2DK of one set get different outputs.
        const QString raw = dir + QStringLiteral("/out/XR_W001.1DK.img");
        QVERIFY(readFile(raw) == disk);
        QCOMPARE(filesByMtools(raw, dir + QStringLiteral("/mcopy")), files);
        // Hidden files are listed too, so a temporary file left behind under a dotted name would
        // also fail the test.
        QCOMPARE(QDir(dir + QStringLiteral("/out")).entryList(QDir::Files | QDir::Hidden),
                 QStringList {QStringLiteral("XR_W001.1DK.img")});
    }

    // A bad image among good ones: the good ones are written, the bad one is not, and the
    // exit code says so.
    void rawSkipsBadImages()
    {
        // The bad image is the second of three, so the third is written only if the tool goes on
        // after the failure.
        const Set set {
                {QStringLiteral("XR_B001.1DK"), {{QStringLiteral("A.TXT"), "a"}}, 0x5A},
                {QStringLiteral("XR_B001.2DK"), {{QStringLiteral("B.TXT"), "b"}}, 0x59, true},
                {QStringLiteral("XR_B001.3DK"), {{QStringLiteral("C.TXT"), "c"}}, 0x58}};
        const QString folder = writeSet(set, QStringLiteral("rawbad"));
        QVERIFY(!folder.isEmpty());
        const QString out = m_scratch.filePath(QStringLiteral("rawbad/out"));
        const Run r = dskset({QStringLiteral("raw"), out, folder});
        // The same code as check and unpack give for a bad image, although two files were written.
        QCOMPARE(r.code, 4);
        QVERIFY2(r.err.contains(QStringLiteral("XR_B001.2DK\" is skipped")), qPrintable(r.err));
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden),
                 (QStringList {QStringLiteral("XR_B001.1DK.img"),
                               QStringLiteral("XR_B001.3DK.img")}));
        QCOMPARE(filesByMtools(out + QStringLiteral("/XR_B001.3DK.img"),
                               m_scratch.filePath(QStringLiteral("rawbad/mcopy"))),
                 (Files {{QStringLiteral("C.TXT"), "c"}}));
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
        // "@" stands for the empty folder, whose path is known only when the test runs; refused()
        // puts it in.
        QTest::newRow("a folder without images")
                << QStringList {QStringLiteral("check"), QStringLiteral("@")} << 1;
        // Code 2 sets an image that cannot be found apart from wrong arguments, which give 1.
        QTest::newRow("no such image")
                << QStringList {QStringLiteral("check"), QStringLiteral("@missing.1dk")} << 2;
    }

    void refused()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        const QString empty = m_scratch.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty));
        // QFETCH made args a local copy, so the row's own data stays as it is. "@missing.1dk"
        // becomes a path in the empty folder, where no such file exists.
        for (QString &arg : args)
            arg.replace(u'@', empty + u'/');
        const Run r = dskset(args);
        QCOMPARE(r.code, code);
        // A refusal must also say something; the exit code alone is not enough.
        QVERIFY(!r.err.isEmpty());
    }

private:
    // Holds all that the tests write and is removed with the test object. initTestCase() runs
    // first and stops the whole test if the folder could not be made.
    QTemporaryDir m_scratch;
};

// Makes a QCoreApplication and no GUI, so the test runs without a display; QProcess needs no more
// than that.
QTEST_GUILESS_MAIN(TestDskSet)
#include "tst_dskset.moc"

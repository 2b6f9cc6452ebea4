// loaddskf.exe: writing diskette images of every accepted form onto a managed drive, and
// refusing (with the medium as it was) every image, drive and situation it cannot handle.
#include "support_companions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace comptest;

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
    }

    // Every form of an image gives the same files, and replaces what the medium held.
    void imageForms_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("raw FAT12") << m_raw;
        QTest::newRow("AA 59") << loaderImage(m_raw, 0x59, "a comment");
        QTest::newRow("AA 59 without comment") << loaderImage(m_raw, 0x59);
        QByteArray untrimmed = loaderImage(m_raw, 0x59);
        untrimmed = untrimmed.left(0x28 + 1) + m_raw;
        putWord(untrimmed, 0x22, 2880);
        QTest::newRow("AA 59 with every sector") << untrimmed;
        QTest::newRow("AA 58") << loaderImage(m_raw, 0x58);
        QByteArray uncounted = loaderImage(m_raw, 0x58);
        putWord(uncounted, 0x22, 0);
        QTest::newRow("AA 58 without sector count") << uncounted;
    }

    void imageForms()
    {
        QFETCH(QByteArray, image);
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        QVERIFY(!medium.isEmpty());
        QVERIFY(writeFile(medium + QStringLiteral("/OLD.TXT"), "from the last diskette"));
        const QString path = w.path(QStringLiteral("IMAGE.1DK"));
        QVERIFY(writeFile(path, image));

        const Result r = w.run(loaddskf, {path, QStringLiteral("E:"), QStringLiteral("/y")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("5 files")), qPrintable(r.out));
        QCOMPARE(files(medium), content());
        // Nothing is left beside the medium but the marker.
        QCOMPARE(QDir(QFileInfo(medium).path())
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList {QStringLiteral(".pakmule-vfd"), QStringLiteral("medium")}));
        QVERIFY(!QFileInfo(medium + QStringLiteral("/HELLO.TXT")).isExecutable());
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
        QCOMPARE(files(medium), files(source));
        QCOMPARE(QFileInfo(medium + QStringLiteral("/SERVICE.EXE")).isExecutable(), number == 1);
    }

    // An image name with blanks reaches the loader split, as Pakmule's command line splits it.
    void imageNameWithBlanks()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        const QString path = w.path(QStringLiteral("My FixPack/disk  one.1DK"));
        QVERIFY(writeFile(path, loaderImage(m_raw, 0x59)));
        QStringList args = path.split(u' ', Qt::SkipEmptyParts);
        // Two blanks cannot come back from the split: the loader joins with one.
        Result r = w.run(loaddskf,
                         args + QStringList {QStringLiteral("E:"), QStringLiteral("/y/q")});
        QCOMPARE(r.code, 2);
        QVERIFY(QFile::rename(path, w.path(QStringLiteral("My FixPack/disk one.1DK"))));
        r = w.run(loaddskf, args + QStringList {QStringLiteral("E:"), QStringLiteral("/y/q")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(files(medium), content());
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
        QCOMPARE(files(medium), content());
    }

    void compressed()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        QByteArray image = loaderImage(m_raw, 0x59);
        image[1] = char(0x5A);
        const QString path = w.path(QStringLiteral("PACKED.1DK"));
        QVERIFY(writeFile(path, image));
        const Result r = w.run(loaddskf, pakmuleArgs(path));
        QCOMPARE(r.code, 4);
        QVERIFY2(r.err.contains(QStringLiteral("compressed")), qPrintable(r.err));
        QVERIFY(QDir(medium).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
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
        QTest::newRow("sectors after the counted ones") << good + QByteArray(512, 'x') << "follow";
        QTest::newRow("AA 58 truncated") << loaderImage(m_raw, 0x58).left(0x300) << "truncated";
        QTest::newRow("raw, not FAT") << QByteArray(1474560, 'x') << "FAT";
        QTest::newRow("raw, odd size") << m_raw.left(1000) << "sectors";
        QTest::newRow("raw, larger than a diskette") << QByteArray(5 << 20, '\0') << "larger";
    }

    void malformed()
    {
        QFETCH(QByteArray, image);
        QFETCH(QString, why);
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        QVERIFY(writeFile(medium + QStringLiteral("/OLD.TXT"), "old"));
        const auto before = snapshot(w.root() + QStringLiteral("/drives"));
        const QString path = w.path(QStringLiteral("BAD.1DK"));
        QVERIFY(writeFile(path, image));
        const Result r = w.run(loaddskf, pakmuleArgs(path));
        QVERIFY2(r.code == 3 || (why == "larger" && r.code == 2), qPrintable(r.err));
        QVERIFY2(r.err.contains(why), qPrintable(r.err));
        QCOMPARE(snapshot(w.root() + QStringLiteral("/drives")), before);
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
        QTest::newRow("no mcopy on PATH") << "nomcopy" << 7;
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
        else if (situation == "nomcopy")
            w.setEnv(QStringLiteral("PATH"), w.path(QStringLiteral("user")));
        else if (situation == "noargs")
            args.clear();
        else if (situation == "badswitch")
            args[2] = QStringLiteral("/y/x");
        else if (situation == "baddrive")
            args[1] = QStringLiteral("E");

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
        QCOMPARE(files(medium), content());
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
        // the medium is not empty or a work folder was left; 91 no mount namespace here; 92 the
        // drive could not be made.
        const QString script = QStringLiteral(R"sh(
"$1" /create E: "$3/vfd" || exit 92
"$2" "$4" E: /y/q 2>"$5"
rc=$?
[ -f "$3/vfd/.pakmule-vfd" ] && [ -d "$3/vfd/medium" ] && [ "$(ls -A "$3/vfd" | wc -l)" -eq 2 ] \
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
};

QTEST_GUILESS_MAIN(TestLoaddskf)
#include "tst_loaddskf.moc"

/*
 * Checks how drive letters and OS/2 paths are turned into host paths through a map folder, whose
 * entries are named "x:" and lead to the folders that serve as drives. init() builds a new disk
 * tree and map for each test and names the map with setDriveMapDir(); that setting outlives the
 * test object, so cleanup() has to clear it. The tests then ask resolveDrivePath(),
 * driveMapEntry(), newDriveMapEntry() and DosQueryCurrentDisk(), which must agree on what the same
 * map means.
 */
#include "platform/os2/os2host.h"
#include "support_os2.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

class TestDriveMap : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void resolve_data();
    void resolve();
    void exactCaseWins();
    void letterEntry_data();
    void letterEntry();
    void drivePresence();
    void currentDrive();

private:
    void link(const QString &target, const QString &name);

    // Owns the whole tree; resetting it removes the map and the disk together.
    std::unique_ptr<QTemporaryDir> m_tmp;
    // The map folder that holds the drive entries, and the folder that most of the good entries
    // lead to.
    QString m_map, m_disk;
};

// Adds one entry to the map. A failed QVERIFY returns from this helper only, so the calling test
// is marked as failed but runs on.
void TestDriveMap::link(const QString &target, const QString &name)
{
    QVERIFY(QFile::link(target, m_map + QLatin1Char('/') + name));
}

void TestDriveMap::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    QDir root(m_tmp->path());
    QVERIFY(root.mkpath("map"));
    QVERIFY(root.mkpath("disk/Tools/Sub"));
    m_map = root.filePath("map");
    m_disk = root.filePath("disk");
    // The mixed case in Tools, Sub and Service.EXE is what the lookups in other case must give
    // back.
    QFile f(m_disk + "/Tools/Service.EXE");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    // A link to the folder it lies in: a path may pass through it again and again, yet each path
    // ends.
    QVERIFY(QFile::link(m_disk + "/Tools", m_disk + "/Tools/loop"));
    // The relative target is looked up beside the link, so this one leads to itself and can't be
    // followed.
    QVERIFY(QFile::link("self", m_disk + "/self"));
    os2host::setDriveMapDir(m_map.toStdString());

    // Two good drives, one in each case of letter, then three bad ones: dangling, a plain file,
    // and a link to itself. drivePresence() counts on exactly these five.
    link(m_disk, "e:");
    link(m_disk + "/Tools", "G:");
    link(m_tmp->path() + "/nowhere", "d:");
    link(m_disk + "/Tools/Service.EXE", "f:");
    link("l:", "l:");
}

// The setting is cleared before the folder goes, so it does not go on naming a removed map.
void TestDriveMap::cleanup()
{
    os2host::setDriveMapDir({});
    m_tmp.reset();
}

void TestDriveMap::resolve_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<uint>("rc");
    QTest::addColumn<QString>("expected"); // relative to the map folder; empty: not checked

    QTest::newRow("drive alone") << "E:" << uint(NO_ERROR) << "e:";
    QTest::newRow("root") << "E:\\" << uint(NO_ERROR) << "e:";
    QTest::newRow("mixed case") << "e:\\TOOLS\\service.exe" << uint(NO_ERROR)
                                << "e:/Tools/Service.EXE";
    QTest::newRow("forward slashes") << "E:/tools/sub" << uint(NO_ERROR) << "e:/Tools/Sub";
    QTest::newRow("no separator after colon") << "e:tools" << uint(NO_ERROR) << "e:/Tools";
    QTest::newRow("dot and dot-dot")
            << "E:\\tools\\.\\sub\\..\\SERVICE.exe" << uint(NO_ERROR) << "e:/Tools/Service.EXE";
    // Dot-dot at the root of a drive stays there, so a path can't climb into the map folder or
    // beyond.
    QTest::newRow("dot-dot stays on the drive")
            << "E:\\..\\..\\tools" << uint(NO_ERROR) << "e:/Tools";
    QTest::newRow("upper-case link") << "g:\\Service.exe" << uint(NO_ERROR) << "G:/Service.EXE";
    // Only the last name is missing, so a host path still comes back, as creating a file needs:
    // the folder in its stored case, the new name as it was typed.
    QTest::newRow("missing last name")
            << "E:\\tools\\New.txt" << uint(ERROR_FILE_NOT_FOUND) << "e:/Tools/New.txt";
    QTest::newRow("missing folder") << "E:\\none\\x" << uint(ERROR_PATH_NOT_FOUND) << "";
    QTest::newRow("file used as folder")
            << "E:\\tools\\service.exe\\x" << uint(ERROR_PATH_NOT_FOUND) << "";
    QTest::newRow("link loop inside the drive")
            << "E:\\self\\x" << uint(ERROR_PATH_NOT_FOUND) << "";
    // Links are kept in the result rather than replaced by their targets, so all three passes
    // through loop show in the expected path.
    QTest::newRow("loop through a folder link ends")
            << "E:\\tools\\loop\\LOOP\\loop\\service.exe" << uint(NO_ERROR)
            << "e:/Tools/loop/loop/loop/Service.EXE";
    QTest::newRow("drive not mapped") << "Q:\\x" << uint(ERROR_INVALID_DRIVE) << "";
    // An entry that exists but leads to no folder gives "not ready"; "invalid drive" is kept for a
    // letter without an entry.
    QTest::newRow("dangling drive") << "D:\\x" << uint(ERROR_NOT_READY) << "";
    QTest::newRow("drive is a file") << "F:" << uint(ERROR_NOT_READY) << "";
    QTest::newRow("drive link loop") << "L:\\" << uint(ERROR_NOT_READY) << "";
    QTest::newRow("no drive") << "\\tools\\x" << uint(ERROR_INVALID_NAME) << "";
    QTest::newRow("wildcard") << "E:\\t*" << uint(ERROR_INVALID_NAME) << "";
    QTest::newRow("name too long")
            << "E:\\" + QString(300, 'x') << uint(ERROR_FILENAME_EXCED_RANGE) << "";
}

void TestDriveMap::resolve()
{
    QFETCH(QString, path);
    QFETCH(uint, rc);
    QFETCH(QString, expected);
    std::string host;
    QCOMPARE(uint(os2host::resolveDrivePath(path.toStdString(), host)), rc);
    // For rows with an empty expected path only the return code counts.
    if (!expected.isEmpty())
        QCOMPARE(QString::fromStdString(host), m_map + QLatin1Char('/') + expected);
}

// Needs a case-sensitive host file system, as the three files differ in case alone.
void TestDriveMap::exactCaseWins()
{
    for (const char *name : {"ABC.TXT", "abc.txt", "Abc.txt"}) {
        QFile f(m_disk + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    std::string host;
    QCOMPARE(os2host::resolveDrivePath("E:\\Abc.txt", host), NO_ERROR);
    QCOMPARE(QString::fromStdString(host), m_map + "/e:/Abc.txt");
    // Without an exact match the choice does not depend on the folder's order.
    QCOMPARE(os2host::resolveDrivePath("E:\\aBC.txt", host), NO_ERROR);
    // Of the three names ABC.TXT comes first in byte order, since capitals sort before small
    // letters.
    QCOMPARE(QString::fromStdString(host), m_map + "/e:/ABC.TXT");
}

// The one rule for which entry names a letter, that the companions follow too: "x:" before
// "X:", whichever case the letter is asked in, and a dangling "x:" as well (its drive is not
// ready; "X:" does not stand in for it).
void TestDriveMap::letterEntry_data()
{
    QTest::addColumn<QString>("letter");
    QTest::addColumn<QStringList>("entries"); // linked to the disk; "-" first: dangling
    QTest::addColumn<QString>("expected"); // the entry, empty for none
    QTest::addColumn<uint>("rc"); // of resolving "<letter>:\\"

    // The capital is linked first, so the small one can't win just by being the older entry.
    const QStringList both {"H:", "h:"};
    QTest::newRow("both, asked in capitals") << "H" << both << "h:" << uint(NO_ERROR);
    QTest::newRow("both, asked in small") << "h" << both << "h:" << uint(NO_ERROR);
    QTest::newRow("capital alone") << "k" << QStringList {"K:"} << "K:" << uint(NO_ERROR);
    QTest::newRow("small dangling, capital good")
            << "J" << QStringList {"J:", "-j:"} << "j:" << uint(ERROR_NOT_READY);
    QTest::newRow("no entry") << "m" << QStringList {} << "" << uint(ERROR_INVALID_DRIVE);
    // An entry "1:" does exist here, but a digit is no drive letter, so it is not found and no
    // name for a new entry is offered either.
    QTest::newRow("no letter") << "1" << QStringList {"1:"} << "" << uint(ERROR_INVALID_NAME);
}

void TestDriveMap::letterEntry()
{
    QFETCH(QString, letter);
    QFETCH(QStringList, entries);
    QFETCH(QString, expected);
    QFETCH(uint, rc);
    for (const QString &entry : entries) {
        if (entry.startsWith(u'-'))
            link(m_tmp->path() + "/nowhere", entry.mid(1));
        else
            link(m_disk, entry);
    }
    const char c = letter.toLatin1().at(0);
    const std::string found = os2host::driveMapEntry(c);
    QCOMPARE(QString::fromStdString(found),
             expected.isEmpty() ? QString() : m_map + QLatin1Char('/') + expected);
    std::string host;
    QCOMPARE(uint(os2host::resolveDrivePath(letter.toStdString() + ":\\", host)), rc);
    // The root of a drive is the entry's own path, without a trailing slash.
    if (rc == NO_ERROR)
        QCOMPARE(host, found);
    // A new entry takes the name that is looked up first.
    const std::string fresh = os2host::newDriveMapEntry(c);
    // The small-letter name comes back whether or not an entry exists: "K" alone in the map still
    // gives "k:".
    QCOMPARE(QString::fromStdString(fresh),
             letter == "1" ? QString() : m_map + QLatin1Char('/') + letter.toLower() + ':');
}

// Each present drive sets one bit, counted from 0 for A:, so E: is bit 4 and G: is bit 6.
void TestDriveMap::drivePresence()
{
    ULONG disk = 99, logical = 0;
    QCOMPARE(DosQueryCurrentDisk(&disk, &logical), NO_ERROR);
    // e: and G: lead to folders; d: dangles, f: is a file, l: loops; nothing else is mapped.
    QCOMPARE(logical, ULONG((1u << 4) | (1u << 6)));

    link(m_disk, "A:");
    link(m_disk, "b:");
    QVERIFY(QDir(m_map).mkdir("c:")); // a real folder serves as well as a link
    QCOMPARE(DosQueryCurrentDisk(&disk, &logical), NO_ERROR);
    // Bits 0, 1, 2, 4 and 6: 1 + 2 + 4 + 16 + 64 = 87, or 0x57.
    QCOMPARE(logical, ULONG(0x57)); // A: B: C: E: G:

    // A map folder that does not exist is no error: the call succeeds and reports no drives, with
    // 0 as the current one.
    os2host::setDriveMapDir((m_tmp->path() + "/absent").toStdString());
    QCOMPARE(DosQueryCurrentDisk(&disk, &logical), NO_ERROR);
    QCOMPARE(logical, ULONG(0));
    QCOMPARE(disk, ULONG(0));
    // A program that names no drive map has no drives.
    os2host::setDriveMapDir({});
    QCOMPARE(DosQueryCurrentDisk(&disk, &logical), NO_ERROR);
    QCOMPARE(logical, ULONG(0));
    QCOMPARE(disk, ULONG(0));
    std::string host;
    QCOMPARE(os2host::resolveDrivePath("E:\\", host), APIRET(ERROR_INVALID_DRIVE));
    QCOMPARE(DosQueryCurrentDisk(nullptr, &logical), ERROR_INVALID_PARAMETER);
}

// The current folder belongs to the process, so the results are first collected and the old folder
// is restored before any of them is compared; a failing QCOMPARE returns at once and would leave
// later tests in a folder that is about to go.
void TestDriveMap::currentDrive()
{
    const QString before = QDir::currentPath();
    ULONG disk = 0, logical = 0;
    QVERIFY(QDir::setCurrent(m_disk + "/Tools/Sub"));
    // G: (Tools) holds the current folder more closely than e: (its parent).
    const APIRET inside = DosQueryCurrentDisk(&disk, &logical);
    const ULONG insideDisk = disk;
    QVERIFY(QDir::setCurrent(m_disk));
    DosQueryCurrentDisk(&disk, &logical);
    const ULONG atRoot = disk;
    QVERIFY(QDir::setCurrent(m_tmp->path()));
    DosQueryCurrentDisk(&disk, &logical);
    const ULONG outside = disk;
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(inside, NO_ERROR);
    // Drive numbers count from 1 for A:, unlike the bits of the drive map, so G: is 7 and E: is 5.
    QCOMPARE(insideDisk, ULONG(7));
    QCOMPARE(atRoot, ULONG(5));
    QCOMPARE(outside, ULONG(5)); // the lowest drive present
}

QTEST_GUILESS_MAIN(TestDriveMap)
#include "tst_drivemap.moc"

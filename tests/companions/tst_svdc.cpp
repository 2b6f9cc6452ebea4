// svdc.exe: inserting and ejecting the medium of a drive it manages, refusing every drive it
// does not, creating drives, and the set-up of a fresh machine.
#include "support_companions.h"
#include "support_machine.h"

#include "platform/os2/os2host.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace comptest;

namespace {

const QString svdc = QStringLiteral("svdc.exe");

} // namespace

// Each slot builds its own World, so no test depends on another. Programs run through World::run
// and are judged by exit code, output and snapshots taken before and after. The svdc.exe codes
// relied on here are 0 for done or nothing to do, 1 for bad arguments, 2 for a letter that is not
// in the map, 3 for a drive it does not manage, 5 for a medium that still holds files, and 6 when
// no letter or folder can be used.
class TestSvdc : public QObject
{
    Q_OBJECT

private slots:
    // One drive goes through a chain of states, and each step starts from what the last one left:
    // full, ejected, ejected again, blank, blank again, then holding a file. Moving a step changes
    // what the later ones prove.
    void ejectAndInsert()
    {
        World w;
        QVERIFY(w.isValid());
        const QString medium = w.createDrive(QStringLiteral("E"));
        QVERIFY(!medium.isEmpty());
        QVERIFY(QDir(medium).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

        // Things outside that links on the medium lead to; none of them may go.
        const QString outside = w.path(QStringLiteral("outside"));
        QVERIFY(writeFile(outside + QStringLiteral("/keep.txt"), "mine"));
        QVERIFY(writeFile(medium + QStringLiteral("/SERVICE.EXE"), "x"));
        QVERIFY(writeFile(medium + QStringLiteral("/SUB/DEEP.TXT"), "deep"));
        QVERIFY(writeFile(medium + QStringLiteral("/RO/FILE.TXT"), "read-only folder"));
        // The write permission is taken away only after FILE.TXT is in place. Deleting a file
        // needs write permission on its folder, so for a user other than root a simple recursive
        // delete would stop here, yet the eject must still remove everything.
        QVERIFY(QFile::setPermissions(medium + QStringLiteral("/RO"),
                                      QFile::ReadOwner | QFile::ExeOwner));
        // One link leads to a folder and one to a file, because a delete that follows links could
        // go wrong in either way. The eject must remove the links themselves and leave their
        // targets.
        QVERIFY(QFile::link(outside, medium + QStringLiteral("/dirlink")));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"),
                            medium + QStringLiteral("/filelink")));
        const auto before = snapshot(outside);

        Result r = w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("E:")});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(QStringLiteral("ejected")), qPrintable(r.out));
        QCOMPARE(snapshot(outside), before);
        // The medium folder itself must go, not only its contents: a missing folder means an empty
        // drive, while an empty folder means a blank diskette. The two checks with
        // resolveDrivePath below depend on this difference.
        QVERIFY(!QFileInfo::exists(medium));
        // Only the marker is left in the drive's folder: no work folder stays behind.
        QCOMPARE(QDir(QFileInfo(medium).path())
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList {QStringLiteral(".pakmule-vfd")});
        // Pakmule sees a drive without a medium.
        os2host::setDriveMapDir(QFile::encodeName(w.mapDir()).toStdString());
        // The resolver is called inside the test process, so it had to be pointed at this World's
        // map first. It then looks at the same folders that svdc.exe changes.
        std::string host;
        QCOMPARE(os2host::resolveDrivePath("E:\\SERVICE.EXE", host), APIRET(ERROR_NOT_READY));

        // Ejecting an empty drive and inserting into a drive with an empty medium do nothing.
        r = w.run(svdc, {QStringLiteral("/EF"), QStringLiteral("e:")});
        // This call also swaps the case of both the switch and the letter compared with the first
        // eject, so "/EF e:" has to mean the same as "/ef E:".
        QCOMPARE(r.code, 0);
        r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("e:")});
        QCOMPARE(r.code, 0);
        QVERIFY(QDir(medium).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
        // The same path gave ERROR_NOT_READY while the drive was empty. Now a diskette is in it
        // and only the file is missing, so the error must change.
        QCOMPARE(os2host::resolveDrivePath("E:\\SERVICE.EXE", host), APIRET(ERROR_FILE_NOT_FOUND));
        // The host path is filled in although the file does not exist. The drive letter becomes
        // the lower-case map entry "e:", while the file name keeps its case.
        QCOMPARE(host, (w.mapDir() + QStringLiteral("/e:/SERVICE.EXE")).toStdString());
        // A drive written as a root path, with the trailing backslash, is accepted like the bare
        // letter.
        r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("E:\\")});
        QCOMPARE(r.code, 0);

        // Inserting over a medium that holds files would lose them: refused.
        QVERIFY(writeFile(medium + QStringLiteral("/FILE.TXT"), "data"));
        r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("E:")});
        // The code is 5 and not 3, since the drive is a managed one and only the files on its
        // medium stand in the way.
        QCOMPARE(r.code, 5);
        QVERIFY2(r.err.contains(QStringLiteral("eject it first")), qPrintable(r.err));
        QCOMPARE(filesBelow(medium).value(QStringLiteral("FILE.TXT")), QByteArray("data"));

        r = w.run(svdc, {QStringLiteral("/status"), QStringLiteral("E:")});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains(medium), qPrintable(r.out));
    }

    // /i inserts a blank formatted diskette: an empty folder and, beside it, an empty FAT12
    // 1.44 MB image that mtools reads; /ef leaves neither. Each image is a new file.
    void blankDiskette()
    {
        World w;
        const QString medium = w.createDrive(QStringLiteral("E"));
        QVERIFY(!medium.isEmpty());
        const QString image = QFileInfo(medium).path() + QStringLiteral("/medium.img");
        QVERIFY(QFileInfo(image).isFile()); // a new drive holds a blank diskette
        QVERIFY(writeFile(medium + QStringLiteral("/A.TXT"), "a"));
        QCOMPARE(w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("E:")}).code, 0);
        QVERIFY(!QFileInfo::exists(image));
        QVERIFY(!QFileInfo::exists(medium));
        QCOMPARE(w.run(svdc, {QStringLiteral("/ef"), QStringLiteral("E:")}).code, 0);

        // Gives 0 when there is no image. The first round starts after an eject, so its "before"
        // is 0 and any existing file differs from it; the second round compares with the image the
        // first one made.
        const auto inode = [&image] {
            struct stat st;
            return stat(QFile::encodeName(image).constData(), &st) == 0 ? st.st_ino : ino_t(0);
        };
        // The second round inserts over a blank diskette that is still in the drive. Its image
        // must be a different file, not the old one rewritten in place, so whoever holds the old
        // one open does not see it change.
        for (int round = 0; round < 2; ++round) {
            const ino_t before = inode();
            const Result r = w.run(svdc, {QStringLiteral("/i"), QStringLiteral("E:")});
            QVERIFY2(r.code == 0, qPrintable(r.err));
            QVERIFY(QDir(medium).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
            QVERIFY(inode() != before);
            const QByteArray disk = testsupport::readFile(image);
            // The size follows from the boot sector fields checked next: 2880 sectors of 512 bytes
            // are 1474560 bytes. The offsets are those of a FAT boot sector, and its words are
            // little-endian, so the closing bytes 55 AA read as 0xAA55.
            QCOMPARE(disk.size(), 1474560);
            QCOMPARE(word(disk, 11), 512);
            QCOMPARE(word(disk, 19), 2880);
            QCOMPARE(uchar(disk[21]), 0xF0);
            QCOMPARE(disk.mid(54, 8), QByteArray("FAT12   "));
            QCOMPARE(word(disk, 510), 0xAA55);
            bool ok = false;
            // An empty list alone could also come from an image that cannot be read. That is why
            // ok starts as false and is checked as well.
            QVERIFY(filesOnImage(image, w.root(), ok).isEmpty());
            QVERIFY(ok);
        }
        QCOMPARE(QDir(QFileInfo(medium).path())
                         .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList {QStringLiteral(".pakmule-vfd"), QStringLiteral("medium"),
                               QStringLiteral("medium.img")}));
    }

    // Every way a letter can lead somewhere that svdc.exe did not set up.
    void refusesUnmanaged_data()
    {
        // The value selects the branch in refusesUnmanaged that builds the layout. A new row needs
        // a branch of its own there, or E: stays out of the map and the expected code 3 does not
        // fit.
        QTest::addColumn<QString>("layout");
        QTest::newRow("plain folder") << "plain";
        QTest::newRow("link to a drive's folder, not its medium") << "home";
        QTest::newRow("marker names another medium") << "othermedium";
        QTest::newRow("marker is a link") << "markerlink";
        QTest::newRow("damaged marker") << "badmarker";
        QTest::newRow("medium is a link to a user's folder") << "mediumlink";
        QTest::newRow("map entry is a folder") << "entryfolder";
        QTest::newRow("link into a subfolder of a medium") << "deeper";
        // Giving a file to another user needs root, so the row exists only when the test runs as
        // root.
        if (geteuid() == 0)
            QTest::newRow("marker of another user") << "foreignmarker";
    }

    // Builds one layout, then expects the same refusal from every command and an unchanged tree.
    // Each layout is close to a real drive and differs from it in the one point its row names.
    void refusesUnmanaged()
    {
        QFETCH(QString, layout);
        World w;
        QVERIFY(w.isValid());
        const QString user = w.path(QStringLiteral("user"));
        QVERIFY(writeFile(user + QStringLiteral("/letter.txt"), "precious"));
        QVERIFY(writeFile(user + QStringLiteral("/photos/1.jpg"), "jpeg"));
        const QString home = w.path(QStringLiteral("home"));
        const QString marker = home + QStringLiteral("/.pakmule-vfd");
        // The text of a valid marker. Layouts whose fault lies elsewhere use it, so that a refusal
        // cannot be put down to the marker's contents.
        const QByteArray goodMarker = "format=pakmule-vfd 1\nmedium=medium\n";
        const QString userMedium = home + QStringLiteral("/medium");

        if (layout == "plain") {
            QVERIFY(w.link(QStringLiteral("E"), user));
        } else if (layout == "home") {
            // The marker is valid but lies inside the folder the letter leads to. For a managed
            // drive it lies beside that folder.
            QVERIFY(writeFile(marker, goodMarker));
            QVERIFY(writeFile(userMedium + QStringLiteral("/a.txt"), "a"));
            QVERIFY(w.link(QStringLiteral("E"), home));
        } else if (layout == "othermedium") {
            QVERIFY(writeFile(marker, "format=pakmule-vfd 1\nmedium=floppy\n"));
            QVERIFY(writeFile(userMedium + QStringLiteral("/a.txt"), "a"));
            QVERIFY(w.link(QStringLiteral("E"), userMedium));
        } else if (layout == "markerlink") {
            QVERIFY(writeFile(w.path(QStringLiteral("elsewhere/marker")), goodMarker));
            // QFile::link creates no parent folders, so home has to exist first. The link leads to
            // valid marker text, which leaves the link itself as the only reason to refuse.
            QVERIFY(QDir().mkpath(home));
            QVERIFY(QFile::link(w.path(QStringLiteral("elsewhere/marker")), marker));
            QVERIFY(writeFile(userMedium + QStringLiteral("/a.txt"), "a"));
            QVERIFY(w.link(QStringLiteral("E"), userMedium));
        } else if (layout == "badmarker") {
            // The first two lines are right. One unknown line must spoil the whole marker instead
            // of being skipped.
            QVERIFY(writeFile(marker, "format=pakmule-vfd 1\nmedium=medium\nwipe=everything\n"));
            QVERIFY(writeFile(userMedium + QStringLiteral("/a.txt"), "a"));
            QVERIFY(w.link(QStringLiteral("E"), userMedium));
        } else if (layout == "mediumlink") {
            QVERIFY(writeFile(marker, goodMarker));
            // Marker and map entry are both correct here, but the medium's name leads to the
            // user's own files. An eject that trusted the name would delete them.
            QVERIFY(QFile::link(user, userMedium));
            QVERIFY(w.link(QStringLiteral("E"), userMedium));
        } else if (layout == "entryfolder") {
            // The entry is a real folder in the map, not a link, though it contains everything a
            // drive's home would.
            const QString entry = w.mapDir() + QStringLiteral("/e:");
            QVERIFY(writeFile(entry + QStringLiteral("/.pakmule-vfd"), goodMarker));
            QVERIFY(writeFile(entry + QStringLiteral("/medium/a.txt"), "a"));
            QVERIFY(writeFile(entry + QStringLiteral("/a.txt"), "a"));
        } else if (layout == "deeper") {
            QVERIFY(writeFile(marker, goodMarker));
            // The inner folder is also called medium, so its name matches the marker. Only its
            // place is wrong: the marker is two levels up, not beside it.
            QVERIFY(writeFile(userMedium + QStringLiteral("/medium/a.txt"), "a"));
            QVERIFY(w.link(QStringLiteral("E"), userMedium + QStringLiteral("/medium")));
        } else if (layout == "foreignmarker") {
            QVERIFY(writeFile(marker, goodMarker));
            QCOMPARE(chown(QFile::encodeName(marker).constData(), 65534, 65534), 0);
            QVERIFY(writeFile(userMedium + QStringLiteral("/a.txt"), "a"));
            QVERIFY(w.link(QStringLiteral("E"), userMedium));
        }
        // Taken once the layout is complete, and compared only after all three commands, so a
        // change made by any of them shows.
        const auto before = snapshot(w.root());

        for (const QString &command : {QStringLiteral("/ef"), QStringLiteral("/i")}) {
            const Result r = w.run(svdc, {command, QStringLiteral("E:")});
            QCOMPARE(r.code, 3);
            QVERIFY2(r.err.contains(QStringLiteral("nothing was changed")), qPrintable(r.err));
        }
        // loaddskf.exe writes to drives too and has to refuse the same layouts. It reports this
        // with its own code 5, where svdc.exe gives 3.
        const Result r = w.run(QStringLiteral("loaddskf.exe"),
                               {sourcePath(QStringLiteral("samples/XR_S001.1DK")),
                                QStringLiteral("E:"), QStringLiteral("/y/q")});
        QCOMPARE(r.code, 5);
        QCOMPARE(snapshot(w.root()), before);
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("nothing") << QStringList {} << 1;
        QTest::newRow("no drive") << QStringList {QStringLiteral("/ef")} << 1;
        QTest::newRow("not a letter")
                << QStringList {QStringLiteral("/ef"), QStringLiteral("1:")} << 1;
        QTest::newRow("two letters")
                << QStringList {QStringLiteral("/i"), QStringLiteral("EF:")} << 1;
        QTest::newRow("unknown switch")
                << QStringList {QStringLiteral("/x"), QStringLiteral("E:")} << 1;
        // Q: is a well-formed drive, so the arguments pass and the lookup in the map fails, giving
        // 2 instead of 1.
        QTest::newRow("drive not in the map")
                << QStringList {QStringLiteral("/ef"), QStringLiteral("Q:")} << 2;
        QTest::newRow("attach to no machine")
                << QStringList {QStringLiteral("/attach"), QStringLiteral("E:"),
                                QStringLiteral("vmware:box")}
                << 1;
        // Nothing stands between "qemu:" and "#", so the socket path is empty although a device is
        // named.
        QTest::newRow("attach to an empty socket path")
                << QStringList {QStringLiteral("/attach"), QStringLiteral("E:"),
                                QStringLiteral("qemu:#fd0")}
                << 1;
        QTest::newRow("attach without a machine")
                << QStringList {QStringLiteral("/attach"), QStringLiteral("E:")} << 1;
    }

    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        World w;
        // E: is a working drive in every row, so a failure comes from the arguments and not from a
        // missing drive. It also gives a wrongly accepted command something to change, which the
        // snapshot would show.
        QVERIFY(!w.createDrive(QStringLiteral("E")).isEmpty());
        const auto before = snapshot(w.root());
        const Result r = w.run(svdc, args);
        QCOMPARE(r.code, code);
        QVERIFY(!r.err.isEmpty());
        QCOMPARE(snapshot(w.root()), before);
    }

    void create()
    {
        World w;
        const QString user = w.path(QStringLiteral("user"));
        QVERIFY(writeFile(user + QStringLiteral("/letter.txt"), "precious"));
        QVERIFY(w.link(QStringLiteral("F"), user));
        const auto before = snapshot(w.root());

        // A letter in use, and a folder that holds files, are left alone.
        Result r = w.run(
                svdc,
                {QStringLiteral("/create"), QStringLiteral("F:"), w.path(QStringLiteral("new"))});
        // F: is taken, so the folder "new" must not be created either; the snapshot below covers
        // that.
        QCOMPARE(r.code, 6);
        r = w.run(svdc, {QStringLiteral("/create"), QStringLiteral("G:"), user});
        QCOMPARE(r.code, 6);
        QCOMPARE(snapshot(w.root()), before);

        // A new drive, again idempotent.
        const QString home = w.path(QStringLiteral("new/vfd"));
        r = w.run(svdc, {QStringLiteral("/create"), QStringLiteral("G:"), home});
        // Neither "new" nor "new/vfd" existed, so both levels are made on the way.
        QCOMPARE(r.code, 0);
        QCOMPARE(QFileInfo(w.mapDir() + QStringLiteral("/g:")).symLinkTarget(),
                 home + QStringLiteral("/medium"));
        // The same letter with the same folder describes the drive that already exists, so this
        // succeeds. With H: the same folder is refused.
        r = w.run(svdc, {QStringLiteral("/create"), QStringLiteral("g:"), home});
        QCOMPARE(r.code, 0);
        // The same folder cannot become a second drive.
        r = w.run(svdc, {QStringLiteral("/create"), QStringLiteral("H:"), home});
        QCOMPARE(r.code, 6);
        QVERIFY(!QFileInfo::exists(w.mapDir() + QStringLiteral("/h:")));
    }

    // Which letter a fresh set-up picks: one that Pakmule then offers by itself, never one in
    // use.
    void setup_data()
    {
        // "-" means that the map folder itself is missing, while an empty string means that it
        // exists without entries.
        QTest::addColumn<QString>("map"); // letters: upper case a folder, lower case dangling
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("offered");
        QTest::newRow("no map folder") << "-"
                                       << "A" << true;
        QTest::newRow("empty map") << ""
                                   << "A" << true;
        QTest::newRow("A and B") << "AB"
                                 << "C" << true;
        QTest::newRow("only C") << "C"
                                << "A" << true;
        // A dangling entry still counts as in use, since it may be a drive whose medium is
        // ejected. The choice therefore moves on to B.
        QTest::newRow("A dangling") << "a"
                                    << "B" << true;
        QTest::newRow("A and C") << "AC"
                                 << "B" << false;
    }

    void setup()
    {
        QFETCH(QString, map);
        QFETCH(QString, chosen);
        QFETCH(bool, offered);
        World w;
        // "-" is cleared after the folder is removed, so the loop below does not take it for a
        // letter.
        if (map == "-") {
            QVERIFY(QDir(w.mapDir()).removeRecursively());
            map.clear();
        }
        for (QChar c : map) {
            const QString target = c.isUpper() ? w.path(QStringLiteral("user/") + c)
                                               : w.path(QStringLiteral("gone"));
            if (c.isUpper())
                QVERIFY(writeFile(target + QStringLiteral("/file.txt"), "mine"));
            QVERIFY(w.link(QString(c), target));
        }
        const auto before = snapshot(w.mapDir());

        Result r = w.run(svdc, {QStringLiteral("/setup")});
        QCOMPARE(r.code, 0);
        // For the row "AB" the choice is C: the entry is "c:" in the map, and it leads to
        // pakmule/floppy-c/medium in the data folder.
        const QString entry = w.mapDir() + u'/' + chosen.toLower() + u':';
        QCOMPARE(QFileInfo(entry).symLinkTarget(),
                 w.dataDir() + QStringLiteral("/pakmule/floppy-") + chosen.toLower()
                         + QStringLiteral("/medium"));
        // isDir follows the link, so this shows that the medium was really created and the entry
        // does not dangle.
        QVERIFY(QFileInfo(entry).isDir());
        // The hint with "Type " must appear exactly when Pakmule does not offer the letter by
        // itself, as for B between A and C.
        QCOMPARE(r.out.contains(QStringLiteral("Type ")), !offered);
        auto after = snapshot(w.mapDir());
        // With the new entry taken out, the map must equal the earlier one: set-up adds a single
        // entry and touches no other.
        after.remove(chosen.toLower() + u':');
        QCOMPARE(after, before);

        // A second run finds the drive and changes nothing.
        const auto done = snapshot(w.root());
        // Without recognising its own drive, a second run would take the next free letter, such as
        // B after A.
        r = w.run(svdc, {QStringLiteral("/setup")});
        QCOMPARE(r.code, 0);
        QCOMPARE(snapshot(w.root()), done);
    }

    void setupWithoutFreeLetter()
    {
        World w;
        // All 26 letters dangle, so none leads anywhere, yet none is free. Set-up must give up
        // with 6 and leave no half-made drive behind.
        for (char c = 'a'; c <= 'z'; ++c)
            QVERIFY(w.link(QString(QChar(c)), w.path(QStringLiteral("gone"))));
        const auto before = snapshot(w.root());
        const Result r = w.run(svdc, {QStringLiteral("/setup")});
        QCOMPARE(r.code, 6);
        QCOMPARE(snapshot(w.root()), before);
    }
};

// Makes a main function with a QCoreApplication, so no display is needed. The moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSvdc)
#include "tst_svdc.moc"

// Sets as users meet them, through the real program with real clicks: a FixPack folder with a
// text file and a dot-file that sort before the images, a double click on Extract, and folders
// whose paths pass 255 characters, typed into the real open dialog.
#include "support_e2e.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace e2e;

namespace {

const QString disks
        = QString::fromUtf8(PAKMULE_SOURCE_DIR) + QStringLiteral("/tools/samplegen/disks/");

// How often the session log says the loader was started, and its lines of skipped images.
int loaderStarts(const QByteArray &log)
{
    return int(log.count("loaddskf.exe\" \""));
}

// Pixels of a hint balloon's yellow (clInfo), which nothing else on the desktop shows.
int balloonPixels(const QImage &screen)
{
    int n = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb c = screen.pixel(x, y);
            n += qRed(c) > 240 && qGreen(c) > 240 && qBlue(c) < 40;
        }
    }
    return n;
}

QStringList skippedLines(const QByteArray &log)
{
    QStringList lines;
    for (const QByteArray &line : log.split('\n')) {
        if (line.contains(":-] Skipped: "))
            lines.append(QString::fromUtf8(line));
    }
    return lines;
}

} // namespace

class TestSets : public DesktopTest
{
    Q_OBJECT

public:
    TestSets() : DesktopTest("sets") { }

private slots:
    void textFilesBeforeTheImages()
    {
        // README.TXT and a dot-file sort before XR_S001.*: each Extract takes the next entry,
        // the two that are no image are skipped, the images are loaded in order, and the
        // list ends empty. The session log names what was skipped.
        Desktop &d = *m_desk;
        const QString fixpack = d.copySamples();
        QVERIFY(driventest_write(fixpack + QStringLiteral("/README.TXT"),
                                 "Apply the diskettes in order.\r\n"));
        QVERIFY(driventest_write(fixpack + QStringLiteral("/.directory"), "[Desktop Entry]\n"));
        d.writeSettings(false, QStringLiteral("A:"), fixpack + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));

        const QString found
                = findSet(d, fixpack + QStringLiteral("/XR_S001.1DK"), QStringLiteral("05"));
        QVERIFY2(found.isEmpty(), qPrintable(found));

        const QString log = logPath(d);
        const QString service = d.dataDir() + QStringLiteral("/pakmule/sample-service.log");
        // The entries in the list's order; 0 for one that is no image.
        const int disk[] = {0, 0, 1, 2, 3};
        for (int i = 0; i < 5; ++i) {
            QString shown;
            QVERIFY2(extractOne(d, 4 - i, shown),
                     qPrintable(QStringLiteral("after Extract %1 the counter shows %2")
                                        .arg(i + 1)
                                        .arg(shown)));
            QCOMPARE(loaderStarts(testsupport::readAll(log)), i + 1);
            if (i == 0) {
                // The status line is too short for what it says: resting the pointer on it
                // shows the whole text in a balloon, though hints are off.
                // The pictures of two buttons hold some of the balloon's yellow.
                const int before = balloonPixels(d.grabScreen());
                d.moveTo(d.at(QPoint(150, 11)));
                QVERIFY2(
                        Desktop::waitFor(
                                [&] { return balloonPixels(d.grabScreen()) > before + 500; }, 5000),
                        "no hint on the status line");
                d.moveTo(QPoint(1000, 20));
                QVERIFY2(Desktop::waitFor([&] { return balloonPixels(d.grabScreen()) == before; },
                                          5000),
                         "the hint did not go");
            }
            if (disk[i] == 0) {
                // The drive was emptied before the loader refused the file.
                QCOMPARE(filesBelow(d.driveDir()), (QMap<QString, QByteArray>()));
                QCOMPARE(skippedLines(testsupport::readAll(log)).size(), i + 1);
            } else {
                QCOMPARE(filesBelow(d.driveDir()), filesBelow(disks + QString::number(disk[i])));
            }
        }
        QVERIFY2(Desktop::waitFor([&] { return !listFilled(d.grabWindow()); }),
                 "the list did not reset");
        QVERIFY2(Desktop::waitFor([&] { return lineCount(service) == 1; }),
                 "the sample service did not run once");

        // After the set, the skipped ones can be found: a line each, after the loader's block.
        const QStringList skipped = skippedLines(testsupport::readAll(log));
        QCOMPARE(skipped.size(), 2);
        QVERIFY2(skipped[0].endsWith(QStringLiteral("): ") + fixpack
                                     + QStringLiteral("/.directory")),
                 qPrintable(skipped[0]));
        QVERIFY2(skipped[1].endsWith(QStringLiteral("): ") + fixpack
                                     + QStringLiteral("/README.TXT")),
                 qPrintable(skipped[1]));
        for (const QString &line : skipped)
            QVERIFY2(line.contains(QStringLiteral("(loaddskf.exe exit code ")), qPrintable(line));

        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
    }

    void doubleClickOnExtract()
    {
        // The sample's programs end within milliseconds, so the first click's run is over when
        // the second click of a double click comes: that click starts no run. Clicks further
        // apart than the double-click interval each start one.
        Desktop &d = *m_desk;
        const QString fixpack = d.copySamples();
        d.writeSettings(false, QStringLiteral("A:"), fixpack + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));
        const QString found2
                = findSet(d, fixpack + QStringLiteral("/XR_S001.1DK"), QStringLiteral("03"));
        QVERIFY2(found2.isEmpty(), qPrintable(found2));
        const QString log = logPath(d);

        for (const int hold : {40, 5}) {
            d.clickApart(d.at(layout::extract), hold);
            QTest::qWait(60);
            d.click(d.at(layout::extract), hold);
            QVERIFY2(settled(d), "the window does not follow the pointer");
            // Time for a second run, were one started.
            QTest::qWait(1000);
            QVERIFY2(settled(d), "the window does not follow the pointer");
            const QString left = hold == 40 ? QStringLiteral("02") : QStringLiteral("01");
            QCOMPARE(counterDigits(d.grabWindow()), left);
            QCOMPARE(loaderStarts(testsupport::readAll(log)), hold == 40 ? 1 : 2);
        }
        QCOMPARE(filesBelow(d.driveDir()), filesBelow(disks + QStringLiteral("2")));

        // Two clicks further apart: two runs, each with its diskette. The list is then
        // empty: a third click would find Extract disabled.
        d.click(d.at(layout::reset));
        QVERIFY2(Desktop::waitFor(
                         [&] { return counterDigits(d.grabWindow()) == QLatin1String("00"); }),
                 "Reset did not empty the list");
        const QString found3
                = findSet(d, fixpack + QStringLiteral("/XR_S001.1DK"), QStringLiteral("03"));
        QVERIFY2(found3.isEmpty(), qPrintable(found3));
        d.clickApart(d.at(layout::extract));
        d.clickApart(d.at(layout::extract));
        QVERIFY2(Desktop::waitFor(
                         [&] { return counterDigits(d.grabWindow()) == QLatin1String("01"); }),
                 qPrintable(QStringLiteral("two clicks apart: the counter shows ")
                            + counterDigits(d.grabWindow())));
        QVERIFY2(settled(d), "the window does not follow the pointer");
        QCOMPARE(loaderStarts(testsupport::readAll(log)), 4);
        QCOMPARE(filesBelow(d.driveDir()), filesBelow(disks + QStringLiteral("2")));

        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
    }

    void longPaths_data()
    {
        QTest::addColumn<QString>("letter"); // what the folder's names are made of
        QTest::addColumn<int>("length"); // of the folder's path, without its closing "/"
        QTest::addColumn<bool>("listed");
        // The longest entry, the folder and "/XR_S001.1DK", is 246 characters.
        QTest::newRow("ASCII, entries of 246 characters") << "L" << 234 << true;
        QTest::newRow("not ASCII, entries of 246 characters") << "\u00dc" << 234 << true;
        // A folder of 247 characters: its entries would be cut at 255.
        QTest::newRow("ASCII, a folder of 247 characters") << "L" << 247 << false;
        QTest::newRow("not ASCII, a folder of 247 characters") << "\u00e9" << 247 << false;
        QTest::newRow("not ASCII, entries of 247 characters") << "\u20ac" << 235 << false;
    }

    void longPaths()
    {
        // No entry, command or stored LastPath holds a cut path: a folder whose paths would
        // pass the limits is not listed and not kept; one within them is listed and loaded
        // whole.
        QFETCH(QString, letter);
        QFETCH(int, length);
        QFETCH(bool, listed);
        Desktop &d = *m_desk;
        QString dir = d.scratchPath(QStringLiteral("deep"));
        QVERIFY(dir.size() < length - 10);
        while (dir.size() < length) {
            // A name of one character at least each time: a last one of none would leave a
            // "//" in the path, one character longer than the path the dialog gives.
            const int left = int(length - dir.size());
            int part = std::min(50, left - 1);
            if (left - (part + 1) == 1)
                --part;
            dir += u'/' + QString(part, letter.at(0));
        }
        QCOMPARE(dir.size(), length);
        QVERIFY(QDir().mkpath(dir));
        const QString samples = QString::fromUtf8(PAKMULE_SOURCE_DIR) + QStringLiteral("/samples/");
        for (const char *name : {"XR_S001.1DK", "XR_S001.2DK", "XR_S001.3DK"})
            QVERIFY(QFile::copy(samples + QLatin1String(name), dir + u'/' + QLatin1String(name)));
        const QString image = dir + QStringLiteral("/XR_S001.1DK");
        d.writeSettings(false, QStringLiteral("A:"), d.runDir() + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));

        d.click(d.at(layout::find));
        QVERIFY2(chooseInDialog(d, image), "the open dialog did not take the file");
        QVERIFY2(settled(d), "the window does not follow the pointer");
        if (!listed) {
            // Nothing listed, and Find works again at once.
            QCOMPARE(counterDigits(d.grabWindow()), QStringLiteral("00"));
            QVERIFY(!listFilled(d.grabWindow()));
            d.click(d.at(layout::find));
            QVERIFY2(dialogReady(d), "Find did not open the dialog again");
            d.key(QStringLiteral("Escape"));
            QVERIFY2(Desktop::waitFor([&] { return !d.mappedWindow(dialogTitle); }),
                     "Escape did not close the dialog");
        } else {
            QVERIFY2(Desktop::waitFor(
                             [&] { return counterDigits(d.grabWindow()) == QLatin1String("03"); }),
                     qPrintable(QStringLiteral("after Find the counter shows ")
                                + counterDigits(d.grabWindow())));
            d.clickApart(d.at(layout::extract));
            QVERIFY2(Desktop::waitFor([&] {
                         const QImage shown = d.grabWindow();
                         return counterDigits(shown) == QLatin1String("02") && !lampLit(shown);
                     }),
                     qPrintable(QStringLiteral("after Extract the counter shows ")
                                + counterDigits(d.grabWindow())));
            // The loader got the whole path: the drive holds the first diskette.
            QCOMPARE(filesBelow(d.driveDir()), filesBelow(disks + QStringLiteral("1")));
        }

        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
        QCOMPARE(readSettings(d.settingsFile()).value(QStringLiteral("LastPath")),
                 listed ? dir + u'/' : d.runDir() + u'/');
    }

private:
    static QString logPath(Desktop &d)
    {
        return d.scratchPath(QStringLiteral("home/.local/state/pakmule/sessions.log"));
    }

    static bool driventest_write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
};

QTEST_GUILESS_MAIN(TestSets)
#include "tst_e2e_sets.moc"

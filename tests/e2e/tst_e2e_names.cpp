// File names in bytes that are no UTF-8, as a folder unpacked from an old system holds them,
// through the real program, the real open dialog and the real companions, by real clicks and
// keys: each image is loaded from the file the user sees, the folder is kept byte for byte, and
// a name that the loader's command line cannot carry is said so at once and not offered.
#include "support_e2e.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

const QString disks
        = QString::fromUtf8(PAKMULE_SOURCE_DIR) + QStringLiteral("/tools/samplegen/disks/");
const QByteArray samples = QFile::encodeName(QString::fromUtf8(PAKMULE_SOURCE_DIR)) + "/samples/";

bool copyBytes(const QByteArray &from, const QByteArray &to)
{
    const QByteArray bytes = testsupport::readFile(QFile::decodeName(from));
    return testsupport::writeFileNamed(to, bytes);
}

QString logPath(Desktop &d)
{
    return d.scratchPath(QStringLiteral("home/.local/state/pakmule/sessions.log"));
}

// The Pakmule.ini that the program starts with: LastPath as bytes.
bool writeSettings(Desktop &d, const QByteArray &lastPath)
{
    return testsupport::writeFile(d.settingsFile(),
                                  "[Settings]\r\n\r\nShowHint=False\r\nVDrive=A:\r\nLastPath="
                                          + lastPath + "\r\nPos_BOTTOM=24\r\nPos_LEFT=24\r\n\r\n");
}

} // namespace

class TestNames : public DesktopTest
{
    Q_OBJECT

public:
    TestNames() : DesktopTest("names") { }

private slots:
    void latin1Names_data()
    {
        QTest::addColumn<QByteArray>("folder"); // below the scratch folder
        // The second diskette's name holds é in Latin-1; the list sorts it last.
        QTest::newRow("the second image's name") << QByteArray("fixpack");
        QTest::newRow("the folder's name too") << QByteArray("Fixpack \xE9t\xE9");
    }
    void latin1Names()
    {
        QFETCH(QByteArray, folder);
        Desktop &d = *m_desk;
        const QString base = d.scratchPath(QStringLiteral("sets"));
        QVERIFY(QDir().mkpath(base));
        const QByteArray dir = QFile::encodeName(base) + '/' + folder;
        QCOMPARE(::mkdir(dir.constData(), 0755), 0);
        const QByteArray second = "XR_S001\xE9.2DK";
        QVERIFY(copyBytes(samples + "XR_S001.1DK", dir + "/XR_S001.1DK"));
        QVERIFY(copyBytes(samples + "XR_S001.2DK", dir + '/' + second));
        QVERIFY(copyBytes(samples + "XR_S001.3DK", dir + "/XR_S001.3DK"));
        // The dialog opens in the folder of the last search, named by its bytes.
        QVERIFY(writeSettings(d, dir + '/'));
        QVERIFY2(d.startProgram(), qPrintable(d.error()));

        // A name typed is taken in the folder shown.
        d.click(d.at(layout::find));
        QVERIFY2(chooseInDialog(d, QStringLiteral("XR_S001.1DK")),
                 "the open dialog did not take the file");
        QVERIFY2(Desktop::waitFor(
                         [&] { return counterDigits(d.grabWindow()) == QLatin1String("03"); }),
                 qPrintable(QStringLiteral("after Find the counter shows ")
                            + counterDigits(d.grabWindow())));

        // Each Extract loads the diskette of the entry's file: 1, 3, then the one named in
        // Latin-1.
        const int order[] = {1, 3, 2};
        for (int i = 0; i < 3; ++i) {
            QString shown;
            QVERIFY2(extractOne(d, 2 - i, shown),
                     qPrintable(QStringLiteral("after Extract %1 the counter shows %2")
                                        .arg(i + 1)
                                        .arg(shown)));
            QCOMPARE(filesBelow(d.driveDir()), filesBelow(disks + QString::number(order[i])));
        }
        // The log shows the name's byte as it is, and nothing was skipped.
        const QByteArray log = testsupport::readAll(logPath(d));
        QVERIFY2(log.contains("/XR_S001\\xe9.2DK\" \"A:\" \"/y/q\""), log.constData());
        QVERIFY2(!log.contains("Skipped") && !log.contains("Not listed"), log.constData());

        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
        const QByteArray ini = testsupport::readFile(d.settingsFile());
        QVERIFY2(ini.contains("\r\nLastPath=" + dir + "/\r\n"), ini.constData());
        // Names that the scratch folder's own removal cannot name.
        for (const QByteArray &name :
             {QByteArray("XR_S001.1DK"), second, QByteArray("XR_S001.3DK")})
            QCOMPARE(::unlink((dir + '/' + name).constData()), 0);
        QCOMPARE(::rmdir(dir.constData()), 0);
    }

    void nameTheCommandLineCannotCarry()
    {
        // A double quote would group what follows it: the loader would get another name. The
        // file is not listed, the session log says why, and the others load.
        Desktop &d = *m_desk;
        const QString dir = d.copySamples();
        QVERIFY(QFile::rename(dir + QStringLiteral("/XR_S001.2DK"),
                              dir + QStringLiteral("/XR_S001\".2DK")));
        d.writeSettings(false, QStringLiteral("A:"), dir + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));

        const QString found
                = findSet(d, dir + QStringLiteral("/XR_S001.1DK"), QStringLiteral("02"));
        QVERIFY2(found.isEmpty(), qPrintable(found));
        const QByteArray said = "Not listed: the loader's command line cannot carry its name (a "
                                "double quote): "
                + QFile::encodeName(dir) + "/XR_S001\".2DK";
        QVERIFY2(testsupport::readAll(logPath(d)).contains(":-] " + said),
                 testsupport::readAll(logPath(d)).constData());
        for (int i = 0; i < 2; ++i) {
            QString shown;
            QVERIFY2(extractOne(d, 1 - i, shown),
                     qPrintable(QStringLiteral("after Extract %1 the counter shows %2")
                                        .arg(i + 1)
                                        .arg(shown)));
            QCOMPARE(filesBelow(d.driveDir()), filesBelow(disks + QString::number(i == 0 ? 1 : 3)));
        }
        QVERIFY2(!testsupport::readAll(logPath(d)).contains("XR_S001.2DK"),
                 "the loader was given another name");

        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
    }
};

QTEST_GUILESS_MAIN(TestNames)
#include "tst_e2e_names.moc"

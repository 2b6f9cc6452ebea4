// The settings file as the user meets it: the real program started in a folder, what its
// window shows, what it leaves in Pakmule.ini at the end, and how it reports a settings file
// or a drive map that is broken.
#include "support_driven.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace driventest;
using namespace Qt::StringLiterals;
using testsupport::readAll;

namespace {

const QString IniName = u"Pakmule.ini"_s;
const QString OpenErrorBox = u"Critical Error|Cannot open ini-file.\n\nTerminate program ?"_s;

// Saved files end every line with CR LF.
QByteArray crlf(std::initializer_list<QByteArray> lines)
{
    QByteArray r;
    for (const QByteArray &l : lines)
        r += l + "\r\n";
    return r;
}

QByteArray ownKeys(const QByteArray &drive)
{
    return crlf({"ShowHint=True", "VDrive=" + drive, "LastPath=", "Pos_BOTTOM=0", "Pos_LEFT=0"});
}

// Over 10 MB of entries of a section of their own, as read and as saved again.
QByteArray bigLines(const char *lineEnd)
{
    QByteArray r;
    r.reserve(12 * 1024 * 1024);
    for (int i = 0; i < 460000; ++i)
        r += "Key" + QByteArray::number(i) + "=value " + QByteArray::number(i * 7) + lineEnd;
    return r;
}

bool isFifo(const QString &path)
{
    struct stat st
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void firstRun_data();
    void firstRun();
    void values_data();
    void values();
    void otherEncoding_data();
    void otherEncoding();
    void nameResolvedAtLoadAndAtSave();
    void linkedFile();
    void defaultDrive_data();
    void defaultDrive();
    void extractWithBrokenDriveMap_data();
    void extractWithBrokenDriveMap();
    void cannotOpen_data();
    void cannotOpen();
    void readOnly_data();
    void readOnly();
    void saveFails_data();
    void saveFails();
    void copiesEndTogether_data();
    void copiesEndTogether();
    void signalDuringStartQuestion_data();
    void signalDuringStartQuestion();

private:
    QString path(const QString &name) const { return m_tmp->filePath(name); }
    QString work() const { return path(u"work"_s); }
    QString ini() const { return work() + u'/' + IniName; }
    std::unique_ptr<DrivenProgram> program(const QString &dir = {});
    void makeMap(const QStringList &entries);

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_mapDir;
};

void TestSettings::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    for (const char *d : {"work", "map", "data", "state"})
        QVERIFY(QDir(m_tmp->path()).mkdir(QString::fromLatin1(d)));
    m_mapDir = path(u"map"_s);
    // The usual machine: A: to C:, so the program offers C:.
    makeMap({u"a:"_s, u"b:"_s, u"c:"_s});
}

void TestSettings::cleanup()
{
    m_tmp.reset();
}

// Entries of the drive map: "x:" a folder, "x:>target" a link, "x:=" a plain file.
void TestSettings::makeMap(const QStringList &entries)
{
    QDir map(m_mapDir);
    for (const QString &e : map.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        QVERIFY(map.remove(e) || map.rmdir(e));
    for (const QString &e : entries) {
        const QString name = e.left(2);
        if (e.size() == 2)
            QVERIFY(map.mkdir(name));
        else if (e.at(2) == u'>')
            QVERIFY(QFile::link(e.mid(3), map.filePath(name)));
        else
            QVERIFY(writeFile(map.filePath(name), "not a folder"));
    }
}

std::unique_ptr<DrivenProgram> TestSettings::program(const QString &dir)
{
    auto p = std::make_unique<DrivenProgram>(dir.isEmpty() ? work() : dir);
    p->env.insert(u"PAKMULE_DOSDEVICES"_s, m_mapDir);
    p->env.insert(u"XDG_DATA_HOME"_s, path(u"data"_s));
    p->env.insert(u"XDG_STATE_HOME"_s, path(u"state"_s));
    return p;
}

void TestSettings::firstRun_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("hintsOff");
    QTest::addColumn<QByteArray>("showHint");
    QTest::newRow("Exit") << u"click BTN_Exit"_s << false << "True"_ba;
    QTest::newRow("closed from the frame") << u"close"_s << false << "True"_ba;
    QTest::newRow("Exit with hints switched off") << u"click BTN_Exit"_s << true << "False"_ba;
    QTest::newRow("closed from the frame, hints off") << u"close"_s << true << "False"_ba;
}

// No settings file: the defaults show, loading leaves no file, and the end writes the five
// settings as the user left them, in the eight lines of a new file.
void TestSettings::firstRun()
{
    QFETCH(QString, end);
    QFETCH(bool, hintsOff);
    QFETCH(QByteArray, showHint);
    QVERIFY(QDir(m_tmp->path()).mkdir(u"FIXES"_s));
    QVERIFY(writeFile(path(u"FIXES/XR_1.1DK"_s), "image"));

    auto p = program();
    QVERIFY(p->start());
    QVERIFY(p->readyLine());
    const QJsonObject first = p->ready();
    QCOMPARE(first.value(u"window"_s).toBool(), true);
    QCOMPARE(first.value(u"showHint"_s).toBool(), true);
    QCOMPARE(first.value(u"hints"_s).toBool(), false); // the switch is up
    QCOMPARE(first.value(u"left"_s).toInt(-1), 0);
    QCOMPARE(first.value(u"bottom"_s).toInt(-1), 0);
    QCOMPARE(first.value(u"drive"_s).toString(), u"C:"_s);
    QCOMPARE(first.value(u"lastPath"_s).toString(), QString());
    QVERIFY(!p->state().isEmpty()); // the window is up and running
    QCOMPARE(entries(work()), QStringList());

    QVERIFY(p->send(u"find "_s + path(u"FIXES/XR_1.1DK"_s)));
    QVERIFY(p->send(u"drive E:"_s));
    QVERIFY(p->send(u"move 359 36"_s));
    if (hintsOff)
        QVERIFY(p->send(u"switch on"_s));
    const QJsonObject shown = p->state();
    QCOMPARE(shown.value(u"left"_s).toInt(-1), 359);
    QCOMPARE(shown.value(u"bottom"_s).toInt(-1), 36);
    QCOMPARE(shown.value(u"showHint"_s).toBool(), !hintsOff);
    QVERIFY(p->send(end));
    QVERIFY(p->finish());
    QVERIFY(!p->crashed());
    QCOMPARE(p->exitCode(), 0);
    QVERIFY(p->exitLine());
    QCOMPARE(p->boxes(), QStringList());

    const QByteArray lastPath = QFile::encodeName(path(u"FIXES/"_s));
    QCOMPARE(readFile(ini()),
             crlf({"[Settings]", "", "ShowHint=" + showHint, "VDrive=E:", "LastPath=" + lastPath,
                   "Pos_BOTTOM=36", "Pos_LEFT=359", ""}));
    QCOMPARE(entries(work()), QStringList {IniName});

    // The next start shows what was saved.
    auto again = program();
    QVERIFY(again->start());
    const QJsonObject next = again->ready();
    QCOMPARE(next.value(u"showHint"_s).toBool(), !hintsOff);
    QCOMPARE(next.value(u"hints"_s).toBool(), hintsOff);
    QCOMPARE(next.value(u"drive"_s).toString(), u"E:"_s);
    QCOMPARE(next.value(u"lastPath"_s).toString(), path(u"FIXES/"_s));
    QCOMPARE(next.value(u"left"_s).toInt(-1), 359);
    QCOMPARE(next.value(u"bottom"_s).toInt(-1), 36);
    QVERIFY(again->send(u"click BTN_Exit"_s));
    QVERIFY(again->finish());
}

void TestSettings::values_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("showHint");
    QTest::addColumn<QString>("drive");
    QTest::addColumn<QString>("lastPath");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("bottom");
    QTest::addColumn<QByteArray>("saved");

    const QByteArray five
            = crlf({"[Settings]", "", "ShowHint=False", "VDrive=Q:", "LastPath=D:\\FIXES\\",
                    "Pos_BOTTOM=36", "Pos_LEFT=359", ""});
    QTest::newRow("the five settings")
            << five << false << u"Q:"_s << u"D:\\FIXES\\"_s << 359 << 36 << five;
    QTest::newRow("missing keys get defaults")
            << "[Settings]\r\nVDrive=K:\r\nPos_LEFT=-20\r\n"_ba << true << u"K:"_s << QString()
            << -20 << 0
            << crlf({"[Settings]", "", "VDrive=K:", "Pos_LEFT=-20", "ShowHint=True",
                     "LastPath=", "Pos_BOTTOM=0", ""});
    QTest::newRow("unreadable values give defaults")
            << "[Settings]\r\nShowHint=yes\r\nPos_BOTTOM=12ab\r\nPos_LEFT=\r\n"_ba << true
            << u"C:"_s << QString() << 0 << 0
            << crlf({"[Settings]", "", "ShowHint=True", "Pos_BOTTOM=0", "Pos_LEFT=0",
                     "VDrive=C:", "LastPath=", ""});
    QTest::newRow("other sections and unknown keys kept")
            << "[Before]\r\nA = 1\r\n[Settings]\r\nTheme=dark\r\nShowHint=False\r\n[After]\r\nB=2"_ba
            << false << u"C:"_s << QString() << 0 << 0
            << crlf({"[Before]", "", "A=1", "", "[Settings]", "", "Theme=dark", "ShowHint=False",
                     "VDrive=C:", "LastPath=", "Pos_BOTTOM=0", "Pos_LEFT=0", "", "[After]", "",
                     "B=2", ""});
    QTest::newRow("empty file") << QByteArray() << true << u"C:"_s << QString() << 0 << 0
                                << "[Settings]\r\n\r\n" + ownKeys("C:") + "\r\n";

    // Bad files: start-up reads what can be read, and the end writes it back in order.
    QTest::newRow("NUL bytes") << "[Settings]\r\nVDrive=R:\r\nJunk=\0\0x\0\r\n\0\0\0\r\nPos_LEFT=\0"
                                  "5\r\n"_ba
                               << true << u"R:"_s << QString() << 0 << 0
                               << crlf({"[Settings]", "", "VDrive=R:", "Junk=\0\0x\0"_ba,
                                        "\0\0\0="_ba, "Pos_LEFT=0", "ShowHint=True",
                                        "LastPath=", "Pos_BOTTOM=0", ""});
    QTest::newRow("only NUL bytes")
            << QByteArray(4096, '\0') << true << u"C:"_s << QString() << 0 << 0
            << QByteArray(255, '\0') + "=\r\n\r\n[Settings]\r\n\r\n" + ownKeys("C:") + "\r\n";
    QTest::newRow("lines of 100,000 characters")
            << "[Settings]\r\nLastPath=" + QByteArray(100000, 'p') + "\r\n"
                    + QByteArray(100000, 'z') + "\r\nVDrive=S:\r\n"
            << true << u"S:"_s << QString(246, u'p') << 0 << 0
            << crlf({"[Settings]", "", "LastPath=" + QByteArray(246, 'p'),
                     QByteArray(255, 'z') + '=', "VDrive=S:", "ShowHint=True", "Pos_BOTTOM=0",
                     "Pos_LEFT=0", ""});
    QTest::newRow("no line end at all")
            << "ShowHint=False"_ba << true << u"C:"_s << QString() << 0 << 0
            << "ShowHint=False\r\n\r\n[Settings]\r\n\r\n" + ownKeys("C:") + "\r\n";
    QTest::newRow("last line without line end")
            << "[Settings]\r\nPos_BOTTOM=77"_ba << true << u"C:"_s << QString() << 0 << 77
            << crlf({"[Settings]", "", "Pos_BOTTOM=77", "ShowHint=True",
                     "VDrive=C:", "LastPath=", "Pos_LEFT=0", ""});
    QTest::newRow("CR line ends only")
            << "[Settings]\rShowHint=False\rVDrive=T:"_ba << false << u"T:"_s << QString() << 0 << 0
            << crlf({"[Settings]", "", "ShowHint=False", "VDrive=T:", "LastPath=", "Pos_BOTTOM=0",
                     "Pos_LEFT=0", ""});
    QTest::newRow("10 MB, the settings last")
            << "[Big]\n" + bigLines("\n") + "[Settings]\nVDrive=U:\nPos_LEFT=3\n"
            << true << u"U:"_s << QString() << 3 << 0
            << "[Big]\r\n\r\n" + bigLines("\r\n")
                    + crlf({"", "[Settings]", "", "VDrive=U:", "Pos_LEFT=3", "ShowHint=True",
                            "LastPath=", "Pos_BOTTOM=0", ""});
    QTest::newRow("10 MB in one line")
            << QByteArray(10 * 1024 * 1024, 'x') << true << u"C:"_s << QString() << 0 << 0
            << QByteArray(255, 'x') + "=\r\n\r\n[Settings]\r\n\r\n" + ownKeys("C:") + "\r\n";
}

// The settings of a file show in the window, and an end without changes writes them back.
void TestSettings::values()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, showHint);
    QFETCH(QString, drive);
    QFETCH(QString, lastPath);
    QFETCH(int, left);
    QFETCH(int, bottom);
    QFETCH(QByteArray, saved);
    QVERIFY(writeFile(ini(), file));

    auto p = program();
    QVERIFY(p->start());
    QVERIFY(p->readyLine());
    const QJsonObject s = p->ready();
    QCOMPARE(s.value(u"window"_s).toBool(), true);
    QCOMPARE(s.value(u"showHint"_s).toBool(), showHint);
    QCOMPARE(s.value(u"hints"_s).toBool(), !showHint);
    QCOMPARE(s.value(u"drive"_s).toString(), drive);
    QCOMPARE(s.value(u"lastPath"_s).toString(), lastPath);
    QCOMPARE(s.value(u"left"_s).toInt(-1), left);
    QCOMPARE(s.value(u"bottom"_s).toInt(-1), bottom);
    // Loading changes nothing.
    QVERIFY(!p->state().isEmpty());
    QVERIFY(readFile(ini()) == file);

    QVERIFY(p->send(u"click BTN_Exit"_s));
    QVERIFY(p->finish());
    QCOMPARE(p->exitCode(), 0);
    QCOMPARE(p->boxes(), QStringList());
    const QByteArray result = readFile(ini());
    if (result != saved) {
        // Ten megabytes do not print well.
        qsizetype at = 0;
        while (at < qMin(result.size(), saved.size()) && result.at(at) == saved.at(at))
            ++at;
        QFAIL(qPrintable(u"saved file differs at byte %1 (sizes %2 and %3): \"%4\""_s.arg(at)
                                 .arg(result.size())
                                 .arg(saved.size())
                                 .arg(QString::fromLatin1(result.mid(qMax(0, at - 20), 60)))));
    }
    QCOMPARE(entries(work()), QStringList {IniName});
}

void TestSettings::otherEncoding_data()
{
    QTest::addColumn<QString>("typed"); // into the drive field; empty for nothing
    QTest::addColumn<QByteArray>("savedDrive");
    QTest::newRow("left alone") << QString() << "\xe9:"_ba;
    QTest::newRow("drive typed") << u"E:"_s << "E:"_ba;
}

// Values in bytes that are no text here (a file from a machine with another code page): the
// texts hold those bytes as they are (shown as replacement characters), and what the user did
// not change is written back as it was.
void TestSettings::otherEncoding()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, savedDrive);
    QVERIFY(writeFile(ini(), "[Settings]\r\nLastPath=D:\\FIX\xc9S\\\r\nVDrive=\xe9:\r\n"));

    auto p = program();
    QVERIFY(p->start());
    QCOMPARE(p->ready().value(u"drive"_s).toString(), QChar(0xDCE9) + u":"_s);
    QCOMPARE(p->ready().value(u"lastPath"_s).toString(), u"D:\\FIX"_s + QChar(0xDCC9) + u"S\\"_s);
    if (!typed.isEmpty())
        QVERIFY(p->send(u"drive "_s + typed));
    QVERIFY(p->send(u"click BTN_Exit"_s));
    QVERIFY(p->finish());
    QCOMPARE(p->exitCode(), 0);
    QCOMPARE(readFile(ini()),
             crlf({"[Settings]", "", "LastPath=D:\\FIX\xc9S\\", "VDrive=" + savedDrive,
                   "ShowHint=True", "Pos_BOTTOM=0", "Pos_LEFT=0", ""}));
}

// The name carries no folder: loading reads the file of the folder the program is in then,
// saving writes the file of the folder it is in at its end.
void TestSettings::nameResolvedAtLoadAndAtSave()
{
    const QByteArray first = "[Settings]\r\nVDrive=F:\r\nPos_LEFT=12\r\n[First]\r\nA=1\r\n";
    QVERIFY(writeFile(ini(), first));
    const QString other = path(u"other"_s);
    QVERIFY(QDir().mkdir(other));
    QVERIFY(writeFile(other + u"/Pakmule.ini"_s, "[Second]\r\nB=2\r\n"));

    auto p = program();
    QVERIFY(p->start());
    QCOMPARE(p->ready().value(u"drive"_s).toString(), u"F:"_s);
    QVERIFY(p->send(u"cd "_s + other));
    QCOMPARE(p->errors(), QStringList());
    QVERIFY(p->send(u"click BTN_Exit"_s));
    QVERIFY(p->finish());
    QCOMPARE(p->exitCode(), 0);

    QCOMPARE(readFile(other + u"/Pakmule.ini"_s),
             crlf({"[Second]", "", "B=2", "", "[Settings]", "", "ShowHint=True",
                   "VDrive=F:", "LastPath=", "Pos_BOTTOM=0", "Pos_LEFT=12", ""}));
    QCOMPARE(readFile(ini()), first);
}

// A settings file that is a link to a file elsewhere: that file is read and rewritten, the
// link stays.
void TestSettings::linkedFile()
{
    QVERIFY(QDir(m_tmp->path()).mkdir(u"real"_s));
    QVERIFY(writeFile(path(u"real/settings.ini"_s), "[Settings]\r\nVDrive=G:\r\n"));
    QVERIFY(QFile::link(u"../real/settings.ini"_s, ini()));

    auto p = program();
    QVERIFY(p->start());
    QCOMPARE(p->ready().value(u"drive"_s).toString(), u"G:"_s);
    QVERIFY(p->send(u"click BTN_Exit"_s));
    QVERIFY(p->finish());
    QCOMPARE(p->exitCode(), 0);
    QCOMPARE(p->boxes(), QStringList());

    QVERIFY(QFileInfo(ini()).isSymLink());
    QCOMPARE(QFileInfo(ini()).symLinkTarget(), path(u"real/settings.ini"_s));
    QCOMPARE(readFile(path(u"real/settings.ini"_s)),
             crlf({"[Settings]", "", "VDrive=G:", "ShowHint=True", "LastPath=", "Pos_BOTTOM=0",
                   "Pos_LEFT=0", ""}));
    QCOMPARE(entries(path(u"real"_s)), QStringList {u"settings.ini"_s});
}

void TestSettings::defaultDrive_data()
{
    QTest::addColumn<QString>("map"); // "folder", "missing" or "file"
    QTest::addColumn<QStringList>("drives");
    QTest::addColumn<QString>("expected");

    QStringList all;
    for (char c = 'a'; c <= 'z'; ++c)
        all.append(QString(QLatin1Char(c)) + u':');
    QTest::newRow("no drive map folder") << u"missing"_s << QStringList() << u"A:"_s;
    QTest::newRow("drive map is a file") << u"file"_s << QStringList() << u"A:"_s;
    QTest::newRow("empty drive map") << u"folder"_s << QStringList() << u"A:"_s;
    QTest::newRow("only A:") << u"folder"_s << QStringList {u"a:"_s} << u"A:"_s;
    QTest::newRow("A: to E: and G:")
            << u"folder"_s << QStringList {u"a:"_s, u"b:"_s, u"c:"_s, u"d:"_s, u"e:"_s, u"g:"_s}
            << u"E:"_s;
    QTest::newRow("lowest drive C:")
            << u"folder"_s << QStringList {u"c:"_s, u"d:"_s, u"f:"_s} << u"D:"_s;
    QTest::newRow("all 26") << u"folder"_s << all << u"Z:"_s;
    QTest::newRow("B: a link to a folder")
            << u"folder"_s << QStringList {u"a:"_s, u"b:>../data"_s, u"c:"_s} << u"C:"_s;
    QTest::newRow("B: a link to nowhere")
            << u"folder"_s << QStringList {u"a:"_s, u"b:>../nowhere"_s, u"c:"_s} << u"A:"_s;
    QTest::newRow("B: a plain file")
            << u"folder"_s << QStringList {u"a:"_s, u"b:="_s, u"c:"_s} << u"A:"_s;
    QTest::newRow("B: and C: links in a loop")
            << u"folder"_s << QStringList {u"a:"_s, u"b:>c:"_s, u"c:>b:"_s, u"d:"_s} << u"A:"_s;
    QTest::newRow("A: and B: links in a loop, then D: E:")
            << u"folder"_s << QStringList {u"a:>b:"_s, u"b:>a:"_s, u"d:"_s, u"e:"_s} << u"E:"_s;
}

// The drive the program offers on a first start, for the drive maps a machine may have.
void TestSettings::defaultDrive()
{
    QFETCH(QString, map);
    QFETCH(QStringList, drives);
    QFETCH(QString, expected);
    makeMap(drives);
    if (map == u"missing")
        m_mapDir = path(u"nowhere"_s);
    else if (map == u"file")
        m_mapDir = path(u"state/map-file"_s);
    if (map == u"file")
        QVERIFY(writeFile(m_mapDir, "a:\n"));

    auto p = program();
    QVERIFY(p->start());
    QCOMPARE(p->ready().value(u"drive"_s).toString(), expected);
    QVERIFY(p->send(u"click BTN_Exit"_s));
    QVERIFY(p->finish());
    QCOMPARE(p->exitCode(), 0);
    QVERIFY(readFile(ini()).contains("\r\nVDrive=" + expected.toLatin1() + "\r\n"));
}

void TestSettings::extractWithBrokenDriveMap_data()
{
    QTest::addColumn<QString>("map");
    QTest::newRow("drive map folder missing") << u"missing"_s;
    QTest::newRow("drive map is a file") << u"file"_s;
    QTest::newRow("A: a link in a loop") << u"loop"_s;
}

// The offered drive A: is no drive at all: the run ends, the image stays to be loaded again,
// the window answers, and nothing was made in place of the drive map.
void TestSettings::extractWithBrokenDriveMap()
{
    QFETCH(QString, map);
    if (map == u"missing") {
        m_mapDir = path(u"nowhere"_s);
    } else if (map == u"file") {
        m_mapDir = path(u"state/map-file"_s);
        QVERIFY(writeFile(m_mapDir, "a:\n"));
    } else {
        makeMap({u"a:>b:"_s, u"b:>a:"_s});
    }
    const QString companions
            = QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../app/companions"_s);
    QVERIFY2(QFileInfo(companions + u"/svdc.exe"_s).isExecutable(),
             "build the targets svdc and loaddskf first");
    const QString samples = QStringLiteral(PAKMULE_SOURCE_DIR "/samples");
    QVERIFY(QDir(m_tmp->path()).mkdir(u"images"_s));
    for (const char *name : {"XR_S001.1DK", "XR_S001.2DK"}) {
        QVERIFY(QFile::copy(samples + u'/' + QLatin1String(name),
                            path(u"images/"_s + QLatin1String(name))));
    }

    auto p = program();
    p->env.insert(u"PATH"_s, companions + u':' + p->env.value(u"PATH"_s));
    p->childSetup = ownQueueNames();
    QVERIFY(p->start());
    QCOMPARE(p->ready().value(u"drive"_s).toString(), u"A:"_s);
    QVERIFY(p->send(u"find "_s + path(u"images/XR_S001.1DK"_s)));
    QVERIFY(p->send(u"click BTN_Extract"_s));
    // The drive cannot be found: the load fails, and the image stays to be loaded again.
    const QJsonObject s = p->state();
    QCOMPARE(s.value(u"lamp"_s).toBool(true), false);
    QCOMPARE(s.value(u"extract"_s).toBool(), true);
    QCOMPARE(s.value(u"count"_s).toString(), u"02"_s);
    QCOMPARE(s.value(u"items"_s).toArray().toVariantList(),
             (QVariantList {path(u"images/XR_S001.1DK"_s), path(u"images/XR_S001.2DK"_s)}));
    const QString status = s.value(u"status"_s).toString();
    QVERIFY2(status.startsWith(u"Not loaded: no virtual drive A: (loaddskf.exe exit code 5)"_s)
                     && status.endsWith(u"): "_s + path(u"images/XR_S001.1DK"_s)),
             qPrintable(status));
    QVERIFY(p->send(u"click BTN_Exit"_s));
    QVERIFY(p->finish());
    QCOMPARE(p->exitCode(), 0);
    QCOMPARE(p->boxes(), QStringList());

    if (map == u"missing") {
        QVERIFY(!QFileInfo::exists(m_mapDir));
    } else if (map == u"file") {
        QCOMPARE(readFile(m_mapDir), "a:\n"_ba);
    } else {
        QCOMPARE(entries(m_mapDir), (QStringList {u"a:"_s, u"b:"_s}));
        QCOMPARE(QFileInfo(m_mapDir + u"/a:"_s).symLinkTarget(), m_mapDir + u"/b:"_s);
    }
    QCOMPARE(entries(path(u"images"_s)), (QStringList {u"XR_S001.1DK"_s, u"XR_S001.2DK"_s}));
}

void TestSettings::cannotOpen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("terminate");
    QTest::newRow("a folder, No") << u"folder"_s << false;
    QTest::newRow("a folder, Yes") << u"folder"_s << true;
    QTest::newRow("a pipe, No") << u"pipe"_s << false;
    QTest::newRow("a link to a device, No") << u"device"_s << false;
    QTest::newRow("a link to nowhere, No") << u"dangling"_s << false;
    QTest::newRow("a link to itself, No") << u"loop"_s << false;
}

// A settings file that can be neither opened nor made: the error report at start-up; No
// ends the program without a window, Yes at once; no settings are written either way.
void TestSettings::cannotOpen()
{
    QFETCH(QString, kind);
    QFETCH(bool, terminate);
    QString target;
    if (kind == u"folder") {
        QVERIFY(QDir(work()).mkdir(IniName));
    } else if (kind == u"pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(ini()).constData(), 0600), 0);
    } else {
        target = kind == u"device"    ? u"/dev/full"_s
                : kind == u"dangling" ? path(u"gone/settings.ini"_s)
                                      : ini();
        QVERIFY(QFile::link(target, ini()));
    }

    auto p = program();
    if (terminate)
        p->env.insert(u"PAKMULE_DRIVER_ANSWER"_s, u"yes"_s);
    QVERIFY(p->start());
    QVERIFY(p->finish());
    QVERIFY(!p->crashed());
    QCOMPARE(p->boxes(), QStringList {OpenErrorBox});
    if (terminate) {
        QCOMPARE(p->exitCode(), 1);
        QVERIFY(!p->readyLine());
        QVERIFY(!p->exitLine());
        QVERIFY2(p->standardError().contains("Pakmule: Cannot open ini-file.\nProgram terminated."),
                 p->standardError().constData());
    } else {
        QCOMPARE(p->exitCode(), 0);
        QVERIFY(p->readyLine());
        QCOMPARE(p->ready().value(u"window"_s).toBool(true), false);
        QVERIFY(p->exitLine());
    }

    QCOMPARE(entries(work()), QStringList {IniName});
    if (kind == u"folder") {
        QVERIFY(QFileInfo(ini()).isDir());
        QCOMPARE(entries(ini()), QStringList());
    } else if (kind == u"pipe") {
        QVERIFY(isFifo(ini()));
    } else {
        QVERIFY(QFileInfo(ini()).isSymLink());
        QCOMPARE(QFile::symLinkTarget(ini()), target);
        QVERIFY(!QFileInfo::exists(path(u"gone"_s)));
    }
}

void TestSettings::readOnly_data()
{
    QTest::addColumn<QString>("readOnly"); // "folder" or "file"
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<bool>("fileWritable");
    QTest::addColumn<bool>("byModes"); // file modes, the program without privileges; else a mount
    QTest::newRow("read-only folder with the file") << u"folder"_s << true << false << false;
    QTest::newRow("read-only folder without a file") << u"folder"_s << false << false << false;
    QTest::newRow("read-only file") << u"file"_s << true << false << false;
    QTest::newRow("read-only folder, writable file") << u"folder"_s << true << true << false;
    QTest::newRow("folder not writable for the user, file writable")
            << u"folder"_s << true << true << true;
    QTest::newRow("folder and file not writable for the user")
            << u"folder"_s << true << false << true;
}

// A read-only folder or medium, seen through a mount namespace of the program's own, or a
// folder the user may not write, for a program that runs without privileges (root would
// ignore file modes).
// Where the file cannot be written, start-up reports it; where only the folder is read-only,
// the program starts and the end rewrites the file in place.
void TestSettings::readOnly()
{
    QFETCH(QString, readOnly);
    QFETCH(bool, withFile);
    QFETCH(bool, fileWritable);
    QFETCH(bool, byModes);
    const QByteArray old = "[Settings]\r\nVDrive=V:\r\n[Other]\r\nX=1\r\n";
    if (withFile)
        QVERIFY(writeFile(ini(), old));
    struct stat before
    {
    };
    if (withFile)
        QCOMPARE(::stat(QFile::encodeName(ini()).constData(), &before), 0);

    auto p = program();
    const QByteArray workName = QFile::encodeName(work());
    const auto reopen = qScopeGuard([&] { ::chmod(workName.constData(), 0755); });
    if (byModes) {
        // It may write the file if it is to, not the folder.
        QCOMPARE(::chmod(QFile::encodeName(ini()).constData(), fileWritable ? 0644 : 0444), 0);
        QCOMPARE(::chmod(workName.constData(), 0555), 0);
        p->childSetup = {u"--no-privileges"_s};
    } else {
        p->childSetup = driventest::readOnly(work(), readOnly == u"folder" ? work() : ini(),
                                             fileWritable ? ini() : QString());
    }
    QVERIFY(p->start());
    if (!p->readyLine() && p->exitCode() == NoNamespace)
        QSKIP(byModes ? "no user namespace here" : "no mount namespace here");
    QVERIFY2(p->readyLine(), p->standardError().constData());
    if (fileWritable) {
        QCOMPARE(p->ready().value(u"drive"_s).toString(), u"V:"_s);
        QVERIFY(p->send(u"drive W:"_s));
        QVERIFY(p->send(u"click BTN_Exit"_s));
    }
    QVERIFY(p->finish());
    QVERIFY(!p->crashed());
    QCOMPARE(p->exitCode(), 0);
    QVERIFY(p->exitLine());
    if (fileWritable) {
        QCOMPARE(p->boxes(), QStringList());
        QCOMPARE(readFile(ini()),
                 crlf({"[Settings]", "", "VDrive=W:", "ShowHint=True", "LastPath=", "Pos_BOTTOM=0",
                       "Pos_LEFT=0", "", "[Other]", "", "X=1", ""}));
        // The same file, rewritten where it stands.
        struct stat after
        {
        };
        QCOMPARE(::stat(QFile::encodeName(ini()).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(entries(work()), QStringList {IniName});
        return;
    }
    QCOMPARE(p->boxes(), QStringList {OpenErrorBox});
    QCOMPARE(p->ready().value(u"window"_s).toBool(true), false);
    if (withFile) {
        QCOMPARE(readFile(ini()), old);
        QCOMPARE(entries(work()), QStringList {IniName});
    } else {
        QCOMPARE(entries(work()), QStringList());
    }
}

void TestSettings::saveFails_data()
{
    QTest::addColumn<QString>("how"); // "limit", "full" or "gone"
    QTest::addColumn<QString>("end"); // "Exit", a signal's name, "quit" (the session's end)
    QTest::addColumn<bool>("terminate");
    QTest::newRow("file size limit, No") << u"limit"_s << u"Exit"_s << false;
    QTest::newRow("file size limit, Yes") << u"limit"_s << u"Exit"_s << true;
    QTest::newRow("full disk, No") << u"full"_s << u"Exit"_s << false;
    QTest::newRow("folder removed while running, No") << u"gone"_s << u"Exit"_s << false;
    QTest::newRow("file size limit, SIGTERM") << u"limit"_s << u"TERM"_s << false;
    QTest::newRow("file size limit, SIGHUP") << u"limit"_s << u"HUP"_s << false;
    QTest::newRow("file size limit, the session's end") << u"limit"_s << u"quit"_s << false;
    QTest::newRow("folder removed while running, SIGINT") << u"gone"_s << u"INT"_s << false;
    QTest::newRow("full disk, SIGTERM") << u"full"_s << u"TERM"_s << false;
    QTest::newRow("file size limit, Exit, SIGTERM while the box is open")
            << u"limit"_s << u"Exit, TERM"_s << false;
}

// The new file cannot be written whole, or its folder is gone: the end reports it, the old
// file stays as it was, and no partly written file is left beside it. A person who ended the
// program gets the error report; an end that nobody may watch (a signal, the session's end)
// says it on standard error and in the session log, and ends with exit code 0. A signal that
// comes while the report is open answers it No.
void TestSettings::saveFails()
{
    QFETCH(QString, how);
    QFETCH(QString, end);
    QFETCH(bool, terminate);
    QByteArray old
            = crlf({"[Settings]", "", "ShowHint=False", "VDrive=W:", "LastPath=", "Pos_BOTTOM=5",
                    "Pos_LEFT=6", "", "[Other]", ""});
    for (int i = 0; i < 120; ++i)
        old += "Key" + QByteArray::number(i) + '=' + QByteArray(60, 'v') + "\r\n";
    old += "\r\n";
    QVERIFY(old.size() > 2 * 4096); // the new file is as long: its writing stops part-way

    const QString sub = work() + u"/sub"_s;
    auto p = program(how == u"gone" ? sub : QString());
    if (how == u"limit") {
        QVERIFY(writeFile(ini(), old));
        p->childSetup = fileSizeLimit(4096);
    } else if (how == u"gone") {
        QVERIFY(QDir().mkdir(sub));
        QVERIFY(writeFile(sub + u'/' + IniName, old));
    } else {
        // The full disk exists only in the program's mount namespace; the program stays until
        // the test has looked at it there.
        p->childSetup = fullDisk(work(), IniName, old, 4096);
        p->env.insert(u"PAKMULE_DRIVER_HOLD"_s, u"1"_s);
    }
    const bool person = end.startsWith(u"Exit"_s);
    if (terminate)
        p->env.insert(u"PAKMULE_DRIVER_ANSWER"_s, u"yes"_s);
    if (end.contains(u','))
        p->env.insert(u"PAKMULE_DRIVER_ANSWER"_s, u"hold"_s);
    QVERIFY(p->start());
    if (!p->readyLine() && p->exitCode() == NoNamespace)
        QSKIP("no mount namespace for a small file system here");
    QVERIFY(p->readyLine());
    QCOMPARE(p->ready().value(u"drive"_s).toString(), u"W:"_s);
    QVERIFY(p->send(u"drive X:"_s));
    if (how == u"gone")
        QVERIFY(QDir(sub).removeRecursively());
    const QString signal = end.section(u", "_s, person ? 1 : 0);
    if (person)
        QVERIFY(p->send(u"click BTN_Exit"_s));
    else if (end == u"quit")
        p->post(end);
    if (!signal.isEmpty() && signal != u"quit") {
        // After Exit: once its report shows.
        if (person)
            QVERIFY(p->take("box"));
        const int number = signal == u"TERM" ? SIGTERM : signal == u"INT" ? SIGINT : SIGHUP;
        QCOMPARE(::kill(pid_t(p->pid()), number), 0);
    }

    if (how == u"full") {
        const QString dir = u"/proc/%1/root%2"_s.arg(p->pid()).arg(work());
        QVERIFY(p->waitForExitLine());
        QCOMPARE(readFile(dir + u'/' + IniName), old);
        QCOMPARE(entries(dir), (QStringList {IniName, u"filler"_s}));
    }
    QVERIFY(p->finish());
    QVERIFY(!p->crashed());
    QCOMPARE(p->exitCode(), terminate ? 1 : 0);
    QCOMPARE(p->exitLine(), !terminate);
    const QString saved = how == u"gone" ? sub + u'/' + IniName : ini();
    // Where the folder is gone, the message names the folder it was and says so.
    const QString failure = u"Cannot write ini-file "_s + saved + u": "_s
            + (how == u"gone" ? u"the folder no longer exists"_s : QString());
    const QByteArray log = readAll(path(u"state/pakmule/sessions.log"_s));
    const QByteArray logged
            = " [" + QByteArray::number(p->pid()) + ":-] " + QFile::encodeName(failure);
    if (person) {
        QCOMPARE(p->boxes().size(), 1);
        const QString box = p->boxes().constFirst();
        QVERIFY2(box.startsWith(u"Critical Error|"_s + failure), qPrintable(box));
        QVERIFY2(box.endsWith(u"\n\nTerminate program ?"_s), qPrintable(box));
        // The box was there to be read, unless a signal answered it.
        QCOMPARE(log.contains(logged), !signal.isEmpty());
    } else {
        QCOMPARE(p->boxes(), QStringList());
        QVERIFY2(p->standardError().contains("Pakmule: " + QFile::encodeName(failure)),
                 p->standardError().constData());
        QVERIFY2(log.contains(logged), log.constData());
    }
    if (how == u"gone") {
        // Nothing is written anywhere else instead.
        QCOMPARE(entries(work()), QStringList());
        return;
    }
    if (how == u"limit") {
        QCOMPARE(readFile(ini()), old);
        QCOMPARE(entries(work()), QStringList {IniName});
    }
}

void TestSettings::copiesEndTogether_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("end"); // "Exit" or "TERM"
    QTest::newRow("no file yet, Exit") << false << u"Exit"_s;
    QTest::newRow("no file yet, SIGTERM") << false << u"TERM"_s;
    QTest::newRow("a file, Exit") << true << u"Exit"_s;
    QTest::newRow("a file, SIGTERM") << true << u"TERM"_s;
}

// Copies in one folder ended at the same moment, as a logout ends them: each saves without a
// question and ends with exit code 0, and the file is the whole file of one of them. The
// meeting is a race: four copies, ten times, make it likely.
void TestSettings::copiesEndTogether()
{
    QFETCH(bool, withFile);
    QFETCH(QString, end);
    const QByteArray other = crlf({"[Other]", "", "X=1", ""});
    const auto saved = [&](const QByteArray &drive) {
        const QByteArray own = "[Settings]\r\n\r\n" + ownKeys(drive) + "\r\n";
        return withFile ? other + own : own;
    };
    for (int round = 0; round < 10; ++round) {
        QFile::remove(ini());
        if (withFile)
            QVERIFY(writeFile(ini(), other));
        std::vector<std::unique_ptr<DrivenProgram>> copies;
        QList<QByteArray> files;
        for (const char *drive : {"P:", "Q:", "R:", "S:"}) {
            copies.push_back(program());
            QVERIFY(copies.back()->start() && copies.back()->readyLine());
            QVERIFY(copies.back()->send(u"drive "_s + QLatin1String(drive)));
            files.append(saved(drive));
        }
        // As close together as the test can make it.
        for (const auto &p : copies) {
            if (end == u"Exit")
                p->post(u"click BTN_Exit"_s);
            else
                QCOMPARE(::kill(pid_t(p->pid()), SIGTERM), 0);
        }
        for (const auto &p : copies) {
            QVERIFY(p->waitForEnd());
            QVERIFY(!p->crashed());
            QCOMPARE(p->exitCode(), 0);
            QCOMPARE(p->boxes(), QStringList());
            QVERIFY2(!p->standardError().contains("ini-file"), p->standardError().constData());
        }
        const QByteArray file = readFile(ini());
        QVERIFY2(files.contains(file), file.constData());
        QCOMPARE(entries(work()), QStringList {IniName});
    }
}

void TestSettings::signalDuringStartQuestion_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// While the start-up asks "Terminate program ?" (a folder named Pakmule.ini), an end signal
// ends the program as No does: no window, exit code 0, nothing written.
void TestSettings::signalDuringStartQuestion()
{
    QFETCH(int, signal);
    QVERIFY(QDir(work()).mkdir(IniName));
    auto p = program();
    p->env.insert(u"PAKMULE_DRIVER_ANSWER"_s, u"hold"_s);
    QVERIFY(p->launch());
    QVERIFY(p->take("box"));
    QCOMPARE(p->boxes(), QStringList {OpenErrorBox});
    QCOMPARE(::kill(pid_t(p->pid()), signal), 0);
    QJsonObject ready;
    QVERIFY2(p->take("ready", &ready), p->standardError().constData());
    QCOMPARE(ready.value(u"window"_s).toBool(true), false);
    QVERIFY(p->waitForEnd());
    QVERIFY(!p->crashed());
    QCOMPARE(p->exitCode(), 0);
    QCOMPARE(p->boxes(), QStringList {OpenErrorBox});
    QCOMPARE(entries(work()), QStringList {IniName});
    QCOMPARE(entries(ini()), QStringList());
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"

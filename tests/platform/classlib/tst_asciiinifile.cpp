/*
 * Tests an ini-file store against real files in temporary folders, comparing exact bytes as well
 * as the values read. One table of cases feeds both the load-and-save test and the test that a
 * second load and save changes nothing. Further tests cover value syntax, cut texts, name case,
 * failed opens and saves, links, file modes and a changed or removed current folder. Tests that
 * depend on file modes start this same executable again as a child, which saves once and reports
 * in lines of text on standard output. Tests that change the current folder or a process limit put
 * it back, because the tests share one process.
 */
#include "platform/classlib/tasciiinifile.h"
#include "tests/support/files.h"
#include "tests/support/privileges.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using testsupport::readFile;

namespace {

const QString IniName = u"Pakmule.ini"_s;
// Passed as the default when VDrive is read, so a file without that key gives C: and the next save
// writes it out.
const QString DefaultDrive = u"C:"_s;

// The five settings as the program loads and saves them.
struct Settings
{
    bool showHint = true;
    QString vdrive;
    QString lastPath;
    int32_t bottom = 0;
    int32_t left = 0;
};

// Each read names its own default, so a missing file, section or key gives a full set of settings
// and no error. For an empty file the result is True, C:, an empty path, 0 and 0.
Settings loadSettings(const QString &path)
{
    TAsciiIniFile ini(path);
    Settings s;
    s.showHint = ini.ReadFlag(u"Settings"_s, u"ShowHint"_s, true);
    s.bottom = ini.ReadNumber(u"Settings"_s, u"Pos_BOTTOM"_s, 0);
    s.left = ini.ReadNumber(u"Settings"_s, u"Pos_LEFT"_s, 0);
    s.vdrive = ini.ReadText(u"Settings"_s, u"VDrive"_s, DefaultDrive);
    s.lastPath = ini.ReadText(u"Settings"_s, u"LastPath"_s, QString());
    // Nothing was written to the store, so this Close leaves the file alone; settingsFile()
    // compares the bytes after loading to prove it.
    ini.Close();
    return s;
}

// Writes all five keys whether or not they differ. A key already in the file keeps its place and
// spelling, and a missing one is appended to its section, so the order of these calls is the order
// of the lines in a new file and must agree with the expected bytes in the tests.
void saveSettings(const QString &path, const Settings &s)
{
    TAsciiIniFile ini(path);
    ini.WriteFlag(u"Settings"_s, u"ShowHint"_s, s.showHint);
    ini.WriteText(u"Settings"_s, u"VDrive"_s, s.vdrive);
    ini.WriteText(u"Settings"_s, u"LastPath"_s, s.lastPath);
    ini.WriteNumber(u"Settings"_s, u"Pos_BOTTOM"_s, s.bottom);
    ini.WriteNumber(u"Settings"_s, u"Pos_LEFT"_s, s.left);
    ini.Save();
    // Save has already cleared the changed state, so Close has nothing left to write here and only
    // ends the use of the store.
    ini.Close();
}

// Opens without text mode so that CR, LF and Ctrl-Z reach the disk as given. The check macros
// return from the function they stand in: a failure here is recorded against the running test, but
// the caller still goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(f.errorString()));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Turns an expected exception into a string that can be compared. Only EError is caught; another
// exception type passes through. The marker returned for success is no message the tests expect,
// so a call that wrongly succeeds shows up clearly in the comparison.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EError &e) {
        return e.text();
    }
    return u"<no error>"_s;
}

// Hidden and System are included so that dot files, pipes and broken links are listed too. A
// temporary file left by a save would otherwise go unnoticed.
QStringList dirEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                               | QDir::NoDotAndDotDot);
}

// One row of the shared table: the bytes on disk, the settings expected from loading them, and the
// bytes expected once those settings are saved again.
struct FileCase
{
    // A plain pointer, so it must point to text that outlives the list, as string literals do.
    const char *name;
    QByteArray file;
    Settings read;
    QByteArray saved;
    bool stable = true; // a second load and save gives the same bytes
};

// Saved files end every line with CR LF.
QByteArray crlf(std::initializer_list<QByteArray> lines)
{
    // An empty item gives a bare line end, so {"[S]", "", "k=v", ""} becomes
    // "[S]\r\n\r\nk=v\r\n\r\n": a blank line after the header and another after the last entry of
    // the section.
    QByteArray r;
    for (const QByteArray &l : lines)
        r += l + "\r\n";
    return r;
}

// The expected bytes follow from two steps: existing sections and keys stay in their order, then
// missing keys are appended in the order in which saveSettings() writes them. With only showhint,
// vdrive and pos_left in the file, LastPath and Pos_BOTTOM therefore come last. A malformed number
// is replaced on saving by the default that was read for it: Pos_BOTTOM=12ab reads as 0 and is
// saved as Pos_BOTTOM=0.
QList<FileCase> fileCases()
{
    // A line keeps 255 characters, and "LastPath=" takes 9 of them, which leaves 246 for the
    // value. In the same way "Pos_LEFT=12" is 11 characters and the 244 blanks after it fill the
    // line to 255, so the long run of x is cut off, the blanks are trimmed and 12 is read.
    const QByteArray a246(246, 'a');
    // Two bytes a character in UTF-8; the same letter as one byte of another code page.
    const QByteArray e2 = "\xc3\xa9";
    // 246 characters but 492 bytes, because the limit counts a UTF-8 sequence as one character.
    // The bytes 0xE9 in a row are not UTF-8, so there each byte counts and 246 bytes remain.
    const QByteArray e246 = e2.repeated(246);
    // clang-format off
    return {
        {"empty file", "",
         {true, u"C:"_s, u""_s, 0, 0},
         crlf({"[Settings]", "", "ShowHint=True", "VDrive=C:", "LastPath=", "Pos_BOTTOM=0",
               "Pos_LEFT=0", ""})},
        {"own output unchanged",
         crlf({"[Settings]", "", "ShowHint=False", "VDrive=E:", "LastPath=D:\\FIXES\\",
               "Pos_BOTTOM=36", "Pos_LEFT=-359", ""}),
         {false, u"E:"_s, u"D:\\FIXES\\"_s, 36, -359},
         crlf({"[Settings]", "", "ShowHint=False", "VDrive=E:", "LastPath=D:\\FIXES\\",
               "Pos_BOTTOM=36", "Pos_LEFT=-359", ""})},
        {"lower-case section and keys keep their spelling",
         "[settings]\r\nshowhint=false\r\nvdrive=F:\r\npos_left=7\r\n",
         {false, u"F:"_s, u""_s, 0, 7},
         crlf({"[settings]", "", "showhint=False", "vdrive=F:", "pos_left=7", "LastPath=",
               "Pos_BOTTOM=0", ""})},
        {"yes is not a flag",
         "[Settings]\r\nShowHint=yes\r\n",
         {true, u"C:"_s, u""_s, 0, 0},
         crlf({"[Settings]", "", "ShowHint=True", "VDrive=C:", "LastPath=", "Pos_BOTTOM=0",
               "Pos_LEFT=0", ""})},
        {"negative and malformed numbers",
         "[Settings]\r\nPos_LEFT=-20\r\nPos_BOTTOM=12ab\r\n",
         {true, u"C:"_s, u""_s, 0, -20},
         crlf({"[Settings]", "", "Pos_LEFT=-20", "Pos_BOTTOM=0", "ShowHint=True", "VDrive=C:",
               "LastPath=", ""})},
        {"hex and plus sign",
         "[Settings]\r\nPos_BOTTOM=$1F\r\nPos_LEFT=+5\r\n",
         {true, u"C:"_s, u""_s, 31, 5},
         crlf({"[Settings]", "", "Pos_BOTTOM=31", "Pos_LEFT=5", "ShowHint=True", "VDrive=C:",
               "LastPath=", ""})},
        {"blanks around names and values, = inside a value",
         "[Settings]\r\n  VDrive  =  G:  \r\nLastPath = C:\\A=B\\ \r\n",
         {true, u"G:"_s, u"C:\\A=B\\"_s, 0, 0},
         crlf({"[Settings]", "", "VDrive=G:", "LastPath=C:\\A=B\\", "ShowHint=True",
               "Pos_BOTTOM=0", "Pos_LEFT=0", ""})},
        {"tabs are not blanks",
         "[Settings]\r\nVDrive=\tH: \r\n\tLastPath=x\r\nPos_LEFT= 4\t\r\n",
         {true, u"\tH:"_s, u""_s, 0, 0},
         crlf({"[Settings]", "", "VDrive=\tH:", "\tLastPath=x", "Pos_LEFT=0", "ShowHint=True",
               "LastPath=", "Pos_BOTTOM=0", ""})},
        {"two Settings blocks merge into the first",
         "[Settings]\r\nShowHint=False\r\n[Other]\r\nA=1\r\n[SETTINGS]\r\nVDrive=J:\r\n",
         {false, u"J:"_s, u""_s, 0, 0},
         crlf({"[Settings]", "", "ShowHint=False", "VDrive=J:", "LastPath=", "Pos_BOTTOM=0",
               "Pos_LEFT=0", "", "[Other]", "", "A=1", ""})},
        {"the first of a key twice is read and updated",
         "[Settings]\r\nPos_LEFT=5\r\nPos_LEFT=7\r\nvdrive=K:\r\nVDRIVE=L:\r\n",
         {true, u"K:"_s, u""_s, 0, 5},
         crlf({"[Settings]", "", "Pos_LEFT=5", "Pos_LEFT=7", "vdrive=K:", "VDRIVE=L:",
               "ShowHint=True", "LastPath=", "Pos_BOTTOM=0", ""})},
        {"comments and empty lines dropped",
         "# top\r\n\r\n[Settings]\r\n; c\r\n% c=1\r\n\r\nShowHint=False\r\n\r\n",
         {false, u"C:"_s, u""_s, 0, 0},
         crlf({"[Settings]", "", "ShowHint=False", "VDrive=C:", "LastPath=", "Pos_BOTTOM=0",
               "Pos_LEFT=0", ""})},
        // Written back in the first column, the comment sign makes the entry a comment.
        {"indented comment sign is an entry",
         "[Settings]\r\n #x\r\n ;y=1\r\nShowHint=False\r\n",
         {false, u"C:"_s, u""_s, 0, 0},
         crlf({"[Settings]", "", "#x=", ";y=1", "ShowHint=False", "VDrive=C:", "LastPath=",
               "Pos_BOTTOM=0", "Pos_LEFT=0", ""}),
         false},
        {"other sections kept, Settings added at the end",
         "[Other]\r\nX = 1\r\n[Empty]\r\n",
         {true, u"C:"_s, u""_s, 0, 0},
         crlf({"[Other]", "", "X=1", "", "[Empty]", "", "", "[Settings]", "", "ShowHint=True",
               "VDrive=C:", "LastPath=", "Pos_BOTTOM=0", "Pos_LEFT=0", ""})},
        {"entries before the first header",
         "Top=1\r\nlone\r\n[Settings]\r\nShowHint=False\r\n[]\r\nMore=2\r\n",
         {false, u"C:"_s, u""_s, 0, 0},
         crlf({"Top=1", "lone=", "More=2", "", "[Settings]", "", "ShowHint=False", "VDrive=C:",
               "LastPath=", "Pos_BOTTOM=0", "Pos_LEFT=0", ""})},
        // Written without its header, the unnamed section would join the one before it.
        {"unnamed section begun after another",
         "[Other]\r\nX=1\r\n[]\r\nTop=2\r\n",
         {true, u"C:"_s, u""_s, 0, 0},
         crlf({"[Other]", "", "X=1", "", "[]", "", "Top=2", "", "[Settings]", "",
               "ShowHint=True", "VDrive=C:", "LastPath=", "Pos_BOTTOM=0", "Pos_LEFT=0", ""})},
        {"empty unnamed section",
         "[]\r\n[Settings]\r\nShowHint=False\r\n[Other]\r\n[\r\n",
         {false, u"C:"_s, u""_s, 0, 0},
         crlf({"[Settings]", "", "ShowHint=False", "VDrive=C:", "LastPath=", "Pos_BOTTOM=0",
               "Pos_LEFT=0", "", "[Other]", "", ""})},
        {"keys outside Settings are not the program's",
         "ShowHint=False\r\nVDrive=Q:\r\n",
         {true, u"C:"_s, u""_s, 0, 0},
         crlf({"ShowHint=False", "VDrive=Q:", "", "[Settings]", "", "ShowHint=True", "VDrive=C:",
               "LastPath=", "Pos_BOTTOM=0", "Pos_LEFT=0", ""})},
        // The cut comes before the split: the second line loses its "=".
        {"lines cut at 255 characters",
         "[Settings]\r\nLastPath=" + QByteArray(300, 'a') + "\r\nVDrive" + QByteArray(300, ' ')
                 + "=X:\r\n",
         {true, u""_s, QString::fromLatin1(a246), 0, 0},
         crlf({"[Settings]", "", "LastPath=" + a246, "VDrive=", "ShowHint=True", "Pos_BOTTOM=0",
               "Pos_LEFT=0", ""})},
        // A character is a UTF-8 sequence where the bytes are UTF-8, else one byte; the cut
        // never splits a sequence.
        {"lines cut at 255 characters of two bytes",
         "[Settings]\r\nLastPath=" + e2.repeated(300) + "\r\n",
         {true, u"C:"_s, QString::fromLatin1(e246), 0, 0},
         crlf({"[Settings]", "", "LastPath=" + e246, "ShowHint=True", "VDrive=C:", "Pos_BOTTOM=0",
               "Pos_LEFT=0", ""})},
        {"lines cut at 255 bytes of another code page",
         "[Settings]\r\nLastPath=" + QByteArray(300, '\xe9') + "\r\n",
         {true, u"C:"_s, QString::fromLatin1(QByteArray(246, '\xe9')), 0, 0},
         crlf({"[Settings]", "", "LastPath=" + QByteArray(246, '\xe9'), "ShowHint=True",
               "VDrive=C:", "Pos_BOTTOM=0", "Pos_LEFT=0", ""})},
        {"100000-character line",
         "[Settings]\r\nPos_LEFT=12" + QByteArray(244, ' ') + QByteArray(100000, 'x') + "\r\n",
         {true, u"C:"_s, u""_s, 0, 12},
         crlf({"[Settings]", "", "Pos_LEFT=12", "ShowHint=True", "VDrive=C:", "LastPath=",
               "Pos_BOTTOM=0", ""})},
        {"line of blanks",
         "[Settings]\r\n   \r\nShowHint=False\r\n",
         {false, u"C:"_s, u""_s, 0, 0},
         crlf({"[Settings]", "", "=", "ShowHint=False", "VDrive=C:", "LastPath=", "Pos_BOTTOM=0",
               "Pos_LEFT=0", ""})},
        {"three line ends mixed",
         "[Settings]\nShowHint=False\rVDrive=M:\r\nLastPath=x\n\rPos_LEFT=3\r\r\nPos_BOTTOM=4",
         {false, u"M:"_s, u"x"_s, 4, 3},
         crlf({"[Settings]", "", "ShowHint=False", "VDrive=M:", "LastPath=x", "Pos_LEFT=3",
               "Pos_BOTTOM=4", ""})},
        {"Ctrl-Z ends the text",
         "[Settings]\r\nVDrive=N:\x1aZZ\r\n[Other]\r\nX=1\r\n",
         {true, u"N:"_s, u""_s, 0, 0},
         crlf({"[Settings]", "", "VDrive=N:", "ShowHint=True", "LastPath=", "Pos_BOTTOM=0",
               "Pos_LEFT=0", ""})},
        {"text after ] dropped, header without ]",
         "[Settings] trailing]\r\nShowHint=False\r\n[Other\r\nX=1\r\n",
         {false, u"C:"_s, u""_s, 0, 0},
         crlf({"[Settings]", "", "ShowHint=False", "VDrive=C:", "LastPath=", "Pos_BOTTOM=0",
               "Pos_LEFT=0", "", "[Other]", "", "X=1", ""})},
        {"blanks in brackets belong to the name",
         "[ Settings ]\r\nShowHint=False\r\n",
         {true, u"C:"_s, u""_s, 0, 0},
         crlf({"[ Settings ]", "", "ShowHint=False", "", "[Settings]", "", "ShowHint=True",
               "VDrive=C:", "LastPath=", "Pos_BOTTOM=0", "Pos_LEFT=0", ""})},
        {"bytes kept as they are",
         "[Settings]\r\nLastPath=D:\\Gr\xc3\xbc\xc3\x9f" "e\\\r\nVDrive=\xe9\0:\r\n"_ba,
         {true, QString::fromLatin1("\xe9\0:"_ba), QString::fromLatin1("D:\\Gr\xc3\xbc\xc3\x9f" "e\\"),
          0, 0},
         crlf({"[Settings]", "", "LastPath=D:\\Gr\xc3\xbc\xc3\x9f" "e\\", "VDrive=\xe9\0:"_ba,
               "ShowHint=True", "Pos_BOTTOM=0", "Pos_LEFT=0", ""})},
    };
    // clang-format on
}

// A save as the program does it at its end, in a child process (this test run again) without
// privileges, so that file modes hold also when the tests run as root: `writes` are section,
// key and value, one after the other; the launcher's `steps` come first. The child says
// "saved" or "error <why>", then "changed <0|1>", then what a fresh load reads of each written
// key and of Other/X.
struct ChildSave
{
    // Stays -1 when the child could not start, ran out of time or crashed, so it cannot be taken
    // for an exit code of the launcher or the child.
    int code = -1;
    QStringList lines;
    // Standard error of the child. It holds the warning about unsaved changes when a save has
    // failed, and serves as the message when a check on the exit code fails.
    QByteArray errors;
};

// Runs the save to its end and collects the result; it checks nothing itself. The caller must look
// at the code first, since the lines are empty when the child never ran, and must treat
// LaunchNotPossible as a reason to skip.
ChildSave saveWithoutPrivileges(const QString &path, const QStringList &writes,
                                const QStringList &steps = {})
{
    QProcess p;
    // The child's own arguments are --save, the path and then the triples, the layout that main()
    // and childSave() take apart again.
    const QStringList command = testsupport::withoutPrivileges(
            QStringList {QCoreApplication::applicationFilePath(), u"--save"_s, path} + writes,
            steps);
    // The first item is the program to start and the rest are its arguments, passed as a list
    // without a shell, so blanks and backslashes in values need no quoting.
    p.start(command.first(), command.mid(1));
    ChildSave r;
    // Waits up to a minute. On a timeout or a failed start the result keeps its code of -1, and
    // the QProcess destructor ends a child that is still running.
    if (!p.waitForFinished(60000))
        return r;
    // The exit code means something only after a normal exit, so a crash is mapped to -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // The output ends with a line feed, which would give an empty last item; skipping empty parts
    // lets callers compare the whole list.
    r.lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    r.errors = p.readAllStandardError();
    return r;
}

// Takes the path followed by section, key and value triples, and prints the report that
// saveWithoutPrivileges() splits into lines. Tests read the lines by position, so their order is
// part of the contract.
int childSave(const QStringList &args)
{
    const QString path = args.value(0);
    // Update mode does not ask at opening whether the file can be made, so a read-only folder
    // shows up as an error of Save, inside the try below, and not as an exception here.
    TAsciiIniFile ini(path, TAsciiIniFile::TOpen::Update);
    // The bound admits whole triples only. With a path and two triples there are 7 arguments: i is
    // 1, then 4, where 4 + 2 < 7 still holds, then 7 ends the loop.
    for (qsizetype i = 1; i + 2 < args.size(); i += 3)
        ini.WriteText(args[i], args[i + 1], args[i + 2]);
    QTextStream out(stdout);
    // The failure is printed instead of ending the child, because the changed state and the second
    // read must be reported after a failed save too.
    try {
        ini.Save();
        out << "saved\n";
    } catch (const EError &e) {
        out << "error " << e.text() << '\n';
    }
    out << "changed " << int(ini.Changed()) << '\n';
    // Read again, whether or not it may be written.
    TAsciiIniFile again(path, TAsciiIniFile::TOpen::Update);
    // The fallback "none" tells a key that is missing in the file from one that is there with an
    // empty value.
    for (qsizetype i = 1; i + 2 < args.size(); i += 3)
        out << "read " << args[i] << '/' << args[i + 1] << '='
            << again.ReadText(args[i], args[i + 1], u"none"_s) << '\n';
    out << "read Other/X=" << again.ReadText(u"Other"_s, u"X"_s, u"none"_s) << '\n';
    // Zero also after a failed save: the exit code says that the child ran through, and the first
    // output line says how the save went. On return the stream is flushed, and destroying a store
    // with unsaved changes puts its warning on standard error, which inPlaceFails() looks for.
    return 0;
}

// A folder that this user may read but not write, holding the settings file `old` that is
// writable unless `fileWritable` is false.
class ReadOnlyFolder
{
public:
    // Every step runs only if the ones before it worked, and the outcome is kept in m_ok for the
    // test to check.
    ReadOnlyFolder(const QByteArray &old, bool fileWritable)
    {
        m_ok = m_dir.isValid() && QDir(m_dir.path()).mkdir(u"ro"_s);
        const QByteArray file = QFile::encodeName(path());
        QFile f(path());
        // A short write counts as a failure, so a test never starts from a cut file.
        m_ok = m_ok && f.open(QIODevice::WriteOnly) && f.write(old) == old.size();
        // Closing brings the buffered bytes to the file before its mode is changed.
        f.close();
        // The folder loses its write permission last, since the file could not be created in it
        // afterwards. Mode 0555 still allows listing and entering it, so the file in it can be
        // opened.
        m_ok = m_ok && ::chmod(file.constData(), fileWritable ? 0644 : 0444) == 0
                && ::chmod(QFile::encodeName(folder()).constData(), 0555) == 0;
    }
    // Gives the folder its write permission back before m_dir is destroyed. Removing the file
    // needs write permission on the folder that holds it, so without this the temporary folder
    // could stay behind when the tests do not run as root.
    ~ReadOnlyFolder() { ::chmod(QFile::encodeName(folder()).constData(), 0755); }

    // To be checked before anything else is done with the folder; the paths below are returned
    // even when the setup failed.
    bool ok() const { return m_ok; }
    QString folder() const { return m_dir.filePath(u"ro"_s); }
    QString path() const { return folder() + u'/' + IniName; }

private:
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// Tells a file rewritten in place, which keeps its inode number, from one replaced by a new file
// under the same name. A link is followed, and 0 is returned when the file cannot be reached.
ino_t inodeOf(const QString &path)
{
    struct stat st
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// Qt Test finds the private slots through the meta-object, calls a slot ending in _data first and
// then runs the slot of the same name once for each row. QFETCH looks a column up by its name, so
// the names and types in a pair must agree.
class TestAsciiIniFile : public QObject
{
    Q_OBJECT

private slots:
    void settingsFile_data();
    void settingsFile();
    void firstRunExample();
    void roundTrip_data();
    void roundTrip();
    void valueRules_data();
    void valueRules();
    void writtenTexts_data();
    void writtenTexts();
    void nameCase();
    void openFailures_data();
    void openFailures();
    void saveFailures_data();
    void saveFailures();
    void inPlace_data();
    void inPlace();
    void inPlaceFails_data();
    void inPlaceFails();
    void update_data();
    void update();
    void currentFolderRemoved();
    void saveOnlyWhenChanged();
    void closeAndDestructor();
    void symlinkAndPermissions();
    void nameResolvedWhenOpened();
};

// Flattens each FileCase into columns of simple types. The values must be streamed in the order in
// which the columns are added.
void TestAsciiIniFile::settingsFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("showHint");
    QTest::addColumn<QString>("vdrive");
    QTest::addColumn<QString>("lastPath");
    QTest::addColumn<int>("bottom");
    QTest::addColumn<int>("left");
    QTest::addColumn<QByteArray>("saved");
    for (const FileCase &c : fileCases()) {
        QTest::newRow(c.name) << c.file << c.read.showHint << c.read.vdrive << c.read.lastPath
                              << int(c.read.bottom) << int(c.read.left) << c.saved;
    }
}

// The program's start and end on a given file: five reads, then five writes of what was read.
void TestAsciiIniFile::settingsFile()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, showHint);
    QFETCH(QString, vdrive);
    QFETCH(QString, lastPath);
    QFETCH(int, bottom);
    QFETCH(int, left);
    QFETCH(QByteArray, saved);
    QTemporaryDir dir;
    const QString path = dir.filePath(IniName);
    writeFile(path, file);

    const Settings s = loadSettings(path);
    // The settings are checked before the save, so a wrong value read is reported as such and not
    // as a difference in the saved bytes.
    QCOMPARE(s.showHint, showHint);
    QCOMPARE(s.vdrive, vdrive);
    QCOMPARE(s.lastPath, lastPath);
    QCOMPARE(int(s.bottom), bottom);
    QCOMPARE(int(s.left), left);
    QCOMPARE(readFile(path), file); // loading never writes

    saveSettings(path, s);
    QCOMPARE(readFile(path), saved);
    // The ini file is the only entry left, so a save leaves no temporary file beside it.
    QCOMPARE(dirEntries(dir.path()), QStringList {IniName});
}

// Starts with no file at all: loading gives the defaults, and the first save creates the file with
// its section and all five keys.
void TestAsciiIniFile::firstRunExample()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(IniName);

    const Settings s = loadSettings(path);
    QCOMPARE(s.showHint, true);
    QCOMPARE(s.vdrive, DefaultDrive);
    QCOMPARE(s.lastPath, QString());
    QCOMPARE(s.bottom, 0);
    QCOMPARE(s.left, 0);
    QCOMPARE(dirEntries(dir.path()), QStringList()); // no file left behind by loading

    // The values are given in member order: hint, drive, path, bottom, left. The last two share a
    // type, so swapping them would compile and only show in the saved bytes.
    saveSettings(path, {true, u"E:"_s, u"D:\\FIXES\\"_s, 36, 359});
    QCOMPARE(readFile(path),
             QByteArray("[Settings]\r\n"
                        "\r\n"
                        "ShowHint=True\r\n"
                        "VDrive=E:\r\n"
                        "LastPath=D:\\FIXES\\\r\n"
                        "Pos_BOTTOM=36\r\n"
                        "Pos_LEFT=359\r\n"
                        "\r\n"));
}

// Uses the inputs of the shared table without their expected results, leaves out the rows marked
// as not stable, and adds raw byte patterns for which no exact output is stated.
void TestAsciiIniFile::roundTrip_data()
{
    QTest::addColumn<QByteArray>("file");
    for (const FileCase &c : fileCases()) {
        if (c.stable)
            QTest::newRow(c.name) << c.file;
    }
    // 255 bytes in rising order, CR and LF among them, so the text falls into several lines.
    // Ctrl-Z is left out because it ends the text: the bytes from 0x1B up would never be read.
    QByteArray everyByte;
    // The counter is an int because a char could not reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        if (b != 0x1A)
            everyByte += char(b);
    }
    QTest::newRow("every byte but Ctrl-Z") << everyByte;
    // The _ba literals carry their length. A plain string literal turned into a QByteArray would
    // stop at the first NUL, which here is the very first byte.
    QTest::newRow("NUL bytes") << "\0\0\r\n[a\0b]\r\nx\0=\0\r\n"_ba;
    QTest::newRow("0xFF bytes") << "\xff\xfe=\xff\r\n[\xff]\r\n\xff\r\n[\xdf]\r\n\xdf=1"_ba;
    QTest::newRow("equal signs only") << "==\r\n=\r\n[Settings]\r\n==x\r\n"_ba;
}

// The first save may reshape the input, for example by dropping comments, so the second save is
// compared with the first one and not with the input.
void TestAsciiIniFile::roundTrip()
{
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString path = dir.filePath(IniName);
    writeFile(path, file);

    const Settings first = loadSettings(path);
    saveSettings(path, first);
    const QByteArray saved = readFile(path);

    const Settings second = loadSettings(path);
    QCOMPARE(second.showHint, first.showHint);
    QCOMPARE(second.vdrive, first.vdrive);
    QCOMPARE(second.lastPath, first.lastPath);
    QCOMPARE(second.bottom, first.bottom);
    QCOMPARE(second.left, first.left);
    // Writing counts as a change even when the values are the same, so the file really is written
    // a second time and the comparison below tests the output, not an untouched file.
    saveSettings(path, second);
    QCOMPARE(readFile(path), saved);
}

// Each value is stated twice, as a number and as a flag, since the same text is read both ways.
// The flag column holds 1 for True, 0 for False and -1 where the text is neither.
void TestAsciiIniFile::valueRules_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("number"); // 77 is the default
    QTest::addColumn<int>("flag"); // -1: the default

    // Must equal the default that valueRules() passes to ReadNumber. None of the rows spells 77
    // itself, so getting 77 means that the text was refused.
    const int def = 77;
    QTest::newRow("zero") << "0"_ba << 0 << -1;
    QTest::newRow("negative") << "-20"_ba << -20 << -1;
    QTest::newRow("plus") << "+5"_ba << 5 << -1;
    QTest::newRow("hex upper") << "$1F"_ba << 31 << -1;
    QTest::newRow("hex lower") << "$ff"_ba << 255 << -1;
    QTest::newRow("leading zeros") << "000000000000000000012"_ba << 12 << -1;
    QTest::newRow("largest") << "2147483647"_ba << 2147483647 << -1;
    // The literal is written as long long because 2147483648 does not fit an int before the minus
    // sign is applied; the cast brings the result back to the column's type.
    QTest::newRow("smallest") << "-2147483648"_ba << int(-2147483648LL) << -1;
    QTest::newRow("largest hex") << "$7FFFFFFF"_ba << 2147483647 << -1;
    // One past the largest 32-bit value gives the default; it neither wraps round to -2147483648
    // nor stops at the limit.
    QTest::newRow("too large") << "2147483648"_ba << def << -1;
    QTest::newRow("too small") << "-2147483649"_ba << def << -1;
    // Hex digits are a positive number and not a bit pattern: $80000000 is 2147483648, one too
    // many, so it is refused and does not become negative.
    QTest::newRow("hex too large") << "$80000000"_ba << def << -1;
    QTest::newRow("huge") << "99999999999999999999999"_ba << def << -1;
    QTest::newRow("trailing letters") << "12ab"_ba << def << -1;
    QTest::newRow("empty") << ""_ba << def << -1;
    QTest::newRow("sign only") << "-"_ba << def << -1;
    QTest::newRow("dollar only") << "$"_ba << def << -1;
    QTest::newRow("two signs") << "+-5"_ba << def << -1;
    QTest::newRow("sign and dollar") << "-$5"_ba << def << -1;
    QTest::newRow("hex letter without dollar") << "1F"_ba << def << -1;
    QTest::newRow("not a hex digit") << "$1G"_ba << def << -1;
    QTest::newRow("C hex") << "0x10"_ba << def << -1;
    QTest::newRow("exponent") << "1e3"_ba << def << -1;
    QTest::newRow("inner blank") << "1 2"_ba << def << -1;
    QTest::newRow("tab before") << "\t42"_ba << def << -1;
    // The byte 0xB2 is a superscript two in Latin-1, and it is not accepted as a digit.
    QTest::newRow("superscript two") << "\xb2"_ba << def << -1;
    QTest::newRow("True") << "True"_ba << def << 1;
    QTest::newRow("TRUE") << "TRUE"_ba << def << 1;
    QTest::newRow("tRuE") << "tRuE"_ba << def << 1;
    QTest::newRow("False") << "False"_ba << def << 0;
    QTest::newRow("fALSE") << "fALSE"_ba << def << 0;
    QTest::newRow("yes") << "yes"_ba << def << -1;
    // Valid as a number, but not a flag: only the words True and False count, in upper or lower
    // case.
    QTest::newRow("1") << "1"_ba << 1 << -1;
    QTest::newRow("T") << "T"_ba << def << -1;
    QTest::newRow("Truely") << "Truely"_ba << def << -1;
}

void TestAsciiIniFile::valueRules()
{
    QFETCH(QByteArray, value);
    QFETCH(int, number);
    QFETCH(int, flag);
    QTemporaryDir dir;
    const QString path = dir.filePath(IniName);
    writeFile(path, "[S]\r\nk=" + value + "\r\n");

    TAsciiIniFile ini(path);
    // The text comes back as it stands, also where the number is refused: a leading tab or an
    // inner blank is kept, and an empty value is returned as empty, not as the default.
    QCOMPARE(ini.ReadText(u"S"_s, u"k"_s, u"-"_s), QString::fromLatin1(value));
    QCOMPARE(int(ini.ReadNumber(u"S"_s, u"k"_s, 77)), number);
    // Reading the flag with both defaults separates the three outcomes. For 1 both reads give true
    // and for 0 both give false; for -1 the first gives false and the second true, each its own
    // default.
    QCOMPARE(ini.ReadFlag(u"S"_s, u"k"_s, false), flag == 1);
    QCOMPARE(ini.ReadFlag(u"S"_s, u"k"_s, true), flag != 0);
}

// Pairs the text handed to WriteText with the bytes that should end up after the equal sign.
void TestAsciiIniFile::writtenTexts_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("plain") << u"D:\\FIXES\\"_s << "D:\\FIXES\\"_ba;
    QTest::newRow("blanks kept") << u" x "_s << " x "_ba;
    QTest::newRow("CR LF cuts") << u"a\r\n[Evil]"_s << "a"_ba;
    QTest::newRow("LF cuts") << u"a\nb"_s << "a"_ba;
    // The literal is split because a hex escape takes as many hex digits as follow: in one piece,
    // the b would become part of the character code.
    QTest::newRow("Ctrl-Z cuts") << u"a\x1a"_s + u"b"_s << "a"_ba;
    // The limit of 255 counts the value alone here, without the key and the equal sign.
    QTest::newRow("longer than 255") << QString(300, u'v') << QByteArray(255, 'v');
    // 300 characters are cut to 255, which are 510 bytes. Each byte travels as one QChar, hence
    // fromLatin1 and not fromUtf8.
    QTest::newRow("255 characters of two bytes")
            << QString::fromLatin1("\xc3\xa9"_ba.repeated(300)) << "\xc3\xa9"_ba.repeated(255);
    // 254 letters and one three-byte character make 255 characters in 257 bytes. The sequence
    // stays whole and only the b, the 256th character, is dropped.
    QTest::newRow("a three-byte character last")
            << QString::fromLatin1(QByteArray(254, 'a') + "\xe2\x82\xac" + "b")
            << QByteArray(254, 'a') + "\xe2\x82\xac";
    QTest::newRow("Latin-1 as bytes") << u"\u00e9\u00ff"_s << "\xe9\xff"_ba;
    // U+20AC has no byte in Latin-1 and is stored as a question mark.
    QTest::newRow("beyond Latin-1") << u"x\u20acy"_s << "x?y"_ba;
    QTest::newRow("NUL kept") << QString::fromLatin1("a\0b"_ba) << "a\0b"_ba;
}

// What a write stores is what a later load of the saved file reads back, and the rest of the
// file keeps its structure.
void TestAsciiIniFile::writtenTexts()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, stored);
    QTemporaryDir dir;
    const QString path = dir.filePath(IniName);

    TAsciiIniFile ini(path);
    ini.WriteText(u"S"_s, u"k"_s, value);
    // A second entry written after the tested one: if a line end from the value got into the file,
    // this key would land in another section or line.
    ini.WriteText(u"S"_s, u"after"_s, u"1"_s);
    // Read before anything is saved, so the cut and the conversion must already show in the open
    // store and not only after a reload.
    QCOMPARE(ini.ReadText(u"S"_s, u"k"_s, u"-"_s), QString::fromLatin1(stored));
    ini.Close();
    QCOMPARE(readFile(path), "[S]\r\n\r\nk=" + stored + "\r\nafter=1\r\n\r\n");

    TAsciiIniFile again(path);
    QCOMPARE(again.ReadText(u"S"_s, u"after"_s, u"-"_s), u"1"_s);
}

// Reads with names in other spellings first, then writes with them, and checks in the saved bytes
// which names were taken as the same.
void TestAsciiIniFile::nameCase()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(IniName);
    // 0xC4 is the upper-case umlaut in Latin-1 and stands here both as a key in the first section
    // and as the name of the second.
    writeFile(path, "[SeCtIoN]\r\nKeY=1\r\n\xc4=7\r\n[\xc4]\r\nk=2\r\nempty=\r\n"_ba);
    const QString upperUmlaut = QString::fromLatin1("\xc4"_ba);
    const QString lowerUmlaut = QString::fromLatin1("\xe4"_ba);

    TAsciiIniFile ini(path);
    QCOMPARE(ini.ReadNumber(u"section"_s, u"KEY"_s, 0), 1);
    QCOMPARE(ini.ReadNumber(upperUmlaut, u"K"_s, 0), 2);
    QCOMPARE(ini.ReadNumber(lowerUmlaut, u"k"_s, 0), 0); // only A-Z fold
    QCOMPARE(ini.ReadNumber(u"section"_s, upperUmlaut, 0), 7);
    QCOMPARE(ini.ReadNumber(u"section"_s, lowerUmlaut, 0), 0);
    QCOMPARE(ini.ReadText(upperUmlaut, u"EMPTY"_s, u"def"_s), u""_s); // empty is a value
    QCOMPARE(ini.ReadText(upperUmlaut, u"missing"_s, u"def"_s), u"def"_s);
    QCOMPARE(ini.ReadText(u"missing"_s, u"k"_s, u"def"_s), u"def"_s);

    // Matches SeCtIoN and KeY, so the value changes in place and the spelling in the file stays.
    ini.WriteNumber(u"SECTION"_s, u"key"_s, 3);
    // 0xE4 is a different name from 0xC4, so this adds a new key to the section, and the next line
    // adds a whole new section.
    ini.WriteNumber(u"SECTION"_s, lowerUmlaut, 8);
    ini.WriteNumber(lowerUmlaut, u"k"_s, 4);
    ini.WriteNumber(u"new"_s, u"a"_s, 5);
    // The section and the key were made one line earlier in lower case. The match also holds for
    // entries not yet saved, so 5 is replaced by -6 and no second section appears.
    ini.WriteNumber(u"NEW"_s, u"A"_s, -6);
    ini.Close();
    QCOMPARE(readFile(path),
             "[SeCtIoN]\r\n\r\nKeY=3\r\n\xc4=7\r\n\xe4=8\r\n\r\n[\xc4]\r\n\r\nk=2\r\nempty="
             "\r\n\r\n[\xe4]\r\n\r\nk="
             "4\r\n\r\n"
             "[new]\r\n\r\na=-6\r\n\r\n"_ba);
}

void TestAsciiIniFile::openFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory") << u"directory"_s;
    QTest::newRow("pipe") << u"pipe"_s;
    QTest::newRow("parent is a file") << u"parent is a file"_s;
}

// These obstacles do not depend on file modes, so the rows behave the same for root. In the
// default mode an open that fails gives one fixed message, without the path or the reason.
void TestAsciiIniFile::openFailures()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path = dir.filePath(IniName);
    if (kind == u"directory") {
        QVERIFY(QDir(dir.path()).mkdir(IniName));
    } else if (kind == u"pipe") {
        // A plain open of a pipe for reading waits for a writer. None exists here, so the open has
        // to refuse the pipe without waiting or the test would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
        writeFile(dir.filePath(u"file"_s), "x");
        // The path leads through a regular file as if it were a folder, so nothing can exist or be
        // created there.
        path = dir.filePath(u"file/"_s + IniName);
    }

    QCOMPARE(errorOf([&] { TAsciiIniFile ini(path); }), u"Cannot open ini-file."_s);

    // The refused open must not have removed or replaced what was at the path. The check also
    // holds for the other two rows, where both sides are false.
    QCOMPARE(QFileInfo(path).isDir(), kind == u"directory");
    if (kind == u"pipe") {
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
    if (kind == u"parent is a file")
        QCOMPARE(readFile(dir.filePath(u"file"_s)), "x"_ba);
}

void TestAsciiIniFile::saveFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("directory vanished") << u"directory vanished"_s;
    QTest::newRow("write fails part-way") << u"write fails part-way"_s;
    QTest::newRow("became a pipe") << u"became a pipe"_s;
}

// Root ignores file modes, so the failures come from a vanished directory, a file size limit
// (as a full disk would stop the write) and a file that is no longer a regular file.
void TestAsciiIniFile::saveFailures()
{
    // The store is opened while all is well and the obstacle is set up afterwards, so the error
    // can only come from saving.
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString sub = dir.filePath(u"sub"_s);
    QVERIFY(QDir().mkdir(sub));
    const QString path = sub + u'/' + IniName;
    const QByteArray old = "[Settings]\r\n\r\nShowHint=False\r\n\r\n";
    if (kind == u"write fails part-way")
        writeFile(path, old);

    TAsciiIniFile ini(path);
    // Makes the store changed, without which Save would do nothing, and makes the text far longer
    // than the 16 bytes allowed below.
    ini.WriteText(u"Settings"_s, u"LastPath"_s, QString(200, u'p'));
    if (kind == u"directory vanished")
        QVERIFY(QDir(sub).removeRecursively());
    // The file did not exist at opening and loading leaves none behind, so the name is still free
    // for the pipe.
    if (kind == u"became a pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    QString error;
    if (kind == u"write fails part-way") {
        // A write past the size limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write fails with an error instead, which the store can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays, so the old value can be set again
        // without privileges.
        small.rlim_cur = 16;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit is lifted straight after the call and the error is checked only later. A check
        // that failed in between would return from the test and leave the limit in force for the
        // rest of the run.
        error = errorOf([&] { ini.Save(); });
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    } else {
        error = errorOf([&] { ini.Save(); });
    }
    // Compares the start only, because the reason after the path differs between the kinds of
    // failure.
    QVERIFY2(error.startsWith(u"Cannot write ini-file "_s + path + u": "_s), qPrintable(error));
    QVERIFY(ini.Changed()); // nothing was saved

    if (kind == u"write fails part-way") {
        // The old text is still whole although the write of the new one had begun.
        QCOMPARE(readFile(path), old);
        QCOMPARE(dirEntries(sub), QStringList {IniName}); // no temporary file left
    }
    if (kind == u"became a pipe")
        QCOMPARE(QFileInfo(path).isFile(), false);
    if (kind == u"directory vanished")
        QVERIFY(!QFileInfo::exists(sub));

    if (kind == u"write fails part-way") {
        ini.Close(); // the limit is gone: the changes were kept and now get saved
        QVERIFY(readFile(path).contains("LastPath=" + QByteArray(200, 'p') + "\r\n"));
    } else {
        // Close reports the same failure and still releases the store.
        QVERIFY(errorOf([&] { ini.Close(); }).startsWith(u"Cannot write ini-file "_s));
        QVERIFY(!ini.Changed());
    }
}

// Both directions of a size change matter when a file is overwritten. The old text is 97 bytes;
// with the value p the new one is 46, so the remaining 51 bytes must be cut off or they would
// trail behind it.
void TestAsciiIniFile::inPlace_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("longer than before") << QString(200, u'p');
    QTest::newRow("shorter than before") << u"p"_s;
}

// A writable file in a folder where no new file can be made: the file itself is rewritten,
// whole, its other sections kept, and nothing else appears in the folder.
void TestAsciiIniFile::inPlace()
{
    QFETCH(QString, value);
    const QByteArray old
            = "[Settings]\r\nLastPath=" + QByteArray(60, 'o') + "\r\n[Other]\r\nX=1\r\n";
    ReadOnlyFolder ro(old, true);
    QVERIFY(ro.ok());
    // Taken before the child runs, for the comparison at the end.
    const ino_t before = inodeOf(ro.path());
    const ChildSave r = saveWithoutPrivileges(ro.path(), {u"Settings"_s, u"LastPath"_s, value});
    // The launcher uses this code when it cannot drop the privileges here. The test then proves
    // nothing either way and is skipped, not failed.
    if (r.code == testsupport::LaunchNotPossible)
        QSKIP("no user namespace here");
    QVERIFY2(r.code == 0, r.errors.constData());
    // Saved, and what the start-up reads.
    QCOMPARE(r.lines,
             (QStringList {u"saved"_s, u"changed 0"_s, u"read Settings/LastPath="_s + value,
                           u"read Other/X=1"_s}));
    QCOMPARE(readFile(ro.path()),
             "[Settings]\r\n\r\nLastPath=" + value.toLatin1()
                     + "\r\n\r\n[Other]\r\n\r\nX=1\r\n\r\n");
    // The same inode means that the file itself was rewritten and not replaced by a new one.
    QCOMPARE(inodeOf(ro.path()), before);
    QCOMPARE(dirEntries(ro.folder()), QStringList {IniName});
}

void TestAsciiIniFile::inPlaceFails_data()
{
    QTest::addColumn<bool>("fileWritable");
    QTest::addColumn<QString>("reason");
    // The reasons are the system's English texts for the errors EACCES and EFBIG.
    QTest::newRow("the file read-only too") << false << u"Permission denied"_s;
    QTest::newRow("no room for the longer text") << true << u"File too large"_s;
}

// Where the rewrite in place cannot be done either, the save fails with the reason and the
// file is left exactly as it was: the room for a longer text is taken before anything is
// overwritten.
void TestAsciiIniFile::inPlaceFails()
{
    QFETCH(bool, fileWritable);
    QFETCH(QString, reason);
    // 83 bytes in all, so the limit below is 93. The new text, with two values of 250 characters,
    // cannot fit under it.
    const QByteArray old = "[Settings]\r\nLastPath=" + QByteArray(60, 'o') + "\r\n";
    ReadOnlyFolder ro(old, fileWritable);
    QVERIFY(ro.ok());
    // Where the file may be written, the disk is full first: no file may grow past its size
    // and a few bytes.
    const QStringList steps = fileWritable
            ? QStringList {u"--file-size-limit"_s, QString::number(old.size() + 10)}
            : QStringList();
    const ChildSave r = saveWithoutPrivileges(ro.path(),
                                              {u"Settings"_s, u"LastPath"_s, QString(250, u'n'),
                                               u"More"_s, u"Key"_s, QString(250, u'm')},
                                              steps);
    if (r.code == testsupport::LaunchNotPossible)
        QSKIP("no user namespace here");
    // Zero although the save is expected to fail, since childSave() reports the failure in its
    // output and not through its exit code.
    QVERIFY2(r.code == 0, r.errors.constData());
    QVERIFY2(r.errors.contains("were not saved"), r.errors.constData());
    QCOMPARE(r.lines.value(1), u"changed 1"_s);
    // Strips the six characters of "error ". If the line does not begin with them it is kept
    // whole, so that an unexpected "saved" appears in the failed comparison.
    const QString error
            = r.lines.value(0).startsWith(u"error "_s) ? r.lines.value(0).mid(6) : r.lines.value(0);
    QCOMPARE(error, u"Cannot write ini-file %1: %2"_s.arg(ro.path(), reason));
    QCOMPARE(readFile(ro.path()), old);
    QCOMPARE(dirEntries(ro.folder()), QStringList {IniName});
}

// An expected error at opening ends the test there, so such a row leaves the save error empty
// without claiming that a save works.
void TestAsciiIniFile::update_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("openError"); // empty: opens
    QTest::addColumn<QString>("saveError"); // empty: saves
    QTest::newRow("no file") << u"missing"_s << QString() << QString();
    QTest::newRow("a link to nowhere") << u"dangling"_s << QString() << QString();
    QTest::newRow("folder removed")
            << u"folder removed"_s << QString() << u"No such file or directory"_s;
    QTest::newRow("a folder") << u"directory"_s << u"not a regular file"_s << QString();
    QTest::newRow("a pipe") << u"pipe"_s << u"not a regular file"_s << QString();
}

// Reading the file again to save it never asks whether it could be made (that question, at the
// end, met a second copy of the program saving at the same moment): a missing file is an empty
// store, and what cannot be written is the save's failure.
void TestAsciiIniFile::update()
{
    // The obstacle is set up before opening, unlike in saveFailures(), to show which of them
    // Update mode reports at once and which only on saving.
    QFETCH(QString, kind);
    QFETCH(QString, openError);
    QFETCH(QString, saveError);
    QTemporaryDir dir;
    const QString sub = dir.filePath(u"sub"_s);
    QVERIFY(QDir().mkdir(sub));
    const QString path = sub + u'/' + IniName;
    if (kind == u"dangling")
        QVERIFY(QFile::link(u"../gone.ini"_s, path));
    else if (kind == u"folder removed")
        QVERIFY(QDir().rmdir(sub));
    else if (kind == u"directory")
        QVERIFY(QDir().mkdir(path));
    else if (kind == u"pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);

    // Held by pointer so that the constructor can run inside errorOf() while the object lives on
    // for the reads and writes after it.
    std::unique_ptr<TAsciiIniFile> ini;
    const QString opened = errorOf(
            [&] { ini = std::make_unique<TAsciiIniFile>(path, TAsciiIniFile::TOpen::Update); });
    if (!openError.isEmpty()) {
        // Update mode gives the path and the reason already at opening, in the wording of a failed
        // save.
        QCOMPARE(opened, u"Cannot write ini-file %1: %2"_s.arg(path, openError));
        return;
    }
    QCOMPARE(opened, u"<no error>"_s);
    QCOMPARE(ini->ReadText(u"S"_s, u"k"_s, u"default"_s), u"default"_s);
    ini->WriteText(u"S"_s, u"k"_s, u"v"_s);
    // Close does the saving here, so its exception carries the save error.
    const QString saved = errorOf([&] { ini->Close(); });
    if (!saveError.isEmpty()) {
        QCOMPARE(saved, u"Cannot write ini-file %1: %2"_s.arg(path, saveError));
        // The save must not bring the removed folder back.
        QVERIFY(!QFileInfo::exists(sub));
        return;
    }
    QCOMPARE(saved, u"<no error>"_s);
    // The link target ../gone.ini is relative to the folder sub, so it names a file in the
    // temporary folder itself. The save creates that file.
    const QString written = kind == u"dangling" ? dir.filePath(u"gone.ini"_s) : path;
    QCOMPARE(readFile(written), "[S]\r\n\r\nk=v\r\n\r\n"_ba);
}

// The program's folder removed while it runs: nothing is written elsewhere, and the message
// names the folder it was.
void TestAsciiIniFile::currentFolderRemoved()
{
    QTemporaryDir dir;
    const QString sub = dir.filePath(u"sub"_s);
    QVERIFY(QDir().mkdir(sub));
    const QString cwd = QDir::currentPath();
    // Goes back to the old folder on every way out, a failed check included, because the current
    // folder belongs to the whole process. Declared after dir, the guard runs before dir is
    // deleted.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(cwd); });
    QVERIFY(QDir::setCurrent(sub));
    // Linux allows an empty folder to be removed while it is the current one; the process then
    // stands in a folder that has no path any more.
    QVERIFY(QDir().rmdir(sub));

    // A relative name, so the store has to work out the folder itself, which by now is gone.
    // Opening still succeeds and the failure comes with Close.
    TAsciiIniFile ini(IniName, TAsciiIniFile::TOpen::Update);
    ini.WriteText(u"S"_s, u"k"_s, u"v"_s);
    QCOMPARE(errorOf([&] { ini.Close(); }),
             u"Cannot write ini-file %1/%2: the folder no longer exists"_s.arg(sub, IniName));
    QCOMPARE(dirEntries(dir.path()), QStringList());
}

void TestAsciiIniFile::saveOnlyWhenChanged()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(IniName);
    writeFile(path, "[S]\r\nk=1\r\n");

    TAsciiIniFile ini(path);
    QVERIFY(!ini.Changed());
    // Changing the file behind the store's back makes a needless write visible: it would put the
    // loaded text back over this one.
    writeFile(path, "edited meanwhile");
    ini.Save();
    QCOMPARE(readFile(path), "edited meanwhile"_ba); // nothing written, nothing saved

    ini.WriteNumber(u"S"_s, u"k"_s, 1); // the same value still counts as a change
    QVERIFY(ini.Changed());
    ini.Save();
    QVERIFY(!ini.Changed());
    QCOMPARE(readFile(path), "[S]\r\n\r\nk=1\r\n\r\n"_ba);

    writeFile(path, "edited again");
    // Everything was saved above, so Close must leave the outside edit alone as well.
    ini.Close();
    QCOMPARE(readFile(path), "edited again"_ba);
}

void TestAsciiIniFile::closeAndDestructor()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(IniName);
    {
        TAsciiIniFile ini(path);
        ini.WriteText(u"S"_s, u"k"_s, u"v"_s);
        // Has to be announced before the store is destroyed at the end of the block. Qt Test also
        // fails the test if the expected warning does not come.
        QTest::ignoreMessage(QtWarningMsg,
                             u"The changes to the settings file %1 were not saved."_s.arg(path)
                                     .toLocal8Bit()
                                     .constData());
    }
    QVERIFY(!QFileInfo::exists(path)); // destruction does not save

    TAsciiIniFile ini(path);
    ini.WriteText(u"S"_s, u"k"_s, u"v"_s);
    ini.Close();
    QCOMPARE(readFile(path), "[S]\r\n\r\nk=v\r\n\r\n"_ba);
    // Close empties the store, so the value that was just saved is no longer found and the default
    // is returned.
    QCOMPARE(ini.ReadText(u"S"_s, u"k"_s, u"gone"_s), u"gone"_s);
    // A write after Close would save a file holding only that entry.
    QVERIFY(errorOf([&] { ini.WriteText(u"S"_s, u"x"_s, u"1"_s); }).contains(u"closed"_s));
    // A second Close is allowed and writes nothing; the file keeps the entry from the first one.
    ini.Close();
    QCOMPARE(readFile(path), "[S]\r\n\r\nk=v\r\n\r\n"_ba);
}

// Opens the store through a link and checks that the save reaches the file behind it while the
// link and the file's mode stay as they were.
void TestAsciiIniFile::symlinkAndPermissions()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(u"real"_s));
    const QString target = dir.filePath(u"real/settings.ini"_s);
    const QString link = dir.filePath(IniName);
    writeFile(target, "[Other]\r\nX=1\r\n");
    // 0640 is not what a new file gets under the common umask of 022, which is 0644, so a save
    // that lost the old mode would be noticed.
    QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    QVERIFY(QFile::link(u"real/settings.ini"_s, link));

    TAsciiIniFile ini(link);
    ini.WriteFlag(u"Settings"_s, u"ShowHint"_s, false);
    ini.Close();

    // Writing a new file over the name that was opened would have turned the link into a regular
    // file and left the target with its old text.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readFile(target),
             "[Other]\r\n\r\nX=1\r\n\r\n[Settings]\r\n\r\nShowHint=False\r\n\r\n"_ba);
    struct stat st
    {
    };
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type
    // that st_mode also holds.
    QCOMPARE(st.st_mode & 07777, 0640u);
    // Looks beside the target and not beside the link, for a temporary file left next to the real
    // one.
    QCOMPARE(dirEntries(dir.filePath(u"real"_s)), QStringList {u"settings.ini"_s});
}

// Changes the current folder between opening and saving. The file must appear in the folder that
// was current at opening, even though only a bare name was given.
void TestAsciiIniFile::nameResolvedWhenOpened()
{
    QTemporaryDir first;
    QTemporaryDir second;
    const QString cwd = QDir::currentPath();
    const auto restore = qScopeGuard([&] { QDir::setCurrent(cwd); });

    QVERIFY(QDir::setCurrent(first.path()));
    TAsciiIniFile ini(IniName);
    // The name is reported as it was passed in, although the place to save to is already settled.
    QCOMPARE(ini.FileName(), IniName);
    QVERIFY(QDir::setCurrent(second.path()));
    ini.WriteText(u"S"_s, u"k"_s, u"v"_s);
    ini.Close();

    QCOMPARE(readFile(first.filePath(IniName)), "[S]\r\n\r\nk=v\r\n\r\n"_ba);
    QCOMPARE(dirEntries(second.path()), QStringList());
}

int main(int argc, char **argv)
{
    // Needed before the branch below: the child takes its arguments from it, and the tests ask it
    // for the path of the executable to start again. The branch must come before Qt Test sees the
    // arguments, since --save is no option of its own, and mid(2) drops the program name and
    // --save so that the path comes first.
    QCoreApplication app(argc, argv);
    // The child of saveWithoutPrivileges().
    if (argc > 2 && !std::strcmp(argv[1], "--save"))
        return childSave(app.arguments().mid(2));
    TestAsciiIniFile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_asciiinifile.moc"

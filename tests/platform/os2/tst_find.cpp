/*
 * Runs the DosFindFirst, DosFindNext and DosFindClose calls against a folder of known entries and
 * checks the names, attributes, sizes, dates and return codes they give. init() builds the folder
 * anew for each data row and maps drive W: onto its parent; cleanup() takes both away again. Most
 * checks go through findAll(), which drains one search into a Found; the tests of handles,
 * arguments and details call the API directly. The drive map belongs to the process and not to the
 * test object, so it has to be reset between rows. main() doubles as a small helper program that
 * unreadable() starts without privileges.
 */
#include "platform/os2/os2host.h"
#include "support_os2.h"
#include "tests/support/privileges.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The outcome of one whole search. The map gives an entry by its name, while the list keeps what
// the map would hide: a name delivered twice stands twice in the list but once in the map.
struct Found
{
    APIRET firstRc = NO_ERROR;
    // The code that ended the search. When the first call fails it equals firstRc, as the loop
    // then never runs.
    APIRET endRc = NO_ERROR;
    QMap<QByteArray, FILEFINDBUF3> entries;
    QByteArrayList order;
};

// Runs a whole search the way the work list does: one name per call until the first failure.
Found findAll(const QByteArray &spec, ULONG mask)
{
    // Asks for a handle of its own by passing HDIR_CREATE, so that a search here cannot disturb
    // another one that is open.
    Found f;
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 buf;
    ULONG count = 1;
    APIRET rc = DosFindFirst(spec.constData(), &h, mask, &buf, sizeof buf, &count, FIL_STANDARD);
    f.firstRc = rc;
    while (rc == NO_ERROR) {
        // Built from the length field rather than up to the NUL, so a wrong cchName shows up as a
        // wrong name.
        const QByteArray name(buf.achName, buf.cchName);
        f.entries.insert(name, buf);
        f.order << name;
        // The count goes both ways: entries wanted going in, entries delivered coming out. It is
        // set again before each call so that the request does not depend on what the last call
        // wrote.
        count = 1;
        rc = DosFindNext(h, &buf, sizeof buf, &count);
    }
    f.endRc = rc;
    // The result is dropped on purpose of the loop above: after a failed first call there is no
    // handle to close, and unreadable() checks that case by itself.
    DosFindClose(h);
    return f;
}

// The order in which a directory yields its names is up to the file system, so both sides of a
// comparison are sorted by bytes first. Duplicates stay and make the lists differ.
QByteArrayList sorted(QByteArrayList l)
{
    std::sort(l.begin(), l.end());
    return l;
}

} // namespace

// Qt Test calls init() and cleanup() around each row of a data-driven test, not once per function,
// so a test may change the folder without affecting the next row. The _data functions run before
// init(), which is why their rows hold patterns and relative paths and never m_dir.
class TestFind : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void patternsAndMasks_data();
    void patternsAndMasks();
    void attributesAndDates();
    void hostDetails();
    void drivePaths_data();
    void drivePaths();
    void unreadable_data();
    void unreadable();
    void handles();
    void badArguments();
    void manyNames();

private:
    // The default content is one byte long; hostDetails() relies on that when it checks the size
    // seen through filelink.
    void makeFile(const QString &name, const QByteArray &content = "x");

    // Held by pointer so that cleanup() can delete the folder and init() can make a fresh one on
    // the same test object.
    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_dir;
    QByteArray m_spec;
    // The descriptor bound to the entry "sock", or -1 while there is none. init() opens it and
    // cleanup() closes it.
    int m_socket = -1;
};

void TestFind::makeFile(const QString &name, const QByteArray &content)
{
    QFile f(m_dir + QLatin1Char('/') + name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// Makes one entry of each kind the tests tell apart: upper and lower case names, a name without a
// dot, names beginning with a dot, a non-ASCII name, a read-only file, folders, links to a file,
// to a folder and to nothing, a fifo and a socket. A new entry here also changes the expected
// lists in patternsAndMasks_data().
void TestFind::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    QVERIFY(QDir(m_tmp->path()).mkdir("FIX"));
    m_dir = m_tmp->path() + "/FIX";
    m_spec = QFile::encodeName(m_dir) + "/*.*";
    makeFile("XR_M015.1DK", "12345");
    makeFile("xr_m015.2dk");
    makeFile("readme.txt");
    makeFile("NODOT");
    makeFile(".hidden");
    makeFile("Fixpäck.3DK");
    makeFile("locked.dat");
    QVERIFY(QFile::setPermissions(m_dir + "/locked.dat", QFile::ReadOwner | QFile::ReadGroup));
    QVERIFY(QDir(m_dir).mkdir("subdir"));
    QVERIFY(QDir(m_dir).mkdir(".git"));
    QVERIFY(QFile::link(m_dir + "/readme.txt", m_dir + "/filelink"));
    QVERIFY(QFile::link(m_dir + "/subdir", m_dir + "/dirlink"));
    // The target is never created, so this link stays broken and counts as a system entry instead
    // of a file.
    QVERIFY(QFile::link(m_dir + "/gone", m_dir + "/dangling"));
    QVERIFY(mkfifo(QFile::encodeName(m_dir + "/pipe").constData(), 0644) == 0);
    // A socket gets its directory entry only from bind(); socket() alone leaves nothing in the
    // folder to find.
    m_socket = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray sock = QFile::encodeName(m_dir + "/sock");
    // sun_path is a short fixed array. Strictly less leaves room for the terminating NUL, which
    // the zeroed structure already supplies after the copied bytes.
    QVERIFY(size_t(sock.size()) < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock.constData(), sock.size());
    QVERIFY(bind(m_socket, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0);

    // A drive is a link in the map folder, named by its letter and a colon. "w:" leads to the
    // parent of FIX, so W:\fix\readme.txt ends at the file in m_dir once the case of the folder is
    // matched.
    QVERIFY(QDir(m_tmp->path()).mkdir("map"));
    QVERIFY(QFile::link(m_tmp->path(), m_tmp->path() + "/map/w:"));
    os2host::setDriveMapDir((m_tmp->path() + "/map").toStdString());
}

void TestFind::cleanup()
{
    // Reset before the folder it points into is deleted, so no later search resolves a drive
    // through a path that is gone.
    os2host::setDriveMapDir({});
    if (m_socket >= 0)
        close(m_socket);
    // Marks the descriptor as closed, so a cleanup() after an init() that stopped early does not
    // close the same number again.
    m_socket = -1;
    m_tmp.reset();
}

void TestFind::patternsAndMasks_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<QByteArrayList>("expected");

    // What the 0x23 mask lets through: regular files including hidden ones, and the link to a
    // file, which is judged by its target.
    const QByteArrayList files {"XR_M015.1DK", "xr_m015.2dk", "readme.txt", "NODOT",
                                ".hidden",     "Fixpäck.3DK", "locked.dat", "filelink"};
    // 0x23 is FILE_ARCHIVED, FILE_HIDDEN and FILE_READONLY. Files without a dot are listed too,
    // since *.* stands for every name.
    QTest::newRow("work list mask") << QByteArray("*.*") << 0x23u << files;
    QTest::newRow("plain mask keeps read-only, drops hidden")
            << QByteArray("*.*") << 0x00u
            << QByteArrayList {"XR_M015.1DK", "xr_m015.2dk", "readme.txt", "NODOT",
                               "Fixpäck.3DK", "locked.dat",  "filelink"};
    // 0x37 adds FILE_DIRECTORY and FILE_SYSTEM to 0x23, which brings in the folders, the broken
    // link, the fifo and the socket.
    QTest::newRow("existence test mask")
            << QByteArray("*.*") << 0x37u
            << files + QByteArrayList {"subdir", ".git", "dirlink", "dangling", "pipe", "sock"};
    // The attribute bits widen a search and do not narrow it: ordinary files come along although
    // only FILE_SYSTEM is asked for. Hidden files and folders stay out for want of their own bits.
    QTest::newRow("system entries only with their bit")
            << QByteArray("*") << uint(FILE_SYSTEM)
            << QByteArrayList {"XR_M015.1DK", "xr_m015.2dk", "readme.txt", "NODOT", "Fixpäck.3DK",
                               "locked.dat",  "filelink",    "dangling",   "pipe",  "sock"};
    // A MUST_HAVE bit does narrow the search, so regular files drop out. FILE_HIDDEN is still
    // needed for .git, and dirlink counts as a folder because its target is one.
    QTest::newRow("must have directory")
            << QByteArray("*") << uint(FILE_DIRECTORY | FILE_HIDDEN | MUST_HAVE_DIRECTORY)
            << QByteArrayList {"subdir", ".git", "dirlink"};
    QTest::newRow("filter ignores case")
            << QByteArray("*.?DK") << 0x23u
            << QByteArrayList {"XR_M015.1DK", "xr_m015.2dk", "Fixpäck.3DK"};
    QTest::newRow("question mark")
            << QByteArray("xr_m01?.?dk") << 0x23u << QByteArrayList {"XR_M015.1DK", "xr_m015.2dk"};
    QTest::newRow("question mark may match nothing before a dot")
            << QByteArray("readme??.txt") << 0x23u << QByteArrayList {"readme.txt"};
    // The mask admits .hidden, but the name has a dot and so does not fit the pattern.
    QTest::newRow("trailing dot means no extension")
            << QByteArray("*.") << 0x23u << QByteArrayList {"NODOT", "filelink"};
    QTest::newRow("name.* matches the bare name")
            << QByteArray("nodot.*") << 0x23u << QByteArrayList {"NODOT"};
    QTest::newRow("plain name any case")
            << QByteArray("README.TXT") << 0x23u << QByteArrayList {"readme.txt"};
    QTest::newRow("utf-8 name") << QByteArray("fixpä*") << 0x23u << QByteArrayList {"Fixpäck.3DK"};
    QTest::newRow("no match") << QByteArray("*.zip") << 0x37u << QByteArrayList {};
}

void TestFind::patternsAndMasks()
{
    QFETCH(QByteArray, pattern);
    QFETCH(uint, mask);
    QFETCH(QByteArrayList, expected);
    // The pattern is joined as bytes, not through QString, so the search gets just what the row
    // holds.
    const Found f = findAll(QFile::encodeName(m_dir) + '/' + pattern, mask);
    // Compares the list and not the map's keys, so an entry delivered twice fails the test.
    QCOMPARE(sorted(f.order), sorted(expected));
    QCOMPARE(f.endRc, ERROR_NO_MORE_FILES);
    // With no match at all the first call itself must report the end, rather than succeed with an
    // empty entry.
    if (expected.isEmpty())
        QCOMPARE(f.firstRc, ERROR_NO_MORE_FILES);
}

void TestFind::attributesAndDates()
{
    // The time is local, as are the packed fields checked below. The seconds are even because the
    // packed form counts in steps of two.
    const QDateTime written(QDate(2021, 3, 4), QTime(5, 6, 8));
    QFile f(m_dir + "/XR_M015.1DK");
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(written, QFileDevice::FileModificationTime));
    f.close();

    const Found found = findAll(m_spec, 0x37);
    const auto attr = [&](const char *name) { return found.entries.value(name).attrFile; };
    QCOMPARE(attr("XR_M015.1DK"), ULONG(FILE_ARCHIVED));
    QCOMPARE(attr("locked.dat"), ULONG(FILE_ARCHIVED | FILE_READONLY));
    QCOMPARE(attr(".hidden"), ULONG(FILE_ARCHIVED | FILE_HIDDEN));
    QCOMPARE(attr(".git"), ULONG(FILE_DIRECTORY | FILE_HIDDEN));
    QCOMPARE(attr("subdir"), ULONG(FILE_DIRECTORY));
    QCOMPARE(attr("dirlink"), ULONG(FILE_DIRECTORY));
    QCOMPARE(attr("filelink"), ULONG(FILE_ARCHIVED));
    QCOMPARE(attr("pipe"), ULONG(FILE_SYSTEM));
    QCOMPARE(attr("dangling"), ULONG(FILE_SYSTEM));

    const FILEFINDBUF3 e = found.entries.value("XR_M015.1DK");
    QCOMPARE(e.cbFile, ULONG(5));
    // The length of "XR_M015.1DK" without its NUL, which the next check finds at index 11.
    QCOMPARE(e.cchName, UCHAR(11));
    QCOMPARE(e.achName[11], '\0');
    // Seven bits of years since 1980, four of month, five of day: 41, 3 and 4 give 20992 + 96 + 4
    // = 21092.
    QCOMPARE(e.fdateLastWrite.value, USHORT(((2021 - 1980) << 9) | (3 << 5) | 4));
    // Five bits of hour, six of minute, five of seconds halved: 05:06:08 gives 10240 + 192 + 4 =
    // 10436.
    QCOMPARE(e.ftimeLastWrite.value, USHORT((5 << 11) | (6 << 5) | 4));
    // Zero marks the last entry in the buffer; with one entry per call that is the only one.
    QCOMPARE(e.oNextEntryOffset, ULONG(0));
    // Names are the host's bytes.
    QVERIFY(found.entries.contains("Fixpäck.3DK"));
}

// Beyond what the find structure holds: sizes past 4 GiB, dates before 1980 and after 2107,
// and which names are links and where a link cannot be followed.
void TestFind::hostDetails()
{
    // Used after makeFile() has closed the file, since writing would move the date again. Opening
    // for reading and writing keeps the content.
    const auto setTime = [&](const QString &name, const QDateTime &when) {
        QFile f(m_dir + u'/' + name);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
    };
    const QDateTime old(QDate(1901, 12, 20), QTime(12, 0), Qt::UTC);
    const QDateTime later(QDate(2150, 6, 1), QTime(12, 0), Qt::UTC);
    makeFile("old.1dk");
    setTime("old.1dk", old);
    makeFile("later.1dk");
    setTime("later.1dk", later);
    makeFile("large.img");
    QFile large(m_dir + "/large.img");
    // Sparse: no disk space needed.
    QVERIFY(large.resize(5LL << 30));
    // A link to itself: following it fails with ELOOP, where the broken link fails with ENOENT.
    QVERIFY(QFile::link(m_dir + "/loop", m_dir + "/loop"));

    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 buf;
    ULONG count = 1;
    QMap<QByteArray, os2host::FindDetails> details;
    QMap<QByteArray, FILEFINDBUF3> entries;
    APIRET rc = DosFindFirst(m_spec.constData(), &h, 0x37, &buf, sizeof buf, &count, FIL_STANDARD);
    while (rc == NO_ERROR) {
        // findDetails() speaks of the entry the handle delivered last, so it must be asked before
        // the next DosFindNext().
        os2host::FindDetails d;
        QCOMPARE(os2host::findDetails(h, d), APIRET(NO_ERROR));
        details.insert(QByteArray(buf.achName, buf.cchName), d);
        entries.insert(QByteArray(buf.achName, buf.cchName), buf);
        count = 1;
        rc = DosFindNext(h, &buf, sizeof buf, &count);
    }
    QCOMPARE(rc, APIRET(ERROR_NO_MORE_FILES));
    QCOMPARE(DosFindClose(h), APIRET(NO_ERROR));
    // The details go with the handle: once the search is closed there are none to be had.
    os2host::FindDetails none;
    QCOMPARE(os2host::findDetails(h, none), APIRET(ERROR_INVALID_HANDLE));

    QCOMPARE(details.value("old.1dk").modified, old.toSecsSinceEpoch());
    QCOMPARE(details.value("later.1dk").modified, later.toSecsSinceEpoch());
    // What the find structure makes of them stays as it was.
    QCOMPARE(entries.value("old.1dk").fdateLastWrite.value, USHORT((1 << 5) | 1));
    // The packed year ends at 1980 + 127 = 2107, so a date in 2150 is held at the last day that
    // fits, 31 December 2107. The date of 1901 above is likewise held at the first, 1 January
    // 1980.
    QCOMPARE(entries.value("later.1dk").fdateLastWrite.value, USHORT((127 << 9) | (12 << 5) | 31));
    QCOMPARE(details.value("large.img").size, 5ULL << 30);
    // 5 GiB is 5368709120 bytes, more than 32 bits hold. The field stops at its maximum instead of
    // wrapping round to 1 GiB, while the details give the true size.
    QCOMPARE(entries.value("large.img").cbFile, ULONG(0xFFFFFFFFu));
    QCOMPARE(details.value("XR_M015.1DK").size, 5ULL);

    // For each name, whether it is a link and the errno met when following it. The error is 0 both
    // for entries that are no links and for links that lead somewhere.
    const struct
    {
        const char *name;
        bool link;
        int error;
    } links[] = {{"XR_M015.1DK", false, 0}, {"subdir", false, 0},       {"filelink", true, 0},
                 {"dirlink", true, 0},      {"dangling", true, ENOENT}, {"loop", true, ELOOP}};
    for (const auto &l : links) {
        QVERIFY2(details.contains(l.name), l.name);
        QCOMPARE(details.value(l.name).link, l.link);
        QCOMPARE(details.value(l.name).linkError, l.error);
    }
    QCOMPARE(entries.value("loop").attrFile, ULONG(FILE_SYSTEM));
    // A link that leads somewhere has its target's size; one that does not, its own date.
    QCOMPARE(details.value("filelink").size, 1ULL);
    // init() made the link moments ago, so its own date lies near the present; the ten minutes
    // allow for a slow run.
    QVERIFY(qAbs(details.value("dangling").modified - QDateTime::currentSecsSinceEpoch()) < 600);
}

void TestFind::drivePaths_data()
{
    QTest::addColumn<QByteArray>("spec");
    QTest::addColumn<uint>("mask");
    QTest::addColumn<uint>("firstRc");
    QTest::addColumn<QByteArrayList>("expected");

    QTest::newRow("folder in other case")
            << QByteArray("W:\\fix\\*.?dk") << 0x23u << uint(NO_ERROR)
            << QByteArrayList {"XR_M015.1DK", "xr_m015.2dk", "Fixpäck.3DK"};
    QTest::newRow("existence test") << QByteArray("w:\\Fix\\SUBDIR") << 0x37u << uint(NO_ERROR)
                                    << QByteArrayList {"subdir"};
    QTest::newRow("forward slashes") << QByteArray("w:/FIX/readme.txt") << 0x23u << uint(NO_ERROR)
                                     << QByteArrayList {"readme.txt"};
    // Without a separator after the colon the path still starts at the drive's root. The mask is
    // 0x37 because FIX is a folder, which 0x23 would leave out.
    QTest::newRow("root without separator")
            << QByteArray("W:FIX") << 0x37u << uint(NO_ERROR) << QByteArrayList {"FIX"};
    QTest::newRow("missing folder") << QByteArray("W:\\nothere\\*.*") << 0x37u
                                    << uint(ERROR_PATH_NOT_FOUND) << QByteArrayList {};
    // The map folder holds no link for Q:, which is told apart from a folder missing on a mapped
    // drive.
    QTest::newRow("unmapped drive")
            << QByteArray("Q:\\*.*") << 0x37u << uint(ERROR_INVALID_DRIVE) << QByteArrayList {};
}

void TestFind::drivePaths()
{
    QFETCH(QByteArray, spec);
    QFETCH(uint, mask);
    QFETCH(uint, firstRc);
    QFETCH(QByteArrayList, expected);
    const Found f = findAll(spec, mask);
    QCOMPARE(uint(f.firstRc), firstRc);
    QCOMPARE(sorted(f.order), sorted(expected));
}

void TestFind::unreadable_data()
{
    QTest::addColumn<QString>("sub");
    QTest::addColumn<uint>("rc");
    QTest::newRow("missing") << "nothere/*.*" << uint(ERROR_PATH_NOT_FOUND);
    QTest::newRow("a file as folder") << "readme.txt/*.*" << uint(ERROR_PATH_NOT_FOUND);
    // Opening a fifo for reading normally blocks until a writer comes, so this row also shows that
    // the search does not wait on one.
    QTest::newRow("a fifo as folder") << "pipe/*.*" << uint(ERROR_PATH_NOT_FOUND);
    // The folder exists but no name follows the separator, so the search finds nothing instead of
    // failing on the path.
    QTest::newRow("ends in a separator") << "subdir/" << uint(ERROR_NO_MORE_FILES);
    QTest::newRow("no permission") << "closed/*.*" << uint(ERROR_ACCESS_DENIED);
}

void TestFind::unreadable()
{
    QFETCH(QString, sub);
    QFETCH(uint, rc);
    const QByteArray spec = QFile::encodeName(m_dir + QLatin1Char('/') + sub);
    if (sub.startsWith("closed")) {
        // The search in a child without privileges, as the superuser reads every folder.
        QVERIFY(QDir(m_dir).mkdir("closed"));
        // Takes every permission away. The guard below gives the owner's back on each way out,
        // including a failed check or a skip, as QTemporaryDir has to read the folder to remove
        // it.
        QVERIFY(QFile::setPermissions(m_dir + "/closed", {}));
        const auto reopen = qScopeGuard([&] {
            QFile::setPermissions(m_dir + "/closed",
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        QProcess p;
        // Starts this same test binary with --find-first, which main() answers before any test
        // runs.
        const QStringList command = testsupport::withoutPrivileges(
                {QCoreApplication::applicationFilePath(), QStringLiteral("--find-first"),
                 QFile::decodeName(spec)});
        p.start(command.first(), command.mid(1));
        QVERIFY(p.waitForFinished(60000));
        // The launcher's own code for a system that does not allow such a child: the row is
        // skipped, as nothing was tested.
        if (p.exitCode() == testsupport::LaunchNotPossible)
            QSKIP("no user namespace here");
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
        // Its result, the count it gave and what closing the handle gave.
        QCOMPARE(p.readAllStandardOutput().trimmed(),
                 QByteArray::number(rc) + " 0 " + QByteArray::number(ERROR_INVALID_HANDLE));
        // The child has made the search and the checks on its handle, so the direct call below
        // must not run for this row.
        return;
    }
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 buf;
    ULONG count = 1;
    QCOMPARE(uint(DosFindFirst(spec.constData(), &h, 0x23, &buf, sizeof buf, &count, FIL_STANDARD)),
             rc);
    // The call took in 1 and must give back 0, so that a caller going by the count alone does not
    // read the untouched buffer.
    QCOMPARE(count, ULONG(0));
    // A failed search keeps no handle.
    QCOMPARE(DosFindClose(h), ERROR_INVALID_HANDLE);
}

void TestFind::handles()
{
    HDIR a = HDIR_CREATE, b = HDIR_CREATE;
    FILEFINDBUF3 buf;
    ULONG count = 1;
    // Matches a single file, so search b is used up after its first call while search a still has
    // names left.
    const QByteArray one = QFile::encodeName(m_dir) + "/*.1dk";
    QCOMPARE(DosFindFirst(m_spec.constData(), &a, 0x23, &buf, sizeof buf, &count, FIL_STANDARD),
             NO_ERROR);
    QCOMPARE(DosFindFirst(one.constData(), &b, 0x23, &buf, sizeof buf, &count, FIL_STANDARD),
             NO_ERROR);
    QVERIFY(a != b && a != HDIR_CREATE && b != HDIR_CREATE);
    QCOMPARE(QByteArray(buf.achName), QByteArray("XR_M015.1DK"));
    // The two searches run side by side.
    QCOMPARE(DosFindNext(b, &buf, sizeof buf, &count), ERROR_NO_MORE_FILES);
    QCOMPARE(count, ULONG(0));
    count = 1;
    // Asking again after the end gives the same answer; the handle stays valid until it is closed.
    QCOMPARE(DosFindNext(b, &buf, sizeof buf, &count), ERROR_NO_MORE_FILES);
    count = 1;
    QCOMPARE(DosFindNext(a, &buf, sizeof buf, &count), NO_ERROR);

    // An entry that does not fit waits for a buffer that does.
    count = 1;
    // Room for one byte of name, too little for any name in the folder with its NUL. The call
    // fails without moving on, and the search can still be continued with a larger buffer.
    QCOMPARE(DosFindNext(a, &buf, offsetof(FILEFINDBUF3, achName) + 1, &count),
             ERROR_BUFFER_OVERFLOW);
    char big[sizeof(FILEFINDBUF3)];
    count = 1;
    QCOMPARE(DosFindNext(a, big, sizeof big, &count), NO_ERROR);
    QCOMPARE(count, ULONG(1));

    QCOMPARE(DosFindClose(a), NO_ERROR);
    // A closed handle is refused by both calls from here on, and closing a does not touch b.
    QCOMPARE(DosFindClose(a), ERROR_INVALID_HANDLE);
    QCOMPARE(DosFindNext(a, &buf, sizeof buf, &count), ERROR_INVALID_HANDLE);
    QCOMPARE(DosFindClose(b), NO_ERROR);

    // The system handle is reused without a close.
    HDIR sys = HDIR_SYSTEM;
    // The second round starts a new search on a handle that is still open. It must succeed and
    // leave the handle's value as it was, since HDIR_SYSTEM is fixed and not handed out.
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(DosFindFirst(m_spec.constData(), &sys, 0x23, &buf, sizeof buf, &count,
                              FIL_STANDARD),
                 NO_ERROR);
        QCOMPARE(sys, HDIR_SYSTEM);
    }
    QCOMPARE(DosFindClose(HDIR_SYSTEM), NO_ERROR);
}

// Each call breaks one argument and leaves the others good, so the code it returns can come from
// that argument alone.
void TestFind::badArguments()
{
    HDIR h = HDIR_CREATE;
    FILEFINDBUF3 buf;
    ULONG count = 1;
    const char *spec = m_spec.constData();
    QCOMPARE(DosFindFirst(nullptr, &h, 0x23, &buf, sizeof buf, &count, FIL_STANDARD),
             ERROR_INVALID_PARAMETER);
    QCOMPARE(DosFindFirst(spec, nullptr, 0x23, &buf, sizeof buf, &count, FIL_STANDARD),
             ERROR_INVALID_PARAMETER);
    QCOMPARE(DosFindFirst(spec, &h, 0x23, nullptr, sizeof buf, &count, FIL_STANDARD),
             ERROR_INVALID_PARAMETER);
    QCOMPARE(DosFindFirst(spec, &h, 0x23, &buf, sizeof buf, &count, 2), ERROR_INVALID_LEVEL);
    // 0x40 is not among the attribute bits a search accepts, so the mask is refused rather than
    // the bit ignored.
    QCOMPARE(DosFindFirst(spec, &h, 0x40, &buf, sizeof buf, &count, FIL_STANDARD),
             ERROR_INVALID_PARAMETER);
    // Four bytes do not hold even the fixed part of an entry, which is reported as a buffer too
    // small and not as a bad argument.
    QCOMPARE(DosFindFirst(spec, &h, 0x23, &buf, 4, &count, FIL_STANDARD), ERROR_BUFFER_OVERFLOW);
    count = 0;
    QCOMPARE(DosFindFirst(spec, &h, 0x23, &buf, sizeof buf, &count, FIL_STANDARD),
             ERROR_INVALID_PARAMETER);
    // Neither HDIR_CREATE, HDIR_SYSTEM nor a handle given out here. The call must refuse it and
    // leave the caller's variable unchanged.
    h = 0x12345;
    count = 1;
    QCOMPARE(DosFindFirst(spec, &h, 0x23, &buf, sizeof buf, &count, FIL_STANDARD),
             ERROR_INVALID_HANDLE);
    QCOMPARE(h, HDIR(0x12345));
}

void TestFind::manyNames()
{
    // Enough names for several batches of a large directory, with sizes, read-only files and
    // folders spread among them, so that each entry must come with its own attributes.
    QVERIFY(QDir(m_tmp->path()).mkdir("many"));
    const QString many = m_tmp->path() + "/many";
    QMap<QByteArray, std::pair<ULONG, ULONG>> made; // attributes, size
    // The attributes follow from the number by coprime steps, so neighbours differ: 3 is a folder,
    // 5 is IMG5.1dk with 5 bytes and read-only, 6 is IMG6 with 6 bytes and writable.
    for (int i = 0; i < 5000; ++i) {
        const QByteArray name = "IMG" + QByteArray::number(i) + (i % 2 ? ".1dk" : "");
        const QString path = many + QLatin1Char('/') + QString::fromLatin1(name);
        // Folders are left out of the expected map, because the mask 0x23 below does not ask for
        // them. That takes 455 of the 5000 names and leaves 4545 files.
        if (i % 11 == 3) {
            QVERIFY(QDir().mkdir(path));
            continue;
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(i % 13, 'x'));
        f.close();
        ULONG attr = FILE_ARCHIVED;
        if (i % 7 == 5) {
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
            attr |= FILE_READONLY;
        }
        made.insert(name, {attr, ULONG(i % 13)});
    }
    const Found f = findAll(QFile::encodeName(many) + "/*.*", 0x23);
    QCOMPARE(f.endRc, ERROR_NO_MORE_FILES);
    // The list is compared by size and then name by name; as names cannot repeat in the map, equal
    // sizes also rule out that one stands in for another unless it came twice.
    QCOMPARE(f.order.size(), made.size());
    for (const QByteArray &name : f.order) {
        // Must come before made[name] below, which would quietly insert an empty entry for an
        // unknown name.
        QVERIFY2(made.contains(name), name.constData());
        // The map is const here, so the subscript returns a copy, which the reference keeps alive
        // to the end of the loop's body.
        const FILEFINDBUF3 &e = f.entries[name];
        QCOMPARE(e.attrFile, made[name].first);
        QCOMPARE(e.cbFile, made[name].second);
        QCOMPARE(QByteArray(e.achName, e.cchName), name);
    }

    // Closed while names are still being read ahead: the search lets go of its directory and
    // its threads, and the next one lists every name again.
    for (const int taken : {1, 300, 2000}) {
        HDIR h = HDIR_CREATE;
        FILEFINDBUF3 buf;
        ULONG count = 1;
        const QByteArray spec = QFile::encodeName(many) + "/*.*";
        QCOMPARE(DosFindFirst(spec.constData(), &h, 0x23, &buf, sizeof buf, &count, FIL_STANDARD),
                 NO_ERROR);
        // Starts at 1 because DosFindFirst has already delivered a name. Even 2000 stays well
        // below the 4545 files, so no round reaches the end before the close.
        for (int i = 1; i < taken; ++i)
            QCOMPARE(DosFindNext(h, &buf, sizeof buf, &count), NO_ERROR);
        QCOMPARE(DosFindClose(h), NO_ERROR);
    }
    QCOMPARE(sorted(findAll(QFile::encodeName(many) + "/*.*", 0x23).order), sorted(f.order));
}

// Written out instead of using a QTEST macro, as the helper mode has to be handled before Qt Test
// sees the arguments.
int main(int argc, char **argv)
{
    // The search of unreadable() in a child: its result, count and the close's result.
    if (argc == 3 && !std::strcmp(argv[1], "--find-first")) {
        HDIR h = HDIR_CREATE;
        FILEFINDBUF3 buf;
        ULONG count = 1;
        const APIRET rc = DosFindFirst(argv[2], &h, 0x23, &buf, sizeof buf, &count, FIL_STANDARD);
        // The result and the count are stored before this line, so closing the handle among the
        // arguments cannot change them. unreadable() compares the three numbers as text.
        std::printf("%lu %lu %lu\n", (unsigned long)rc, (unsigned long)count,
                    (unsigned long)DosFindClose(h));
        return 0;
    }
    // Has to exist before the tests run: unreadable() gets the path of this binary from it.
    QCoreApplication app(argc, argv);
    TestFind test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_find.moc"

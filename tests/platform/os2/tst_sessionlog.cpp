// The log of invisible sessions: a block per session with its command line, the program's own
// output and its end, kept within bounds, and never a reason for a session not to start.
#include "platform/os2/os2host.h"
#include "platform/os2/sessionlog.h"
#include "support_os2.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using os2test::EnvGuard;
using os2test::StartRecord;
using os2test::TermElement;

namespace {

// Milliseconds, the longest a test waits for a session's end or for a file to change before it
// fails.
constexpr int kWait = 10000;
// 1048576 bytes. parseLog spells the same number out in the line that marks a cut, so the two have
// to change together.
constexpr qint64 kBlockLimit = 1024 * 1024;
// 4194304 bytes. A log of exactly this size is moved aside by the next block, one of 4194303 bytes
// is still appended to.
constexpr qint64 kRotateAt = 4 * 1024 * 1024;

// One block as the log shows it.
struct Block
{
    // Brackets included, as in "[12:3]", or "[12:-]" for a program that never ran.
    QByteArray tag;
    QByteArray commandLine; // what follows "start "
    // Every line gets its '\n' back here, so output that ended without one reads as if it had it.
    QByteArray output;
    QByteArray end; // what follows the tag on the last line
    bool cut = false;
};

// A line of the program's own between the blocks: its tag and text.
struct Note
{
    QByteArray tag;
    QByteArray text;
};

// Splits a log into its blocks and notes; false when a line is out of place.
bool parseLog(const QByteArray &log, QList<Block> &blocks, QString &why,
              QList<Note> *notes = nullptr)
{
    // Group 1 is the tag with its brackets, group 2 the rest of the line: a line ending in "[12:3]
    // exit code 0" gives "[12:3]" and "exit code 0".
    static const QRegularExpression head(
            QStringLiteral("^--- \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d{4} "
                           "(\\[\\d+:(?:\\d+|-)\\]) (.*)$"));
    // Points into blocks, which may move its elements on append. That is harmless because a block
    // is only appended while none is open, and the pointer is then taken afresh.
    Block *open = nullptr;
    QList<QByteArray> lines = log.split('\n');
    // Splitting "a\n" gives "a" and an empty last part, so a part that isn't empty means an
    // unfinished line. An empty log gives one empty part and passes with no blocks.
    if (lines.isEmpty() || !lines.last().isEmpty()) {
        why = QStringLiteral("the log does not end with a line end");
        return false;
    }
    lines.removeLast();
    for (const QByteArray &line : lines) {
        // The cut mark carries no time, so head wouldn't match it and it would be counted as
        // output; it has to be recognised first.
        if (open
            && line
                    == "--- " + open->tag
                            + " output cut after 1048576 bytes, the rest was "
                              "dropped") {
            open->cut = true;
            continue;
        }
        // The decoded text serves the match alone. Output is stored from the raw line, so bytes
        // that aren't UTF-8 survive there.
        const auto m = head.match(QString::fromUtf8(line));
        if (!line.startsWith("--- ") || !m.hasMatch()) {
            if (!open) {
                why = QStringLiteral("output outside a block: ") + QString::fromUtf8(line.left(80));
                return false;
            }
            open->output += line + '\n';
            continue;
        }
        const QByteArray tag = m.captured(1).toUtf8();
        const QByteArray rest = m.captured(2).toUtf8();
        if (rest.startsWith("start ")) {
            if (open) {
                why = QStringLiteral("a block without an end");
                return false;
            }
            // 6 is the length of "start ", which leaves the command line with its quotes.
            blocks.append(Block {tag, rest.mid(6), {}, {}, false});
            open = &blocks.last();
        } else if (open && tag == open->tag) {
            // Tested before the notes: the end of a program that never ran is tagged "[12:-]" like
            // a note, and only the open block tells them apart.
            open->end = rest;
            open = nullptr;
        } else if (!open && notes && tag.endsWith(":-]")) {
            notes->append(Note {tag, rest});
        } else {
            // Also reached by a foreign tag inside an open block, and by any note when the caller
            // passed no list for notes.
            why = QStringLiteral("an end without its start: ") + QString::fromUtf8(line);
            return false;
        }
    }
    if (open) {
        why = QStringLiteral("the last block has no end");
        return false;
    }
    return true;
}

} // namespace

// Each test puts shell scripts under the names of programs into m_bin, starts them through a
// StartRecord, waits on the queue for the session's end and then reads the log file.
class TestSessionLog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and every data row, so each starts with an
    // empty folder, no log and a queue of its own.
    void init();
    void cleanup();
    void blockPerSession_data();
    void blockPerSession();
    void programNotStarted();
    void largeOutputIsCut();
    void endlessOutputIsCutWhileItRuns();
    void rotation_data();
    void rotation();
    void logCannotBeOpened_data();
    void logCannotBeOpened();
    void callerWithoutStandardStreams();
    void visibleSessionsDoNotLog_data();
    void visibleSessionsDoNotLog();
    void notesOfTheProgram();
    void noteStaysBesideItsBlock();

private:
    APIRET runAndWait(StartRecord &rec, TermElement &e);
    // Accepts a log of blocks only. Tests that expect a note call parseLog themselves with a list
    // for it.
    QList<Block> blocks();

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_bin;
    QString m_log;
    std::unique_ptr<EnvGuard> m_path;
    QByteArray m_qname;
    HQUEUE m_hq = 0;
};

void TestSessionLog::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    m_bin = m_tmp->path() + "/bin";
    QVERIFY(QDir().mkpath(m_bin));
    // m_bin comes first so that the scripts are found by bare name; the system folders have to
    // stay because the scripts call head, tr, sleep and readlink.
    m_path = std::make_unique<EnvGuard>("PATH", QFile::encodeName(m_bin) + ":/usr/bin:/bin");
    // The folders above the log are left uncreated here, so most tests also check that starting a
    // session makes them. Tests that fill the log beforehand call mkpath themselves.
    m_log = m_tmp->path() + "/state/pakmule/sessions.log";
    os2host::setSessionLogPath(m_log.toStdString());
    m_qname = os2test::uniqueQueueName("SESSIONLOG");
    QCOMPARE(DosCreateQueue(&m_hq, QUE_FIFO, m_qname.constData()), NO_ERROR);
}

void TestSessionLog::cleanup()
{
    DosCloseQueue(m_hq);
    // The path is held by the layer and not by this object, so it would otherwise go on naming a
    // file in the deleted folder.
    os2host::setSessionLogPath({});
    m_path.reset();
    m_tmp.reset();
}

APIRET TestSessionLog::runAndWait(StartRecord &rec, TermElement &e)
{
    // A start that failed is returned at once with e untouched; waiting for its end would only use
    // up kWait.
    if (const APIRET rc = rec.start())
        return rc;
    return os2test::readElement(m_hq, kWait, e);
}

QList<Block> TestSessionLog::blocks()
{
    QList<Block> result;
    QString why;
    if (!parseLog(readAll(m_log), result, why)) {
        // A malformed log drops even the blocks already read, so the caller's check of the count
        // fails and this warning says why.
        qWarning("%s", qPrintable(why));
        return {};
    }
    return result;
}

void TestSessionLog::blockPerSession_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("end");
    QTest::newRow("output and error") << QByteArray("echo out; echo err >&2; exit 0")
                                      << QByteArray("out\nerr\n") << QByteArray("exit code 0");
    // The log adds the missing line end; without it "half" and the end line would run together.
    QTest::newRow("no line end") << QByteArray("printf 'half'; exit 3") << QByteArray("half\n")
                                 << QByteArray("exit code 3");
    // The shell kills itself through $$, and ulimit -c 0 keeps it from leaving a core file.
    QTest::newRow("crash") << QByteArray("echo before; ulimit -c 0; kill -SEGV $$")
                           << QByteArray("before\n")
                           << QByteArray("killed by signal " + QByteArray::number(SIGSEGV)
                                         + " (SEGV)");
    // Closed streams don't end the block: "lost" has nowhere to go, yet exit code 4 is still
    // recorded once the process ends.
    QTest::newRow("closes its streams")
            << QByteArray("echo first; exec >&- 2>&-; echo lost; exit 4") << QByteArray("first\n")
            << QByteArray("exit code 4");
    QTest::newRow("silent") << QByteArray("exit 0") << QByteArray() << QByteArray("exit code 0");
}

void TestSessionLog::blockPerSession()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, end);
    const QString program = os2test::writeScript(m_bin, "svdc.exe", body);
    // The second run has to append to the log of the first and get a different tag.
    for (int run = 0; run < 2; ++run) {
        // The last argument has a byte of another code page (é in Latin-1) and é in UTF-8.
        StartRecord rec("svdc.exe",
                        " /ef \"a b\\\"c\" E:\n\x01\\ X\xE9"
                        "\xC3\xA9",
                        m_qname);
        TermElement e;
        QCOMPARE(runAndWait(rec, e), NO_ERROR);
    }
    const QList<Block> got = blocks();
    QCOMPARE(got.size(), 2);
    // The first number in a tag is the id of the process that starts the sessions, so it is the
    // same for both runs and the second number has to differ.
    const QByteArray tag0 = "[" + QByteArray::number(getpid()) + ":";
    for (const Block &b : got) {
        QVERIFY2(b.tag.startsWith(tag0), b.tag.constData());
        // The name is logged as the full path found through PATH. Within the quotes a newline
        // becomes \n, byte 1 becomes \x01, and a quote or backslash gets a backslash before it.
        // The lone E9 byte becomes \xe9, while the valid UTF-8 pair C3 A9 is kept.
        QCOMPARE(b.commandLine,
                 "\"" + QFile::encodeName(program)
                         + "\" \"/ef\" \"a b\\\"c\" \"E:\\n\\x01\\\\\" \"X\\xe9\xC3\xA9\"");
        QCOMPARE(b.output, output);
        QCOMPARE(b.end, end);
        QVERIFY(!b.cut);
    }
    QVERIFY(got[0].tag != got[1].tag);
    // Neither group nor others may read the log, which holds full command lines.
    QCOMPARE(QFileInfo(m_log).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
}

void TestSessionLog::programNotStarted()
{
    StartRecord rec("nosuch.exe", " /i\tE:", m_qname);
    QCOMPARE(rec.start(), ERROR_FILE_NOT_FOUND);
    // Created without execute permission, so this program is found but can't be run, unlike
    // nosuch.exe.
    QFile plain(m_bin + "/plain.exe");
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\nexit 0\n");
    plain.close();
    StartRecord rec2("plain.exe", QByteArray(), m_qname);
    QCOMPARE(rec2.start(), ERROR_ACCESS_DENIED);
    const QList<Block> got = blocks();
    QCOMPARE(got.size(), 2);
    // No path was found for this one, so the name stands as it was given; the tab separates
    // arguments just as a space does.
    QCOMPARE(got[0].commandLine, QByteArray("\"nosuch.exe\" \"/i\" \"E:\""));
    // 2 is ERROR_FILE_NOT_FOUND and 5 is ERROR_ACCESS_DENIED, the same codes that start()
    // returned.
    QVERIFY2(got[0].end.startsWith("not started: error 2"), got[0].end.constData());
    QVERIFY2(got[1].end.startsWith("not started: error 5"), got[1].end.constData());
    QVERIFY(got[0].tag.endsWith(":-]"));
}

void TestSessionLog::largeOutputIsCut()
{
    // Three megabytes in one go, and once more: each block keeps its first megabyte.
    os2test::writeScript(m_bin, "loaddskf.exe",
                         "echo first line; head -c 3000000 /dev/zero | tr '\\0' x; exit 6");
    for (int run = 0; run < 2; ++run) {
        StartRecord rec("loaddskf.exe", " img E: /y/q", m_qname);
        TermElement e;
        QCOMPARE(runAndWait(rec, e), NO_ERROR);
        // The script's own last command sets this code, so cutting the log didn't stop the
        // program.
        QCOMPARE(int(e.result), 6);
    }
    const QList<Block> got = blocks();
    QCOMPARE(got.size(), 2);
    for (const Block &b : got) {
        QVERIFY(b.cut);
        QCOMPARE(b.end, QByteArray("exit code 6"));
        QVERIFY(b.output.startsWith("first line\nxxx"));
        // The megabyte kept and the line end that closes it.
        QCOMPARE(qint64(b.output.size()), kBlockLimit + 1);
    }
    // The 4096 bytes leave room for the start, cut and end lines of both blocks; about 6 MB were
    // printed.
    QVERIFY(QFileInfo(m_log).size() < 2 * kBlockLimit + 4096);
}

void TestSessionLog::endlessOutputIsCutWhileItRuns()
{
    // The script creates this file only after its 3000000 bytes are out, so the size check below
    // can't pass merely because little was printed yet.
    const QString printed = m_tmp->path() + "/printed";
    os2test::writeScript(m_bin, "svdc.exe",
                         "head -c 3000000 /dev/zero | tr '\\0' y; : > \"$1\"\n"
                         "while :; do echo more; sleep 0.05; done");
    StartRecord rec("svdc.exe", " " + QFile::encodeName(printed), m_qname);
    ULONG id = 0;
    QCOMPARE(rec.start(&id), NO_ERROR);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(printed), kWait);
    // Still running, and the log is back within its bound.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(m_log).size() < kBlockLimit + 64 * 1024, kWait);
    QCOMPARE(DosStopSession(STOP_SESSION_SPECIFIED, id), NO_ERROR);
    TermElement e;
    // The end has to arrive before the log is read, or the block might still be open and parseLog
    // would refuse it.
    QCOMPARE(os2test::readElement(m_hq, kWait, e), NO_ERROR);
    const QList<Block> got = blocks();
    QCOMPARE(got.size(), 1);
    QVERIFY(got[0].cut);
    QCOMPARE(got[0].end, "killed by signal " + QByteArray::number(SIGTERM) + " (TERM)");
}

void TestSessionLog::rotation_data()
{
    // Size of the existing log in bytes, its final line end included.
    QTest::addColumn<qint64>("before");
    QTest::addColumn<bool>("moved");
    QTest::newRow("small log stays") << qint64(1000) << false;
    QTest::newRow("just below the limit stays") << kRotateAt - 1 << false;
    QTest::newRow("full log moves aside") << kRotateAt << true;
}

void TestSessionLog::rotation()
{
    QFETCH(qint64, before);
    QFETCH(bool, moved);
    QVERIFY(QDir().mkpath(QFileInfo(m_log).path()));
    const QByteArray old(before - 1, 'o');
    {
        QFile f(m_log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(old + '\n');
        // An older file is already in place, which shows that a move replaces it and that
        // otherwise it is left alone.
        QFile older(m_log + ".1");
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("oldest\n");
    }
    os2test::writeScript(m_bin, "svdc.exe", "echo new");
    StartRecord rec("svdc.exe", " /i E:", m_qname);
    TermElement e;
    QCOMPARE(runAndWait(rec, e), NO_ERROR);

    const QByteArray log = readAll(m_log);
    const QByteArray previous = readAll(m_log + ".1");
    // Checked as plain text, since parseLog would refuse the line of o's as output outside a
    // block.
    QVERIFY(log.endsWith(" exit code 0\n"));
    QVERIFY(log.contains("\nnew\n"));
    if (moved) {
        QCOMPARE(previous, old + '\n');
        QVERIFY(log.startsWith("--- "));
    } else {
        QCOMPARE(previous, QByteArray("oldest\n"));
        QVERIFY(log.startsWith(old + "\n--- "));
    }
}

void TestSessionLog::logCannotBeOpened_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("state folder is a file") << QStringLiteral("file");
    QTest::newRow("log is a folder") << QStringLiteral("folder");
    // Opening a pipe for writing normally blocks until someone reads it, so a start that waited
    // there would hang.
    QTest::newRow("log is a pipe nobody reads") << QStringLiteral("fifo");
}

void TestSessionLog::logCannotBeOpened()
{
    QFETCH(QString, kind);
    const QString state = m_tmp->path() + "/state";
    if (kind == QLatin1String("file")) {
        QFile f(state);
        QVERIFY(f.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(m_log));
    } else {
        QVERIFY(QDir().mkpath(QFileInfo(m_log).path()));
        QCOMPARE(mkfifo(QFile::encodeName(m_log).constData(), 0600), 0);
    }
    // Neither the caller's streams nor closed ones: the output goes nowhere.
    os2test::writeScript(m_bin, "svdc.exe",
                         "[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] || exit 9\n"
                         "[ \"$(readlink /proc/$$/fd/2)\" = /dev/null ] || exit 8\n"
                         "echo text || exit 7");
    StartRecord rec("svdc.exe", " /i E:", m_qname);
    TermElement e;
    QCOMPARE(runAndWait(rec, e), NO_ERROR);
    QCOMPARE(int(e.result), 0);
    // A log that couldn't be opened must not spoil the next start either.
    QCOMPARE(rec.start(), NO_ERROR); // and again
    QCOMPARE(os2test::readElement(m_hq, kWait, e), NO_ERROR);
    QCOMPARE(int(e.result), 0);
    QVERIFY(!QFile::exists(m_log + ".1"));
}

void TestSessionLog::callerWithoutStandardStreams()
{
    // A program started from a desktop may have no standard streams; the descriptors that a
    // start opens then get their numbers and must not end up as the session's streams.
    const QString where = m_tmp->path() + "/streams";
    // The result goes to a file because the streams are what is being examined. $$ stays the
    // script's own id inside $(...), so the links read are the script's and not those of the
    // substitution's pipe.
    os2test::writeScript(
            m_bin, "svdc.exe",
            "a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1)\n"
            "c=$(readlink /proc/$$/fd/2); printf '%s\\n' \"$a\" \"$b\" \"$c\" > \"$1\"");
    {
        QFile garbage(m_bin + "/garbage.exe");
        QVERIFY(garbage.open(QIODevice::WriteOnly));
        // Executable but neither a binary nor a script, so the failure comes from running it and
        // not from finding it.
        garbage.write(QByteArray(64, '\x01'));
        garbage.close();
        QVERIFY(garbage.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
    }
    // As in a program that has started a session before: the layer's own descriptors are
    // open already.
    os2test::writeScript(m_bin, "ok.exe", "exit 0");
    StartRecord before("ok.exe", QByteArray(), m_qname);
    TermElement e;
    QCOMPARE(runAndWait(before, e), NO_ERROR);

    int saved[3];
    for (int fd = 0; fd < 3; ++fd) {
        // Copies from 10 upward stay clear of 0 to 2, and close-on-exec keeps them out of the
        // started programs.
        saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
        QVERIFY(saved[fd] >= 0);
    }
    close(0);
    close(1);
    close(2);
    // No check may stand between the closing and the restoring: a failing one would return with
    // the streams still closed. The results are kept and compared afterwards.
    StartRecord rec("svdc.exe", " " + QFile::encodeName(where), m_qname);
    const APIRET rc = runAndWait(rec, e);
    StartRecord bad("garbage.exe", QByteArray(), m_qname);
    const APIRET badRc = bad.start();
    for (int fd = 0; fd < 3; ++fd) {
        dup2(saved[fd], fd);
        close(saved[fd]);
    }
    QCOMPARE(rc, NO_ERROR);
    QCOMPARE(int(e.result), 0);
    QCOMPARE(readAll(where),
             "/dev/null\n" + QFile::encodeName(m_log) + '\n' + QFile::encodeName(m_log) + '\n');
    QCOMPARE(badRc, ERROR_BAD_EXE_FORMAT);
    // A failed start must not report a session's end; the wait is short because nothing is
    // expected.
    QCOMPARE(os2test::readElement(m_hq, 200, e), ERROR_QUE_EMPTY);
}

void TestSessionLog::visibleSessionsDoNotLog_data()
{
    QTest::addColumn<int>("related");
    QTest::addColumn<int>("control");
    QTest::newRow("independent, visible")
            << int(SSF_RELATED_INDEPENDENT) << int(SSF_CONTROL_VISIBLE);
    QTest::newRow("child, visible") << int(SSF_RELATED_CHILD) << int(SSF_CONTROL_VISIBLE);
}

void TestSessionLog::visibleSessionsDoNotLog()
{
    QFETCH(int, related);
    QFETCH(int, control);
    os2test::writeScript(m_bin, "service.exe", "exit 0");
    StartRecord rec("service.exe", QByteArray(), m_qname, USHORT(related), USHORT(control));
    TermElement e;
    QCOMPARE(runAndWait(rec, e), NO_ERROR);
    // Has to come before the invisible start below, which creates the log.
    QVERIFY(!QFile::exists(m_log));
    // The same program started invisible does log.
    StartRecord hidden("service.exe", QByteArray(), m_qname);
    QCOMPARE(runAndWait(hidden, e), NO_ERROR);
    QCOMPARE(blocks().size(), 1);
}

// What the program reports there itself stands on a line of its own between the blocks, with
// its control characters written as in a command line; without a log it goes nowhere.
void TestSessionLog::notesOfTheProgram()
{
    os2test::writeScript(m_bin, "svdc.exe", "printf 'no line end'; exit 0");
    StartRecord rec("svdc.exe", " /i E:", m_qname);
    TermElement e;
    QCOMPARE(runAndWait(rec, e), NO_ERROR);
    // Written right after output without a line end, so the note must still begin on a line of its
    // own.
    os2host::writeSessionLogNote("Cannot write ini-file /a\nb\\c: x\x01 \xE9"
                                 "\xC3\xA9");
    QCOMPARE(runAndWait(rec, e), NO_ERROR);

    const QByteArray log = readAll(m_log);
    QList<Block> got;
    QList<Note> notes;
    QString why;
    QVERIFY2(parseLog(log, got, why, &notes), qPrintable(why));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].output, QByteArray("no line end\n"));
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes[0].tag, "[" + QByteArray::number(getpid()) + ":-]");
    // Unlike in a command line, the backslash in b\c stays single; the newline, byte 1 and the
    // lone E9 are written out as there.
    QCOMPARE(notes[0].text, QByteArray("Cannot write ini-file /a\\nb\\c: x\\x01 \\xe9\xC3\xA9"));

    // The old log has to go first, or its presence would say nothing about where the next note
    // went.
    QVERIFY(QFile::remove(m_log));
    os2host::setSessionLogPath({});
    os2host::writeSessionLogNote("nowhere");
    QVERIFY(!QFileInfo::exists(m_log));
}

// A note follows the block it speaks of, also when that block has filled the log: only the
// next block moves the log aside, the note with it.
void TestSessionLog::noteStaysBesideItsBlock()
{
    QVERIFY(QDir().mkpath(QFileInfo(m_log).path()));
    // Exactly kRotateAt bytes, the smallest size at which a new block moves the log.
    const QByteArray full = QByteArray(kRotateAt - 1, 'o') + '\n';
    {
        QFile f(m_log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(full), qint64(full.size()));
    }
    os2host::writeSessionLogNote("Skipped: the block before says why");
    QVERIFY(!QFile::exists(m_log + ".1"));
    const QByteArray log = readAll(m_log);
    QVERIFY(log.startsWith(full + "--- "));
    QVERIFY(log.endsWith(" [" + QByteArray::number(getpid())
                         + ":-] Skipped: the block before says why\n"));

    os2test::writeScript(m_bin, "svdc.exe", "echo new");
    StartRecord rec("svdc.exe", " /i E:", m_qname);
    TermElement e;
    QCOMPARE(runAndWait(rec, e), NO_ERROR);
    // The moved file is the full log and the note, byte for byte.
    QCOMPARE(readAll(m_log + ".1"), log);
    // Also shows that nothing old is left in the new log, as parseLog would refuse the line of o's
    // and the list would be empty.
    QCOMPARE(blocks().size(), 1);
}

int main(int argc, char **argv)
{
    // Has to exist before the tests run and outlive them, as Qt's event handling relies on it.
    QCoreApplication app(argc, argv);
    TestSessionLog test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionlog.moc"

/*
 * Exercises the queues that tell a program when a session it started has ended: creating, reading,
 * closing and freeing. A test creates a queue, starts a session through StartRecord with that
 * queue's name, and reads the element that the session's end puts there. The sessions run a small
 * script called cmd.exe, which init() makes reachable by putting the temporary folder first in
 * PATH. For a queue held by another process, main() lets this same binary run as the holder, and
 * the two sides keep step through files in that folder.
 */
#include "platform/os2/os2host.h"
#include "support_os2.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

using os2test::StartRecord;
using os2test::TermElement;

namespace {

// Upper limit in milliseconds for things that should happen soon; the waits end early, so only a
// failing test takes this long.
constexpr int kWait = 10000;

// Run as a second process: holds the queue until told to close it, or until killed.
int holdQueue(const char *name, const QString &dir)
{
    HQUEUE hq = 0;
    const APIRET rc = DosCreateQueue(&hq, QUE_FIFO, name);
    // The return code is published even when the queue could not be created, so the test sees the
    // reason instead of a timeout.
    os2test::publish(dir + "/created", QByteArray::number(rc));
    // The limit lets the process end by itself if nobody ever tells it to close.
    os2test::waitForFile(dir + "/close", 60000);
    os2test::publish(dir + "/closed", QByteArray::number(DosCloseQueue(hq)));
    return 0;
}

// A reader blocked in DosReadQueue on its own thread.
struct Reader
{
    // Set last by the thread. The fields rc and element are not atomic, so read them only once
    // this is true.
    std::atomic<bool> done {false};
    // Starts as an error, so a read that has not returned can't pass for a good one.
    APIRET rc = ERROR_GEN_FAILURE;
    TermElement element;
    // Declared last on purpose: members are built in this order, and the thread uses the ones
    // above as soon as it starts.
    std::thread thread;

    explicit Reader(HQUEUE hq)
        : thread([this, hq] {
              REQUESTDATA req {};
              ULONG size = 0;
              PVOID data = nullptr;
              BYTE priority = 0;
              rc = DosReadQueue(hq, &req, &size, &data, 0, DCWW_WAIT, &priority, 0);
              // Only a successful read hands over data, which takeElement() then frees.
              if (rc == NO_ERROR)
                  element = os2test::takeElement(req, size, data);
              done = true;
          })
    { }
    // Waits for the blocked read to return, so an element must arrive or the queue must be closed
    // before a Reader goes out of scope.
    ~Reader() { thread.join(); }
};

} // namespace

class TestQueues : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void names_data();
    void names();
    void createCloseCycles();
    void duplicateInProcess();
    void heldByAnotherProcess_data();
    void heldByAnotherProcess();
    void readErrors();
    void waitWakesOnElement();
    void closeWakesReaderWithError();
    void freeMem();
    void elementForClosedQueueDropped();

private:
    std::unique_ptr<QTemporaryDir> m_tmp;
    // Puts the old PATH back when it is reset.
    std::unique_ptr<os2test::EnvGuard> m_path;
    QByteArray m_name;
};

void TestQueues::init()
{
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    // The temporary folder comes first so that its cmd.exe is the one found; the system folders
    // stay because the scripts call sleep.
    m_path = std::make_unique<os2test::EnvGuard>(
            "PATH", QFile::encodeName(m_tmp->path()) + ":/usr/bin:/bin");
    m_name = os2test::uniqueQueueName("PMULQ");
}

void TestQueues::cleanup()
{
    // PATH is restored while the folder it names still exists.
    m_path.reset();
    m_tmp.reset();
}

void TestQueues::names_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<uint>("rc");
    QTest::newRow("program's name") << QByteArray("\\QUEUES\\PMULQ") << uint(NO_ERROR);
    QTest::newRow("any case") << QByteArray("\\queues\\Pmulq.x") << uint(NO_ERROR);
    QTest::newRow("slashes") << QByteArray("/QUEUES/SUB/Q") << uint(NO_ERROR);
    QTest::newRow("long name") << QByteArray("\\QUEUES\\" + QByteArray(200, 'L')) << uint(NO_ERROR);
    QTest::newRow("no prefix") << QByteArray("PMULQ") << uint(ERROR_QUE_INVALID_NAME);
    QTest::newRow("wrong prefix") << QByteArray("\\QUEUE\\PMULQ") << uint(ERROR_QUE_INVALID_NAME);
    QTest::newRow("prefix only") << QByteArray("\\QUEUES\\") << uint(ERROR_QUE_INVALID_NAME);
    QTest::newRow("empty part") << QByteArray("\\QUEUES\\A\\\\B") << uint(ERROR_QUE_INVALID_NAME);
    QTest::newRow("trailing separator")
            << QByteArray("\\QUEUES\\A\\") << uint(ERROR_QUE_INVALID_NAME);
    QTest::newRow("dot-dot") << QByteArray("\\QUEUES\\..\\A") << uint(ERROR_QUE_INVALID_NAME);
    QTest::newRow("wildcard") << QByteArray("\\QUEUES\\A*") << uint(ERROR_QUE_INVALID_NAME);
    QTest::newRow("control character")
            << QByteArray("\\QUEUES\\A\nB") << uint(ERROR_QUE_INVALID_NAME);
    QTest::newRow("too long") << QByteArray("\\QUEUES\\" + QByteArray(260, 'L'))
                              << uint(ERROR_QUE_INVALID_NAME);
}

void TestQueues::names()
{
    QFETCH(QByteArray, name);
    QFETCH(uint, rc);
    // Unique per test run, so parallel runs and a running program do not meet.
    if (rc == NO_ERROR) {
        // The replacement minds case and slashes, so each spelling of the prefix has its own line.
        // With process 1234 the first name becomes \QUEUES\T1234PMULQ.
        name.replace("\\QUEUES\\", "\\QUEUES\\T" + QByteArray::number(getpid()));
        name.replace("\\queues\\", "\\queues\\T" + QByteArray::number(getpid()));
        name.replace("/QUEUES/", "/QUEUES/T" + QByteArray::number(getpid()));
    }
    HQUEUE hq = 0;
    QCOMPARE(uint(DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, name.constData())), rc);
    if (rc == NO_ERROR) {
        QVERIFY(hq != 0);
        QCOMPARE(DosCloseQueue(hq), NO_ERROR);
    }
}

// Repeats the whole life of a queue under one name, to show that closing releases the name and
// that the next queue gets a different handle.
void TestQueues::createCloseCycles()
{
    os2test::writeScript(m_tmp->path(), "cmd.exe", "exit 0");
    HQUEUE previous = 0;
    for (int i = 0; i < 3; ++i) {
        HQUEUE hq = 0;
        QCOMPARE(DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, m_name.constData()), NO_ERROR);
        QVERIFY(hq != 0 && hq != previous);
        StartRecord rec("cmd.exe", " /ef E:", m_name);
        QCOMPARE(rec.start(), NO_ERROR);
        TermElement e;
        QCOMPARE(os2test::readElement(hq, kWait, e), NO_ERROR);
        QCOMPARE(DosCloseQueue(hq), NO_ERROR);
        QCOMPARE(DosCloseQueue(hq), ERROR_QUE_INVALID_HANDLE);
        previous = hq;
    }
    QCOMPARE(DosCreateQueue(nullptr, QUE_FIFO, m_name.constData()), ERROR_INVALID_PARAMETER);
    HQUEUE hq = 0;
    // Neither 3 nor 0x10 is a valid set of queue flags. A missing name is reported as a bad name,
    // not as a bad parameter.
    QCOMPARE(DosCreateQueue(&hq, 3, m_name.constData()), ERROR_INVALID_PARAMETER);
    QCOMPARE(DosCreateQueue(&hq, 0x10, m_name.constData()), ERROR_INVALID_PARAMETER);
    QCOMPARE(DosCreateQueue(&hq, QUE_FIFO, nullptr), ERROR_QUE_INVALID_NAME);
}

void TestQueues::duplicateInProcess()
{
    HQUEUE hq = 0, other = 0;
    QCOMPARE(DosCreateQueue(&hq, QUE_FIFO, m_name.constData()), NO_ERROR);
    // Case and kind of slash make no difference to a queue's identity, nor does asking for another
    // read order.
    QCOMPARE(DosCreateQueue(&other, QUE_FIFO, m_name.toLower().constData()), ERROR_QUE_DUPLICATE);
    QByteArray slashed = m_name;
    slashed.replace('\\', '/');
    QCOMPARE(DosCreateQueue(&other, QUE_LIFO, slashed.constData()), ERROR_QUE_DUPLICATE);
    QCOMPARE(DosCloseQueue(hq), NO_ERROR);
    QCOMPARE(DosCreateQueue(&other, QUE_FIFO, m_name.constData()), NO_ERROR);
    QCOMPARE(DosCloseQueue(other), NO_ERROR);
}

void TestQueues::heldByAnotherProcess_data()
{
    QTest::addColumn<bool>("kill");
    QTest::newRow("owner closes it") << false;
    QTest::newRow("owner is killed") << true;
}

void TestQueues::heldByAnotherProcess()
{
    QFETCH(bool, kill);
    const QString dir = m_tmp->path();
    os2test::Helper holder;
    // The helper gets the name in small letters, so the match across processes has to ignore case
    // as well.
    QVERIFY(holder.start(
            {"OS2TEST_HOLD_QUEUE=" + m_name.toLower(), "OS2TEST_DIR=" + QFile::encodeName(dir)}));
    // Waiting for this file makes sure the queue is held before the next call tries the name; "0"
    // is NO_ERROR.
    QCOMPARE(os2test::waitForFile(dir + "/created", kWait), QByteArray("0"));

    HQUEUE hq = 0;
    QCOMPARE(DosCreateQueue(&hq, QUE_FIFO, m_name.constData()), ERROR_QUE_DUPLICATE);
    if (kill) {
        // The owner gets no chance to close its queue, so the name has to come free through the
        // end of the process alone.
        holder.kill();
    } else {
        QVERIFY(os2test::publish(dir + "/close", "now"));
        QCOMPARE(os2test::waitForFile(dir + "/closed", kWait), QByteArray("0"));
    }
    // Free at once: no stale lock to wait for, whether or not the owner still runs.
    QCOMPARE(DosCreateQueue(&hq, QUE_FIFO, m_name.constData()), NO_ERROR);
    QCOMPARE(DosCloseQueue(hq), NO_ERROR);
    // A killed helper has no exit code to check.
    if (!kill)
        QCOMPARE(holder.wait(kWait), 0);
}

void TestQueues::readErrors()
{
    HQUEUE hq = 0;
    QCOMPARE(DosCreateQueue(&hq, QUE_FIFO, m_name.constData()), NO_ERROR);
    REQUESTDATA req;
    ULONG size = 0;
    PVOID data = nullptr;
    BYTE priority = 0;
    QCOMPARE(DosReadQueue(hq, &req, &size, &data, 0, DCWW_NOWAIT, &priority, 0), ERROR_QUE_EMPTY);
    // A number that was not handed out as a handle.
    QCOMPARE(DosReadQueue(hq + 1000, &req, &size, &data, 0, DCWW_NOWAIT, &priority, 0),
             ERROR_QUE_INVALID_HANDLE);
    // The element code 1 asks for a particular element, and the queue holds none.
    QCOMPARE(DosReadQueue(hq, &req, &size, &data, 1, DCWW_NOWAIT, &priority, 0),
             ERROR_QUE_ELEMENT_NOT_EXIST);
    QCOMPARE(DosReadQueue(hq, &req, &size, &data, 0, 2, &priority, 0), ERROR_INVALID_PARAMETER);
    QCOMPARE(DosReadQueue(hq, nullptr, &size, &data, 0, DCWW_NOWAIT, &priority, 0),
             ERROR_INVALID_PARAMETER);
    QCOMPARE(DosReadQueue(hq, &req, &size, nullptr, 0, DCWW_NOWAIT, &priority, 0),
             ERROR_INVALID_PARAMETER);
    QCOMPARE(DosReadQueue(hq, &req, &size, &data, 0, DCWW_NOWAIT, &priority, 5),
             ERROR_NOT_SUPPORTED);
    QCOMPARE(DosCloseQueue(hq), NO_ERROR);
    // Asks to wait on purpose: a closed handle must be refused at once instead of blocking.
    QCOMPARE(DosReadQueue(hq, &req, &size, &data, 0, DCWW_WAIT, &priority, 0),
             ERROR_QUE_INVALID_HANDLE);
    QCOMPARE(DosCloseQueue(0), ERROR_QUE_INVALID_HANDLE);
}

void TestQueues::waitWakesOnElement()
{
    HQUEUE hq = 0;
    QCOMPARE(DosCreateQueue(&hq, QUE_FIFO | QUE_CONVERT_ADDRESS, m_name.constData()), NO_ERROR);
    const QString go = m_tmp->path() + "/go";
    // The session runs until the file named by its argument appears, so the test decides when it
    // ends; 4 is an exit code that can't be mistaken for plain success.
    os2test::writeScript(m_tmp->path(), "cmd.exe",
                         "while [ ! -e \"$1\" ]; do sleep 0.02; done; exit 4");
    StartRecord rec("cmd.exe", " " + QFile::encodeName(go), m_name);
    ULONG id = 0;
    QCOMPARE(rec.start(&id), NO_ERROR);
    {
        // The inner block ends the reader, and joins its thread, before the queue is closed below.
        Reader reader(hq);
        // Gives the thread time to reach the read; a read that does not block would be done by
        // now.
        QTest::qWait(150);
        QVERIFY(!reader.done); // still blocked: the session runs
        QFile(go).open(QIODevice::WriteOnly);
        QTRY_VERIFY_WITH_TIMEOUT(reader.done, kWait);
        QCOMPARE(reader.rc, NO_ERROR);
        // The element carries the session's id as a USHORT, hence the widening.
        QCOMPARE(ULONG(reader.element.session), id);
        QCOMPARE(int(reader.element.result), 4);
        // The request names this process, which started the session, and not the session's own
        // process.
        QCOMPARE(reader.element.request.pid, PID(getpid()));
    }
    QCOMPARE(DosCloseQueue(hq), NO_ERROR);
}

void TestQueues::closeWakesReaderWithError()
{
    HQUEUE hq = 0;
    QCOMPARE(DosCreateQueue(&hq, QUE_FIFO, m_name.constData()), NO_ERROR);
    // No session is started here, so closing the queue is the one thing that can wake this reader.
    Reader reader(hq);
    QTest::qWait(50);
    QVERIFY(!reader.done);
    QCOMPARE(DosCloseQueue(hq), NO_ERROR);
    QTRY_VERIFY_WITH_TIMEOUT(reader.done, kWait);
    QCOMPARE(reader.rc, ERROR_QUE_INVALID_HANDLE);
}

void TestQueues::freeMem()
{
    HQUEUE hq = 0;
    QCOMPARE(DosCreateQueue(&hq, QUE_FIFO, m_name.constData()), NO_ERROR);
    os2test::writeScript(m_tmp->path(), "cmd.exe", "exit 0");
    StartRecord rec("cmd.exe", QByteArray(), m_name);
    QCOMPARE(rec.start(), NO_ERROR);
    REQUESTDATA req;
    ULONG size = 0;
    PVOID data = nullptr;
    BYTE priority = 0;
    // Read directly, because readElement() would free the data that this test has to free itself.
    QCOMPARE(DosReadQueue(hq, &req, &size, &data, 0, DCWW_WAIT, &priority, 0), NO_ERROR);
    QCOMPARE(DosFreeMem(data), NO_ERROR);
    // Freed twice, never allocated, or nothing: an error, not a crash.
    QCOMPARE(DosFreeMem(data), ERROR_INVALID_ADDRESS);
    int local = 0;
    QCOMPARE(DosFreeMem(&local), ERROR_INVALID_ADDRESS);
    QCOMPARE(DosFreeMem(nullptr), ERROR_INVALID_ADDRESS);
    QCOMPARE(DosCloseQueue(hq), NO_ERROR);
}

void TestQueues::elementForClosedQueueDropped()
{
    // A session's end goes to the queue that was open when it started, never to a later
    // queue of the same name that waits for a session of its own.
    HQUEUE first = 0;
    QCOMPARE(DosCreateQueue(&first, QUE_FIFO, m_name.constData()), NO_ERROR);
    const QString go = m_tmp->path() + "/go";
    os2test::writeScript(m_tmp->path(), "cmd.exe", "while [ ! -e \"$1\" ]; do sleep 0.02; done");
    StartRecord rec("cmd.exe", " " + QFile::encodeName(go), m_name);
    PID pid = 0;
    QCOMPARE(rec.start(nullptr, &pid), NO_ERROR);
    // Closed while the session still runs, so its end finds the queue it was started with gone.
    QCOMPARE(DosCloseQueue(first), NO_ERROR);
    HQUEUE second = 0;
    QCOMPARE(DosCreateQueue(&second, QUE_FIFO, m_name.constData()), NO_ERROR);
    QFile(go).open(QIODevice::WriteOnly);
    // The session must be over before the second queue is read, or an empty queue would prove
    // nothing.
    QTRY_VERIFY_WITH_TIMEOUT(os2test::processGone(pid), kWait);
    TermElement e;
    // A short wait, as nothing is expected; the element gets 300 ms in which it could still turn
    // up wrongly.
    QCOMPARE(os2test::readElement(second, 300, e), ERROR_QUE_EMPTY);
    QCOMPARE(DosCloseQueue(second), NO_ERROR);
}

// Written out instead of using Qt Test's macro, because the holder role must be checked first:
// with OS2TEST_HOLD_QUEUE set, the process only holds that queue and its exit code goes to
// Helper::wait().
int main(int argc, char **argv)
{
    if (const char *name = std::getenv("OS2TEST_HOLD_QUEUE"))
        return holdQueue(name, QFile::decodeName(qgetenv("OS2TEST_DIR")));
    QCoreApplication app(argc, argv);
    TestQueues test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_queues.moc"

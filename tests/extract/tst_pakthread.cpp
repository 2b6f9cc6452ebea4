// The session runner: it lasts as long as its session, holds the termination queue only for
// that time, finishes at once when the session cannot start, and waits its turn when another
// process holds the queue's name.
#include "extract/tpakthread.h"
#include "support_extract.h"
#include "tests/support/startrecord.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <csignal>

namespace {

// Runs one runner to its end as the extraction run does.
void runToEnd(STARTDATA &sd, TSessionOutcome &outcome)
{
    // Declared first so that it covers both the runner's creation and the wait, and goes away only
    // when the function returns.
    Watchdog watchdog(30000, "runner wait");
    // The runner gets addresses, not copies, so both objects must outlive WaitFor. The tests keep
    // them as locals and read the outcome after this function has returned.
    auto *runner = new TPakThread(&sd, &outcome);
    runner->SetPriority(5);
    runner->WaitFor();
}

} // namespace

// Each test blocks until its runner ends, so whatever must happen in the middle of a run is
// registered as a step and started beforehand. The step stores what it saw in locals, and these
// are compared once the run is over.
class TestPakThread : public QObject
{
    Q_OBJECT

private slots:
    // When this check fails, Qt Test runs none of the tests.
    void initTestCase() { QVERIFY(m_fake.setUp()); }
    // Runs before each data row as well as each plain test, so an exit code, a crash or a removed
    // program set up for one row cannot reach the next.
    void init() { m_fake.reset(); }
    void cleanup() { m_fake.reset(); }

    void lastsAsLongAsItsSession_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<bool>("endsOnItsOwn");
        QTest::addColumn<int>("result"); // as the termination element gives it
        QTest::newRow("exits with 0") << "" << true << 0;
        QTest::newRow("exits with 7") << "exit 7" << true << 7;
        // A death by signal is expected as SESSION_SIGNALLED plus the signal number, which keeps
        // it apart from an exit code such as 7. The last flag is false because such a run records
        // no end time.
        QTest::newRow("crashes") << "crash" << false << SESSION_SIGNALLED + SIGSEGV;
    }
    void lastsAsLongAsItsSession()
    {
        QFETCH(QString, setup);
        QFETCH(bool, endsOnItsOwn);
        QFETCH(int, result);
        if (setup == "exit 7")
            m_fake.setExitCode("svdc.exe", 7);
        else if (setup == "crash")
            m_fake.setCrash("svdc.exe");
        // Must come before the runner starts. Otherwise the program could be finished, and the
        // queue given back, before the step has probed it.
        m_fake.hold("svdc.exe");

        testsupport::CommandRecord record("svdc.exe", " /ef E:");
        STARTDATA &sd = record.sd;
        TSessionOutcome outcome;
        // Starts as the value that the later comparison rejects, so a probe that never ran cannot
        // pass for a queue found taken.
        APIRET duringCommand = NO_ERROR;
        qint64 released = 0;
        DuringRun steps;
        steps.when(
                "the program started", [&] { return m_fake.startCount() == 1; },
                [&] {
                    // The probe comes before the release, while the session is sure to be still
                    // running.
                    duringCommand = probeQueue();
                    released = nowNs();
                    m_fake.release("svdc.exe");
                });
        steps.start();
        runToEnd(sd, outcome);
        const qint64 returned = nowNs();
        // Checked ahead of the other results, since duringCommand and released mean nothing if the
        // step did not run.
        QVERIFY2(steps.done(), qPrintable(steps.report()));

        QVERIFY(outcome.started);
        QCOMPARE(outcome.startResult, NO_ERROR);
        QVERIFY(outcome.ended);
        QCOMPARE(int(outcome.result), result);
        // Started with a termination queue: the one found taken above.
        QVERIFY(sd.TermQ != nullptr);
        // Together these two show the span of the queue: its name is taken while the program runs
        // and free again once the runner has ended.
        QCOMPARE(duringCommand, ERROR_QUE_DUPLICATE);
        QCOMPARE(probeQueue(), NO_ERROR);

        const QList<FakeRun> runs = m_fake.runs();
        QCOMPARE(runs.size(), 1);
        // The argument string " /ef E:" has to arrive as two arguments, without its leading space.
        QCOMPARE(runs[0].args, QStringList({"/ef", "E:"}));
        // A negative endNs stands for a run that did not record its own end, as in the crash row.
        QCOMPARE(runs[0].endNs >= 0, endsOnItsOwn);
        if (endsOnItsOwn)
            QVERIFY(runs[0].endNs <= returned);
        // The runner may not return while the program is still held.
        QVERIFY(returned > released);
    }

    void finishesWhenTheSessionCannotStart_data()
    {
        QTest::addColumn<QString>("problem");
        QTest::addColumn<APIRET>("result");
        QTest::newRow("missing") << "missing" << APIRET(ERROR_FILE_NOT_FOUND);
        QTest::newRow("not executable") << "not executable" << APIRET(ERROR_ACCESS_DENIED);
    }
    void finishesWhenTheSessionCannotStart()
    {
        QFETCH(QString, problem);
        QFETCH(APIRET, result);
        if (problem == "missing")
            m_fake.removeProgram("svdc.exe");
        else
            m_fake.makeNotExecutable("svdc.exe");

        testsupport::CommandRecord record("svdc.exe", " /ef E:");
        STARTDATA &sd = record.sd;
        TSessionOutcome outcome;
        // Set to the wrong value on purpose: the check below passes only if the runner itself
        // writes false.
        outcome.started = true;
        runToEnd(sd, outcome);

        QVERIFY(!outcome.started);
        QCOMPARE(outcome.startResult, result);
        QCOMPARE(m_fake.startCount(), 0);
        // A failed start must give the queue's name back too.
        QCOMPARE(probeQueue(), NO_ERROR);
    }

    // The name held within this process, then given back while the runner waits for it.
    void waitsForTheQueueName()
    {
        HQUEUE held = 0;
        QCOMPARE(DosCreateQueue(&held, QUE_FIFO, kQueue), NO_ERROR);

        testsupport::CommandRecord record("svdc.exe", " /ef E:");
        STARTDATA &sd = record.sd;
        TSessionOutcome outcome;
        // Neither a valid count nor the expected 0, so a step that was skipped shows up.
        int startsWhileHeld = -1;
        qint64 released = 0;
        QElapsedTimer clock;
        clock.start();
        DuringRun steps;
        // No event marks a runner that is waiting, so the step goes by time: after 300 ms with the
        // name held, the start count must still be 0.
        steps.when(
                "a while with the name held", [&] { return clock.elapsed() > 300; },
                [&] {
                    startsWhileHeld = m_fake.startCount();
                    // Noted before the queue is closed, so a start made possible by the closing
                    // cannot carry an earlier time.
                    released = nowNs();
                    DosCloseQueue(held);
                });
        steps.start();
        runToEnd(sd, outcome);
        QVERIFY2(steps.done(), qPrintable(steps.report()));

        QCOMPARE(startsWhileHeld, 0);
        QVERIFY(outcome.started);
        const QList<FakeRun> runs = m_fake.runs();
        QCOMPARE(runs.size(), 1);
        QVERIFY(runs[0].startNs > released);
        QVERIFY(runs[0].endNs >= 0);
        QCOMPARE(probeQueue(), NO_ERROR);
    }

    void waitsForAnotherProcessToGiveUpTheName()
    {
        // If a check fails and returns early, the scoped pointer deletes the QProcess, which kills
        // the helper and so frees the name.
        QScopedPointer<QProcess> holder(startHelper({"--hold-queue"}));
        // The helper prints its line once it has the name; probing sooner could find the name
        // still free.
        QVERIFY(holder->waitForReadyRead(10000));
        QCOMPARE(holder->readLine().trimmed(), QByteArray("held"));
        QCOMPARE(probeQueue(), ERROR_QUE_DUPLICATE);

        testsupport::CommandRecord record("svdc.exe", " /ef E:");
        STARTDATA &sd = record.sd;
        TSessionOutcome outcome;
        int startsWhileHeld = -1;
        qint64 killed = 0;
        QElapsedTimer clock;
        clock.start();
        DuringRun steps;
        steps.when(
                "a while with the name held", [&] { return clock.elapsed() > 300; },
                [&] {
                    startsWhileHeld = m_fake.startCount();
                    // Killed, the helper cannot close its queue itself, so the name has to come
                    // free through the death of its owner.
                    holder->kill();
                    holder->waitForFinished(5000);
                    killed = nowNs();
                });
        steps.start();
        runToEnd(sd, outcome);
        QVERIFY2(steps.done(), qPrintable(steps.report()));

        QCOMPARE(startsWhileHeld, 0);
        QVERIFY(outcome.started);
        const QList<FakeRun> runs = m_fake.runs();
        QCOMPARE(runs.size(), 1);
        QVERIFY(runs[0].startNs > killed);
        QCOMPARE(probeQueue(), NO_ERROR);
    }

    // Told to end while it waits for the name, the runner gives up without starting anything.
    void givesUpWaitingWhenToldToEnd()
    {
        HQUEUE held = 0;
        QCOMPARE(DosCreateQueue(&held, QUE_FIFO, kQueue), NO_ERROR);

        testsupport::CommandRecord record("svdc.exe", " /ef E:");
        STARTDATA &sd = record.sd;
        TSessionOutcome outcome;
        outcome.started = true;
        // Captured by reference in the step, because the runner is created only after the step is
        // registered; a copy would stay null.
        TPakThread *runner = nullptr;
        QElapsedTimer clock;
        clock.start();
        DuringRun steps;
        steps.when(
                "a while with the name held", [&] { return clock.elapsed() > 200; },
                [&] { runner->Terminate(); });
        steps.start();
        {
            // Written out instead of calling runToEnd, as the step needs the runner's pointer to
            // end it.
            Watchdog watchdog(30000, "runner wait");
            runner = new TPakThread(&sd, &outcome);
            runner->WaitFor();
        }
        // Closed ahead of the checks: a failing one returns at once and would leave the name taken
        // for later tests.
        DosCloseQueue(held);
        QVERIFY2(steps.done(), qPrintable(steps.report()));

        QVERIFY(!outcome.started);
        // The start result keeps the error that the runner was waiting on, which tells this case
        // from a missing or non-executable program.
        QCOMPARE(outcome.startResult, ERROR_QUE_DUPLICATE);
        QCOMPARE(m_fake.startCount(), 0);
    }

private:
    // Shared by all tests, hence the resets around each of them.
    FakePrograms m_fake;
};

namespace {
// Ignores its arguments and returns -1 every time, so it handles no mode itself, --hold-queue
// included.
int noExtraModes(int, char **)
{
    return -1;
}
} // namespace

EXTRACT_TEST_MAIN(TestPakThread, noExtraModes)

#include "tst_pakthread.moc"

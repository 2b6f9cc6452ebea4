// The runner of helper programs (VBoxManage, mtools): what a program writes and how it ends
// come back whole, and nothing outlives its deadline: a program that does not end is killed
// and reported as not answering, and a program that has ended counts as ended even while a
// child it left behind holds its output open.
#include "machine/process.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <chrono>
#include <csignal>

using namespace std::chrono_literals;
using Kind = dsk::Failure::Kind;

namespace {

const std::string sh = "/bin/sh";

// The process id a script wrote into `file`, once it is there.
qint64 pidIn(const QString &file)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        const QByteArray text = testsupport::readAll(file).trimmed();
        if (!text.isEmpty() && text.endsWith('.'))
            return text.chopped(1).toLongLong();
        QThread::msleep(10);
    }
    return 0;
}

} // namespace

class TestProcess : public QObject
{
    Q_OBJECT

private slots:
    void outputAndEnd_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("errors");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("exit code") << "echo out; echo err >&2; exit 3" << QByteArray("out\n")
                                   << QByteArray("err\n") << 3;
        QTest::newRow("the environment given")
                << "printf %s \"$PAKMULE_PROBE\"" << QByteArray("x=1") << QByteArray() << 0;
        QTest::newRow("stdin is empty") << "cat" << QByteArray() << QByteArray() << 0;
        // More than a pipe holds, on both streams at once.
        QTest::newRow("much on both")
                << "i=0; while [ $i -lt 2000 ]; do echo 0123456789012345678901234567890123456789;"
                   " echo 0123456789012345678901234567890123456789 >&2; i=$((i+1)); done"
                << QByteArray("0123456789012345678901234567890123456789\n").repeated(2000)
                << QByteArray("0123456789012345678901234567890123456789\n").repeated(2000) << 0;
        QTest::newRow("killed") << "kill -9 $$" << QByteArray() << QByteArray() << 128 + 9;
    }

    void outputAndEnd()
    {
        QFETCH(QString, script);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, errors);
        QFETCH(int, exitCode);
        vm::Ran ran;
        dsk::Failure failure;
        QVERIFY2(vm::run(sh, {"sh", "-c", script.toStdString()}, 30s, ran, failure,
                         {"PAKMULE_PROBE=x=1"}),
                 failure.why.c_str());
        QCOMPARE(QByteArray::fromStdString(ran.output), output);
        QCOMPARE(QByteArray::fromStdString(ran.errors), errors);
        QCOMPARE(ran.exitCode, exitCode);
    }

    // Past its deadline the program is killed, and its output so far is not taken for an
    // answer.
    void deadline()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        vm::Ran ran;
        dsk::Failure failure;
        QElapsedTimer clock;
        clock.start();
        const bool ended = vm::run(
                sh, {"sh", "-c", "echo $$. > '" + pidFile.toStdString() + "'; exec sleep 60"},
                300ms, ran, failure);
        QVERIFY(!ended);
        QVERIFY(clock.elapsed() < 30000); // long before the program would have ended
        QVERIFY(failure.kind == Kind::NoAnswer);
        QCOMPARE(QString::fromStdString(failure.why),
                 QStringLiteral("it did not end within 300 ms"));
        const qint64 pid = pidIn(pidFile);
        QVERIFY(pid > 0);
        QVERIFY(testsupport::processGone(pid));
    }

    // A program that has ended is done, though a child it started still holds its output.
    void endedWhileChildHoldsOutput()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        vm::Ran ran;
        dsk::Failure failure;
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(vm::run(sh,
                         {"sh", "-c",
                          "sleep 60 & echo $!. > '" + pidFile.toStdString()
                                  + "'; echo started; exit 4"},
                         30s, ran, failure),
                 failure.why.c_str());
        QVERIFY(clock.elapsed() < 30000);
        QCOMPARE(ran.exitCode, 4);
        QCOMPARE(QByteArray::fromStdString(ran.output), QByteArray("started\n"));
        const qint64 child = pidIn(pidFile);
        QVERIFY(child > 0);
        kill(pid_t(child), SIGKILL);
    }

    void notStarted()
    {
        vm::Ran ran;
        dsk::Failure failure;
        QVERIFY(!vm::run("/nonexistent/program", {"program"}, 30s, ran, failure));
        QVERIFY(failure.kind == Kind::Io);
        QCOMPARE(failure.err, ENOENT);
        QCOMPARE(QString::fromStdString(failure.why), QStringLiteral("No such file or directory"));
    }
};

QTEST_GUILESS_MAIN(TestProcess)
#include "tst_process.moc"

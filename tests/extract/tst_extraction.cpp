// One press of "Extract" as the user and the three programs see it: the command lines, their
// order, the list, count, lamp, buttons and status line, service.exe, and what happens when a
// program cannot start, the list is reset, the queue's name is taken or the program ends
// while a command runs.
#include "extract/extraction.h"
#include "extract/statustexts.h"
#include "platform/classlib/tapplication.h"
#include "platform/classlib/tbitbtn.h"
#include "platform/classlib/tedit.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/tlistbox.h"
#include "platform/classlib/tmessagebox.h"
#include "platform/classlib/tsevensegdisplay.h"
#include "platform/classlib/tstatusbar.h"
#include "platform/os2/hostconfig.h"
#include "support_extract.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Keeps the order of the runs, so one comparison of the result checks which programs started, how
// many there were and in which order.
QStringList namesOf(const QList<FakeRun> &runs)
{
    QStringList names;
    for (const FakeRun &r : runs)
        names.append(r.name);
    return names;
}

// What the window shows: list, count, lamp, buttons, status line.
struct Seen
{
    // seen() fills these fields by position, so their order here is part of its contract.
    QStringList items;
    // The display's text, at least two digits wide in the tests here: "00", "01", "100".
    QString digits;
    bool lit;
    bool find;
    bool extract;
    QString status;
};

// The reset state after a run that emptied the list.
void verifyResetState(const TestWindow &w)
{
    // A failed check in this helper returns from the helper alone. The failure is recorded, but
    // the calling test goes on with its next line.
    QCOMPARE(w.list->Count(), 0);
    QCOMPARE(w.display->Digits(), QStringLiteral("00"));
    QVERIFY(!w.led->LedCondition());
    QVERIFY(w.find->isEnabled());
    QVERIFY(!w.extract->isEnabled());
    // The background colour tells a list that was emptied and reset from one that merely has no
    // entries.
    QCOMPARE(w.list->Color(), TColor(clInactiveBorder));
}

// The status line expected during a run and after one that loaded its image. It goes through
// TextWithPath instead of plain joining, so the 246-character entries of commandLines compare in
// whatever form that helper gives them.
QString workingOn(const QString &entry)
{
    return TextWithPath(QStringLiteral("Working on:  "), entry);
}

} // namespace

class TestExtraction : public QObject
{
    Q_OBJECT

private:
    // One object for the whole binary: its folder is the root of the drive, the log and the notes.
    // Only its contents are put back between tests, by reset().
    FakePrograms m_fake;
    // Made anew by init(), so no list, count or status text carries over from one row to the next.
    std::unique_ptr<TestWindow> m_w;
    // Filled by the handler that initTestCase() installs and emptied by init(); a test reads from
    // it which boxes its own run raised.
    QList<TMsgRequest> m_boxes;

    // A copy of the window's state at this moment, which the steps of a DuringRun can keep and the
    // test can check later.
    Seen seen() const
    {
        // The values follow the order of the fields in Seen. The three flags in the middle have
        // the same type, so a swapped pair would compile and make the checks compare the wrong
        // controls.
        return {m_w->list->Items(),     m_w->display->Digits(),    m_w->led->LedCondition(),
                m_w->find->isEnabled(), m_w->extract->isEnabled(), m_w->status->SimpleText()};
    }

    // One click on "Extract"; a run that never returns fails the test instead of hanging it.
    void clickExtract()
    {
        // 60 s lies above the 20 s that a DuringRun step may take by default and the 15 s or so
        // that a held program lasts, so a single stuck step shows up with its own report before
        // the whole binary is ended.
        Watchdog watchdog(60000, "the Extract run");
        // The click does not return until the run is over, with the event loop turning inside it.
        // What a test wants to do during the run must therefore be queued beforehand, as DuringRun
        // does.
        m_w->extract->click();
    }

    // Three starts in order, each after the one before ended.
    static bool oneAfterAnother(const QList<FakeRun> &runs)
    {
        // The loop looks at neighbouring pairs, so an empty list or a single run passes. The end
        // of the last run is not looked at; a caller that needs it checks it separately.
        for (qsizetype i = 1; i < runs.size(); ++i) {
            // A negative endNs means that no end was logged. With an end at 20, a next start at 20
            // or 30 passes and one at 19 fails.
            if (runs[i - 1].endNs < 0 || runs[i].startNs < runs[i - 1].endNs)
                return false;
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // Comes first, because the paths below are built from the temporary folder that setUp()
        // makes.
        QVERIFY(m_fake.setUp());
        // Where the commands leave their notes for the window, as the program names it.
        const QString note = m_fake.root() + QStringLiteral("/notes/window");
        // The commands inherit this variable and write their notes to the file it names. The next
        // line gives the window the same path to read from; were the two to differ, the machine
        // tests would see no note.
        qputenv("PAKMULE_NOTE", QFile::encodeName(note));
        SetCommandNoteFile(note);
        // A parameter that a shell would act on would leave its files here.
        QVERIFY(QDir::setCurrent(m_fake.root()));
        // Records the box and answers it at once, so no modal box waits for a person in the middle
        // of a test.
        SetMessageBoxHandler([this](const TMsgRequest &r) {
            m_boxes.append(r);
            return TMsgResult::Ok;
        });
    }

    void init()
    {
        // cleanup() has not run before the first test, so the working programs are put in place
        // here as well.
        m_fake.reset();
        m_boxes.clear();
        m_w = std::make_unique<TestWindow>();
        // The mouse clicks on Reset and the focus check in emptyDrive() need a window that is
        // really on the screen.
        m_w->window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w->window));
    }

    // Runs after a failed test too. A check that returned early may have left a hold or an exit
    // code behind, and reset() clears these before the next row.
    void cleanup()
    {
        m_w.reset();
        m_fake.reset();
    }

    // The handler keeps a pointer to this object, so it is taken out before the object goes.
    void cleanupTestCase() { SetMessageBoxHandler({}); }

    // The entry and the drive go into the window; the other three columns are the arguments that
    // the eject, insert and load commands must receive, already split into words as a program sees
    // them.
    void commandLines_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QStringList>("third");

        // The drive E: is shared by most rows, and an image's name has no part in the first two
        // commands, so these expectations hold for whatever entry a row uses.
        const QStringList ef {"/ef", "E:"};
        const QStringList i {"/i", "E:"};
        QTest::newRow("plain") << "D:\\FIXES\\IMAGE.1DK"
                               << "E:" << ef << i
                               << QStringList {"D:\\FIXES\\IMAGE.1DK", "E:", "/y/q"};
        // Blanks separate arguments: the fixed command line gives no quotes.
        QTest::newRow("blanks") << "D:\\My Fixes\\IMAGE 1.1DK"
                                << "E:" << ef << i
                                << QStringList {"D:\\My", "Fixes\\IMAGE", "1.1DK", "E:", "/y/q"};
        // The two blanks in the entry cut it into three words, and the drive and the switch make
        // five. Had a shell read the line, its touch commands would have left the files pwned and
        // pwned2, which the test looks for.
        QTest::newRow("shell syntax")
                << "D:\\$(touch pwned);`touch pwned2`|*.1DK&"
                << "E:" << ef << i
                << QStringList {"D:\\$(touch", "pwned);`touch", "pwned2`|*.1DK&", "E:", "/y/q"};
        // Quotation marks that are part of the entry do group: the blank between A and B stays
        // inside one argument, the marks themselves go, and the ".1DK" after the closing mark
        // joins the same word.
        QTest::newRow("quotes") << "D:\\FIX \"A B\".1DK"
                                << "E:" << ef << i
                                << QStringList {"D:\\FIX", "A B.1DK", "E:", "/y/q"};
        // A line break does not separate arguments as a blank does, so the entry arrives as one
        // word with the break in it.
        QTest::newRow("newline") << "D:\\FIX\nES\\IMAGE.1DK"
                                 << "E:" << ef << i
                                 << QStringList {"D:\\FIX\nES\\IMAGE.1DK", "E:", "/y/q"};
        // Umlauts and the euro sign must reach the program unchanged, whatever encodings lie
        // between the list and its argument.
        QTest::newRow("non-ASCII")
                << QString::fromUtf8("D:\\Überprüfung\\ÄÖü€.1DK") << "E:" << ef << i
                << QStringList {QString::fromUtf8("D:\\Überprüfung\\ÄÖü€.1DK"), "E:", "/y/q"};
        // One blank is not an empty drive field, so the error box of emptyDrive() does not come
        // up. The blank merely adds no word: the first command is left with "/ef" alone.
        QTest::newRow("drive of one blank") << "D:\\FIXES\\IMAGE.1DK"
                                            << " " << QStringList {"/ef"} << QStringList {"/i"}
                                            << QStringList {"D:\\FIXES\\IMAGE.1DK", "/y/q"};
        // The drive's text goes into all three command lines, so the extra word turns up in each
        // of them.
        QTest::newRow("drive with shell syntax")
                << "D:\\FIXES\\IMAGE.1DK"
                << "E:;touch pwned3" << QStringList {"/ef", "E:;touch", "pwned3"}
                << QStringList {"/i", "E:;touch", "pwned3"}
                << QStringList {"D:\\FIXES\\IMAGE.1DK", "E:;touch", "pwned3", "/y/q"};
        // 1 + 246 + 1 + 2 + 5 characters: the longest parameter text, whole.
        const QString longEntry = "D:\\" + QString(239, u'A') + ".1DK";
        // The entry is 3 + 239 + 4 = 246 characters. commandTooLong() holds the other side of the
        // limit: its entry of 5 + 238 + 4 = 247 characters makes the text 256 long, and nothing
        // starts.
        QTest::newRow("255 characters")
                << longEntry << "E:" << ef << i << QStringList {longEntry, "E:", "/y/q"};
        // The limit counts characters and not bytes: the 239 euro signs alone take 717 bytes in
        // UTF-8, yet the command must go out whole.
        const QString wideEntry = "D:\\" + QString(239, QChar(0x20AC)) + ".1DK";
        QTest::newRow("255 characters, none ASCII")
                << wideEntry << "E:" << ef << i << QStringList {wideEntry, "E:", "/y/q"};
    }
    void commandLines()
    {
        QFETCH(QString, entry);
        QFETCH(QString, drive);
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QStringList, third);
        // A single entry, so that the run empties the list and the window must end in the reset
        // state checked below.
        m_w->fill({entry}, drive);

        clickExtract();

        const QList<FakeRun> runs = m_fake.runs();
        // Comes before the indexing below: with a missing start this check fails and returns, so
        // runs[0] to runs[2] exist afterwards.
        QCOMPARE(namesOf(runs), QStringList({"svdc.exe", "svdc.exe", "loaddskf.exe"}));
        QCOMPARE(runs[0].args, first);
        QCOMPARE(runs[1].args, second);
        QCOMPARE(runs[2].args, third);
        QVERIFY(oneAfterAnother(runs));
        // oneAfterAnother() leaves out the last end. This shows that the click did not return
        // before the loader was done.
        QVERIFY(runs[2].endNs >= 0);
        QCOMPARE(m_w->status->SimpleText(), workingOn(entry));
        verifyResetState(*m_w);
        // The commands inherit the working folder, which initTestCase() set to this root, so a
        // touch run by a shell would have left its file here.
        for (const char *f : {"pwned", "pwned2", "pwned3"})
            QVERIFY2(!QFile::exists(QDir(m_fake.root()).filePath(f)), f);
        QVERIFY(m_boxes.isEmpty());
    }

    // The count has at least two digits and grows a third when it needs one: 2 entries leave "01",
    // 101 leave "100".
    void countAfterwards_data()
    {
        QTest::addColumn<int>("entries");
        QTest::addColumn<QString>("digits");
        QTest::newRow("last entry") << 1 << "00";
        QTest::newRow("two") << 2 << "01";
        QTest::newRow("more than 100") << 101 << "100";
    }
    void countAfterwards()
    {
        QFETCH(int, entries);
        QFETCH(QString, digits);
        QStringList names;
        // The names go in from the highest number down, so that finding IMG000 first below shows
        // that the list sorts them. The three-digit padding makes the order of the text equal to
        // that of the numbers up to the 100 used here.
        for (int i = entries - 1; i >= 0; --i)
            names.append(QString::asprintf("D:\\FIX\\IMG%03d.1DK", i));
        m_w->fill(names);
        const QString first = m_w->list->Item(0);
        QCOMPARE(first, QStringLiteral("D:\\FIX\\IMG000.1DK"));

        clickExtract();

        // value() gives an empty run when there are fewer than three, so a missing loader start
        // fails this comparison instead of indexing past the end.
        QCOMPARE(m_fake.runs().value(2).args.value(0), first);
        QCOMPARE(m_w->list->Count(), entries - 1);
        QVERIFY(m_w->list->IndexOf(first) < 0);
        QCOMPARE(m_w->display->Digits(), digits);
        QCOMPARE(m_w->status->SimpleText(), workingOn(first));
        QVERIFY(!m_w->led->LedCondition());
        // With entries left, the window stays in the searched state: Extract can be pressed for
        // the next image, and Find stays disabled until the list is empty.
        if (entries == 1) {
            verifyResetState(*m_w);
        } else {
            QVERIFY(m_w->extract->isEnabled());
            QVERIFY(!m_w->find->isEnabled());
        }
    }

    void serviceStart_data()
    {
        // The name of the file to put on the drive. Empty means none, and "folder" is a mark for
        // the test to make a folder called service.exe instead.
        QTest::addColumn<QString>("onDrive");
        QTest::addColumn<bool>("started");
        QTest::newRow("none") << "" << false;
        QTest::newRow("service.exe") << "service.exe" << true;
        QTest::newRow("other letter case") << "SERVICE.EXE" << true;
        QTest::newRow("a folder of that name") << "folder" << false;
    }
    void serviceStart()
    {
        QFETCH(QString, onDrive);
        QFETCH(bool, started);
        if (onDrive == "folder")
            QVERIFY(QDir(m_fake.driveDir()).mkdir("service.exe"));
        else if (!onDrive.isEmpty())
            m_fake.putService(onDrive);
        // A hold goes by the program's file name as it stands on the drive, letter case included,
        // so the upper-case row needs its own key. In the rows where nothing may start, the hold
        // has no program to act on.
        m_fake.hold(onDrive.isEmpty() ? QStringLiteral("service.exe") : onDrive);
        // The second entry keeps Extract enabled after the run, which would otherwise end in the
        // reset state.
        m_w->fill({"D:\\FIX\\A.1DK", "D:\\FIX\\B.2DK"});

        clickExtract();

        // The run is over while service.exe still runs: it was not waited for.
        QVERIFY(!m_w->led->LedCondition());
        QVERIFY(m_w->extract->isEnabled());
        QCOMPARE(m_w->list->Items(), QStringList({"D:\\FIX\\B.2DK"}));
        if (started) {
            // service.exe is not waited for by the run, so its line may reach the log some time
            // after the click has returned; hence the wait for the fourth start.
            QTRY_COMPARE_WITH_TIMEOUT(m_fake.startCount(), 4, 10000);
            const FakeRun service = m_fake.runs()[3];
            QCOMPARE(service.name, onDrive);
            QCOMPARE(service.args, QStringList());
            // -1 stands for no end logged yet: the hold still keeps the program running.
            QCOMPARE(service.endNs, -1);
            m_fake.release(onDrive);
            // Waiting for the end keeps the program from writing into the log of the next row.
            QTRY_VERIFY_WITH_TIMEOUT(m_fake.runs()[3].endNs >= 0, 10000);
        } else {
            // There is no event to wait for when nothing should happen; the 200 ms give a wrong
            // start the time to show itself.
            QTest::qWait(200);
            QCOMPARE(m_fake.startCount(), 3);
        }
    }

    // A command that notes it waits for the virtual machine bound to the drive: the status line
    // says so while the wait lasts and works on again after it; Reset's word stands over it.
    void machineWaitShows_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("the wait ends") << false;
        QTest::newRow("Reset during the wait") << true;
    }
    void machineWaitShows()
    {
        QFETCH(bool, reset);
        const QString image = QStringLiteral("/fix/A.1DK");
        // The key "2" means the second start, which is the insert command. The name and the 10 in
        // the note are the same that MachineWaitText() gets below, so the text must have come out
        // of the note.
        m_fake.setNote("2", "waiting=QEMU at /run/vm.qmp\nwithin=10\n");
        m_fake.hold("2");
        m_w->fill({image, "/fix/B.2DK"});
        const QString waiting = MachineWaitText(QStringLiteral("QEMU at /run/vm.qmp"), 10);
        // The steps store what they see and the test compares it after the run: a failing QCOMPARE
        // inside a lambda would merely return from the lambda.
        QString during;
        QString afterWait;
        DuringRun steps;
        steps.when(
                     "the wait shows", [&] { return m_w->status->SimpleText() == waiting; },
                     [&] {
                         during = m_w->status->SimpleText();
                         if (reset) {
                             QTest::mouseClick(m_w->reset, Qt::LeftButton);
                             // A later word of the command's does not cover Reset's.
                             m_fake.setNote("2", "waiting=QEMU at /run/other.qmp\nwithin=10\n");
                             QFile::copy(m_fake.root() + QStringLiteral("/note-2"),
                                         m_fake.root() + QStringLiteral("/notes/window.x"));
                             // QFile::rename() refuses a target that exists, so the old note has
                             // to go first.
                             QFile::remove(m_fake.root() + QStringLiteral("/notes/window"));
                             QFile::rename(m_fake.root() + QStringLiteral("/notes/window.x"),
                                           m_fake.root() + QStringLiteral("/notes/window"));
                             // Lets the event loop turn for 100 ms while the command is still
                             // held, time for the window to look at the new note before the status
                             // line is read.
                             QTest::qWait(100);
                             afterWait = m_w->status->SimpleText();
                         }
                         // Comes last, so that everything above happens while the second command
                         // is still running.
                         m_fake.release("2");
                     })
                .when(
                        "the loader started", [&] { return m_fake.startCount() == 3 || reset; },
                        [&] {
                            // After a Reset no loader starts, so the condition above lets this
                            // step through at once and the text kept by the first step stands.
                            // Without that way out the step would time out and the sequence count
                            // as failed.
                            if (!reset)
                                afterWait = m_w->status->SimpleText();
                        });
        // Must come before the click, which does not return until the run has ended.
        steps.start();
        clickExtract();
        QVERIFY2(steps.done(), qPrintable(steps.report()));
        QCOMPARE(during, waiting);
        if (reset) {
            // The word changes with the command: "Cancelling" while it still runs after Reset,
            // "Cancelled" once it has ended.
            QCOMPARE(afterWait, QStringLiteral("Cancelling: ") + image);
            QCOMPARE(m_w->status->SimpleText(), QStringLiteral("Cancelled: ") + image);
            return;
        }
        QCOMPARE(afterWait, workingOn(image));
        QCOMPARE(m_w->status->SimpleText(), workingOn(image));
        QCOMPARE(m_w->list->Items(), QStringList({"/fix/B.2DK"}));
    }

    // A load that went into a virtual machine's drive: the diskette's service.exe is the
    // machine's to run, not this host's; the status line says where it is. A load that failed
    // for the machine's sake names the machine.
    void loadIntoMachine_data()
    {
        // What the loader leaves as its note; the row with no bytes is a special case that the
        // test handles itself.
        QTest::addColumn<QByteArray>("note");
        // Whether the drive holds a service.exe, which for a load into a machine must not start
        // here.
        QTest::addColumn<bool>("service");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("status");
        const QString image = QStringLiteral("/fix/XR_M015.1DK");
        QTest::newRow("service.exe, the guest's drive A:")
                << QByteArray("machine=QEMU at /run/vm.qmp\ndrive=A:\n") << true << 0
                << "Run A:\\service.exe in the virtual machine: XR_M015.1DK is in its drive A:";
        // The machine is named but its drive is left empty, so the text speaks of the floppy drive
        // instead of giving a path with a letter.
        QTest::newRow("service.exe, the guest's drive not known")
                << QByteArray("machine=QEMU at /run/vm.qmp\ndrive=\n") << true << 0
                << "Run service.exe in the virtual machine, from its floppy drive: XR_M015.1DK "
                   "is in it";
        // With nothing to run on the diskette there is nothing to tell the user, and the ordinary
        // text stays.
        QTest::newRow("no service.exe") << QByteArray("machine=QEMU at /run/vm.qmp\ndrive=A:\n")
                                        << false << 0 << workingOn(image);
        QTest::newRow("the machine does not answer")
                << QByteArray("machine=QEMU at /run/vm.qmp\n") << true << 9
                << QStringLiteral("Not loaded: QEMU at /run/vm.qmp does not answer (loaddskf.exe "
                                  "exit code 9): ")
                        + image;
        // The same exit code 10 appears in programResults() without a note; there the text can
        // speak of "the virtual machine" only, while here it has the name.
        QTest::newRow("the machine did not take it")
                << QByteArray("machine=QEMU at /run/vm.qmp\n") << true << 10
                << QStringLiteral("Not loaded: QEMU at /run/vm.qmp did not take the diskette "
                                  "(loaddskf.exe exit code 10): ")
                        + image;
        QTest::newRow("a note of a command before")
                << QByteArray() << true << 0 << workingOn(image);
    }
    void loadIntoMachine()
    {
        QFETCH(QByteArray, note);
        QFETCH(bool, service);
        QFETCH(int, code);
        QFETCH(QString, status);
        const QString image = QStringLiteral("/fix/XR_M015.1DK");
        if (service)
            m_fake.putService();
        // In the row without bytes it is svdc.exe, run before the loader, that leaves the note.
        // The run must not take it for the loader's: the image counts as loaded on this host and
        // service.exe starts here.
        if (note.isEmpty())
            m_fake.setNote("svdc.exe", "machine=QEMU at /run/vm.qmp\ndrive=A:\n");
        else
            m_fake.setNote("loaddskf.exe", note);
        if (code != 0)
            m_fake.setExitCode("loaddskf.exe", code);
        m_w->fill({image, "/fix/XR_M015.2DK"});
        clickExtract();
        QCOMPARE(m_w->status->SimpleText(), status);
        // A load that failed keeps its entry, so both are left; a load that succeeded takes one
        // away.
        QCOMPARE(m_w->list->Count(), code == 0 ? 1 : 2);
        // service.exe would be the fourth start.
        QTest::qWait(200);
        // The fourth start is expected in the last row alone, where no note came from the loader
        // and a service.exe is on the drive: 3 + 1. In the first row the note names a machine, so
        // it stays at 3 + 0.
        QCOMPARE(m_fake.startCount(), 3 + (note.isEmpty() && service ? 1 : 0));
        if (m_fake.startCount() == 4)
            QTRY_VERIFY_WITH_TIMEOUT(m_fake.runs()[3].endNs >= 0, 10000);
    }

    // A service.exe on the drive that cannot be started says so, with the reason, in the status
    // line and the session log; the run is done all the same.
    void serviceCannotStart_data()
    {
        // The contents of the file on the drive; no bytes stand for a folder of that name.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("executable");
        QTest::addColumn<QString>("reason");
        // Builds the smallest file that shows its kind: 2 + 58 bytes reach offset 0x3C, the next
        // four hold 0x80 with the low byte first, and zeros fill up to 0x80, where the "LX" mark
        // stands.
        QByteArray os2("MZ");
        // The length 4 is given because the zero bytes would otherwise end the text after its
        // first byte.
        os2.append(QByteArray(58, '\0')).append(QByteArray("\x80\0\0\0", 4));
        os2.append(QByteArray(0x80 - os2.size(), '\0')).append("LX");
        os2.append(QByteArray(200, '\0'));
        QTest::newRow("an OS/2 program")
                << os2 << true << "not a program for this host (OS/2 error 193)";
        // A script that this host could run well enough; the missing permission is the sole reason
        // it does not start.
        QTest::newRow("not executable") << QByteArray("#!/bin/sh\nexit 0\n") << false
                                        << "no right to run it (OS/2 error 5)";
        QTest::newRow("a folder") << QByteArray() << false << "it is a folder (OS/2 error 5)";
    }
    void serviceCannotStart()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, executable);
        QFETCH(QString, reason);
        // The file has its name in capitals while the message expected below says service.exe: it
        // is found whatever its letter case, and the message gives the name that the run asks for.
        const QString path = m_fake.driveDir() + QStringLiteral("/SERVICE.EXE");
        if (bytes.isEmpty()) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(testsupport::writeFile(path, bytes));
            QVERIFY(QFile::setPermissions(path,
                                          executable ? QFile::ReadOwner | QFile::WriteOwner
                                                          | QFile::ExeOwner
                                                     : QFile::ReadOwner | QFile::WriteOwner));
        }
        const QString logPath = m_fake.root() + QStringLiteral("/sessions.log");
        // Other tests write to the same path, so what an earlier one left is removed before the
        // log is searched.
        QFile::remove(logPath);
        os2host::setSessionLogPath(QFile::encodeName(logPath).toStdString());
        m_w->fill({"/fix/A.1DK", "/fix/B.2DK"});
        clickExtract();
        // Taken back before the first check, so that a failing check cannot leave the log switched
        // on for the tests after this one.
        os2host::setSessionLogPath({});
        const QString said = QStringLiteral("Cannot start E:\\service.exe: ") + reason;
        QCOMPARE(m_w->status->SimpleText(), said);
        QCOMPARE(m_w->list->Items(), QStringList({"/fix/B.2DK"}));
        QVERIFY(m_w->extract->isEnabled());
        const QByteArray log = testsupport::readAll(logPath);
        // The line break at the end belongs to the check: the reason must close the line, with
        // nothing after it. On failure the whole log is printed.
        QVERIFY2(log.contains(":-] " + said.toUtf8() + '\n'), log.constData());
    }

    // What each session is started with, read from the start record while that session runs:
    // the three commands hidden child sessions in the background that report their end into
    // the run's queue; service.exe a visible, independent session in the foreground, with no
    // parameters and no queue, so that it outlives the program and shows its window.
    void startRecordValues()
    {
        // Inside this test the name hides the Seen that holds the window's state.
        struct Seen
        {
            STARTDATA record;
            // Copies of the texts, because the record keeps pointers and the next start uses the
            // same global record again.
            QByteArray title, program, inputs;
            bool hasQueue;
        };
        // Every field but TermQ, which the runner writes: while a runner lives, whether its
        // queue is there shows that the session reports into it.
        const auto take = [] {
            STARTDATA r {};
            r.Length = StartRecord.Length;
            r.Related = StartRecord.Related;
            r.FgBg = StartRecord.FgBg;
            r.TraceOpt = StartRecord.TraceOpt;
            r.PgmInputs = StartRecord.PgmInputs;
            r.Environment = StartRecord.Environment;
            r.InheritOpt = StartRecord.InheritOpt;
            r.SessionType = StartRecord.SessionType;
            r.IconFile = StartRecord.IconFile;
            r.PgmHandle = StartRecord.PgmHandle;
            r.PgmControl = StartRecord.PgmControl;
            r.InitXPos = StartRecord.InitXPos;
            r.InitYPos = StartRecord.InitYPos;
            r.InitXSize = StartRecord.InitXSize;
            r.InitYSize = StartRecord.InitYSize;
            r.ObjectBuffLen = StartRecord.ObjectBuffLen;
            Seen seen {r, StartTitle, StartProgram, QByteArray(), false};
            if (r.PgmInputs)
                seen.inputs = reinterpret_cast<const char *>(r.PgmInputs);
            // While the runner lives, the queue's name is probed: "duplicate" means that it
            // exists. With no runner left the field can be read directly, which is the case for
            // service.exe after the run.
            seen.hasQueue = SessionThread ? probeQueue() == ERROR_QUE_DUPLICATE
                                          : StartRecord.TermQ != nullptr;
            return seen;
        };
        m_fake.putService();
        m_fake.hold("service.exe");
        // Each command is held until its record has been read; otherwise the next start could have
        // overwritten it.
        for (int n = 1; n <= 3; ++n)
            m_fake.hold(QString::number(n));
        m_w->fill({"D:\\FIX\\A.1DK"});
        QList<Seen> commands;
        DuringRun steps;
        // The lambdas run long after this loop is over, so they take n by value. The list and
        // take() are taken by reference and live until the test ends, after the run.
        for (int n = 1; n <= 3; ++n) {
            steps.when(
                    QStringLiteral("command %1 runs").arg(n),
                    [this, n] { return m_fake.startCount() == n; },
                    [this, n, &commands, &take] {
                        commands.append(take());
                        m_fake.release(QString::number(n));
                    });
        }
        steps.start();
        clickExtract();
        QVERIFY2(steps.done(), qPrintable(steps.report()));
        // service.exe comes after the run. The hold on it keeps its session alive while the record
        // is read.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.startCount(), 4, 10000);
        const Seen service = take();
        m_fake.release("service.exe");

        const QByteArray titles[]
                = {"Extract Virtual Disk", "Insert Virtual Disk", "Extract DSK files"};
        const QByteArray programs[] = {"svdc.exe", "svdc.exe", "loaddskf.exe"};
        // The parameter text begins with a blank, which counts towards the 255 characters tested
        // in commandLines().
        const QByteArray inputs[] = {" /ef E:", " /i E:", " D:\\FIX\\A.1DK E: /y/q"};
        // Guards the indexing in the loop below.
        QCOMPARE(commands.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const STARTDATA &r = commands[i].record;
            QCOMPARE(r.Length, STARTDATA_FULL_LENGTH);
            QCOMPARE(r.Related, SSF_RELATED_CHILD);
            QCOMPARE(r.FgBg, SSF_FGBG_BACK);
            QCOMPARE(r.PgmControl, SSF_CONTROL_INVISIBLE);
            QCOMPARE(r.TraceOpt, SSF_TRACEOPT_NONE);
            QCOMPARE(r.InheritOpt, SSF_INHERTOPT_PARENT);
            QCOMPARE(r.SessionType, SSF_TYPE_DEFAULT);
            QVERIFY(!r.Environment && !r.IconFile && r.PgmHandle == 0);
            QVERIFY(r.InitXPos == 0 && r.InitYPos == 0 && r.InitXSize == 0 && r.InitYSize == 0);
            // The cast gives both sides the same type, which QCOMPARE asks for.
            QCOMPARE(r.ObjectBuffLen, ULONG(100));
            QCOMPARE(commands[i].title, titles[i]);
            QCOMPARE(commands[i].program, programs[i]);
            QCOMPARE(commands[i].inputs, inputs[i]);
            QVERIFY(commands[i].hasQueue);
        }
        const STARTDATA &r = service.record;
        QCOMPARE(r.Length, STARTDATA_FULL_LENGTH);
        QCOMPARE(r.Related, SSF_RELATED_INDEPENDENT);
        QCOMPARE(r.FgBg, SSF_FGBG_FORE);
        QCOMPARE(r.PgmControl, SSF_CONTROL_VISIBLE);
        QCOMPARE(r.InheritOpt, SSF_INHERTOPT_PARENT);
        QCOMPARE(r.SessionType, SSF_TYPE_DEFAULT);
        // The same global record served the loader just before, so its parameters and its queue
        // must not be left in it.
        QVERIFY(!r.PgmInputs && !service.hasQueue && !r.Environment);
        QCOMPARE(service.title, QByteArray("Service"));
        QCOMPARE(service.program, QByteArray("E:\\service.exe"));
        QCOMPARE(m_fake.runs()[3].args, QStringList());
    }

    // A failing or crashing svdc.exe does not stop the run (ejecting an empty drive may fail);
    // a failing or crashing loaddskf.exe leaves the image first in the list, the count as it
    // was and service.exe not started, and the next "Extract" loads that same image.
    void programResults_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("crash");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("status"); // after the run; empty: the image was loaded
        // Both svdc.exe rows expect the image to be loaded all the same, hence the empty status.
        QTest::newRow("svdc.exe returns 3") << "svdc.exe" << false << 3 << "";
        QTest::newRow("svdc.exe crashes") << "svdc.exe" << true << 0 << "";
        QTest::newRow("loaddskf.exe returns 1")
                << "loaddskf.exe" << false << 1
                << "Not loaded: wrong command line (loaddskf.exe exit code 1): D:\\FIX\\A.1DK";
        // This reason names the drive from the window, so the text depends on the "E:" that fill()
        // puts there by default.
        QTest::newRow("loaddskf.exe returns 5")
                << "loaddskf.exe" << false << 5
                << "Not loaded: no virtual drive E: (loaddskf.exe exit code 5): D:\\FIX\\A.1DK";
        QTest::newRow("loaddskf.exe returns 6")
                << "loaddskf.exe" << false << 6
                << "Not loaded: not enough space on the drive (loaddskf.exe exit code 6): "
                   "D:\\FIX\\A.1DK";
        QTest::newRow("loaddskf.exe returns 8")
                << "loaddskf.exe" << false << 8
                << "Not loaded: not confirmed (loaddskf.exe exit code 8): D:\\FIX\\A.1DK";
        QTest::newRow("loaddskf.exe returns 10")
                << "loaddskf.exe" << false << 10
                << "Not loaded: the virtual machine did not take the diskette (loaddskf.exe exit "
                   "code 10): D:\\FIX\\A.1DK";
        // A code without a reason of its own: the text gives just the number.
        QTest::newRow("loaddskf.exe returns 255")
                << "loaddskf.exe" << false << 255
                << "Not loaded (loaddskf.exe exit code 255): D:\\FIX\\A.1DK";
        // The signal's number is taken from the host's own header, as it is part of the text.
        QTest::newRow("loaddskf.exe crashes")
                << "loaddskf.exe" << true << 0
                << QStringLiteral("Not loaded (loaddskf.exe killed by signal %1): D:\\FIX\\A.1DK")
                           .arg(SIGSEGV);
    }
    void programResults()
    {
        QFETCH(QString, program);
        QFETCH(bool, crash);
        QFETCH(int, code);
        QFETCH(QString, status);
        // The row's status decides which half of the test applies: empty for a loaded image, a
        // text for one that stays.
        const bool loaded = status.isEmpty();
        if (crash)
            m_fake.setCrash(program);
        else
            m_fake.setExitCode(program, code);
        m_fake.putService();
        const QStringList entries {"D:\\FIX\\A.1DK", "D:\\FIX\\B.2DK"};
        m_w->fill(entries);

        clickExtract();

        const QList<FakeRun> runs = m_fake.runs();
        // Only the first three are compared, because service.exe may or may not be in the log yet.
        QCOMPARE(namesOf(runs.mid(0, 3)), QStringList({"svdc.exe", "svdc.exe", "loaddskf.exe"}));
        // The starts alone are compared: a program that dies by a signal cannot be counted on to
        // have logged its end.
        for (qsizetype i = 1; i < 3; ++i)
            QVERIFY(runs[i].startNs > runs[i - 1].startNs);
        const Seen after = seen();
        // mid(1) is the list without its first entry. After a failed load the whole list must
        // stand, so that the same image comes first again.
        QCOMPARE(after.items, loaded ? entries.mid(1) : entries);
        QCOMPARE(after.digits, loaded ? QStringLiteral("01") : QStringLiteral("02"));
        QVERIFY(!after.lit);
        QVERIFY(after.extract);
        QCOMPARE(after.status, loaded ? workingOn(entries[0]) : status);
        if (loaded) {
            QTRY_COMPARE_WITH_TIMEOUT(m_fake.startCount(), 4, 10000);
            QCOMPARE(m_fake.runs()[3].name, QStringLiteral("service.exe"));
            return;
        }

        // Once the loader works, the same image is loaded, and only then service.exe starts.
        m_fake.reset();
        // reset() took service.exe away and emptied the log, so it is put back here, and the count
        // of 4 below is made up of this second run alone.
        m_fake.putService();
        clickExtract();
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.startCount(), 4, 10000);
        const QList<FakeRun> again = m_fake.runs();
        QCOMPARE(namesOf(again),
                 QStringList({"svdc.exe", "svdc.exe", "loaddskf.exe", "service.exe"}));
        QCOMPARE(again[2].args, QStringList({entries[0], "E:", "/y/q"}));
        QCOMPARE(m_w->list->Items(), entries.mid(1));
        QCOMPARE(m_w->display->Digits(), QStringLiteral("01"));
        QCOMPARE(m_w->status->SimpleText(), workingOn(entries[0]));
    }

    void programCannotStart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("missing");
        // How many commands were logged before the one that cannot start. With the loader missing,
        // eject and insert have already run, hence 2.
        QTest::addColumn<int>("startsBefore");
        QTest::newRow("svdc.exe missing") << "svdc.exe" << true << 0;
        QTest::newRow("svdc.exe not executable") << "svdc.exe" << false << 0;
        QTest::newRow("loaddskf.exe missing") << "loaddskf.exe" << true << 2;
    }
    void programCannotStart()
    {
        QFETCH(QString, program);
        QFETCH(bool, missing);
        QFETCH(int, startsBefore);
        if (missing)
            m_fake.removeProgram(program);
        else
            m_fake.makeNotExecutable(program);
        const QStringList entries {"D:\\FIX\\A.1DK", "D:\\FIX\\B.2DK"};
        m_w->fill(entries);

        clickExtract();

        QCOMPARE(m_fake.startCount(), startsBefore);
        const Seen after = seen();
        QCOMPARE(after.items, entries);
        QCOMPARE(after.digits, QStringLiteral("02"));
        QVERIFY(!after.lit);
        QVERIFY(after.extract);
        // Find stays disabled as in any searched state that still has entries.
        QVERIFY(!after.find);
        QCOMPARE(after.status, QStringLiteral("Cannot start ") + program);

        // Nothing lost: once the program is there, the same image is extracted.
        m_fake.reset();
        // reset() has put the missing or unusable program back, so this click runs the same image
        // again from its first command.
        clickExtract();
        const QList<FakeRun> runs = m_fake.runs();
        QCOMPARE(namesOf(runs), QStringList({"svdc.exe", "svdc.exe", "loaddskf.exe"}));
        QCOMPARE(runs[2].args.value(0), entries[0]);
        QCOMPARE(m_w->list->Items(), QStringList({entries[1]}));
        QCOMPARE(m_w->status->SimpleText(), workingOn(entries[0]));
    }

    void emptyDrive()
    {
        m_w->fill({"D:\\FIX\\A.1DK"}, QString());
        // A text of the test's own, so that a run which wrote to the status line would be noticed.
        m_w->status->setSimpleText(QStringLiteral("before"));
        // The focus starts somewhere else, so finding it in the drive field afterwards is the work
        // of the refused run.
        m_w->list->setFocus();
        // A control reports the focus only while its window is the active one.
        QVERIFY(QTest::qWaitForWindowActive(m_w->window));
        const Seen before = seen();

        clickExtract();

        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].title, QStringLiteral("Error"));
        QCOMPARE(m_boxes[0].text, QStringLiteral("Drive destination is INVALID !"));
        QCOMPARE(m_boxes[0].buttons, TMsgButtons::Ok);
        QCOMPARE(m_boxes[0].icon, TMsgIcon::Error);
        QTRY_VERIFY(m_w->drive->hasFocus());
        const Seen after = seen();
        QCOMPARE(after.items, before.items);
        QCOMPARE(after.digits, before.digits);
        QCOMPARE(after.lit, false);
        QCOMPARE(after.extract, true);
        QCOMPARE(after.status, before.status);
        QCOMPARE(m_fake.startCount(), 0);
    }

    void emptyList()
    {
        // An empty search still enables Extract, so the button can be pressed with nothing to do.
        // The run must then fall back to the reset state without a message.
        m_w->fill({});
        QVERIFY(m_w->extract->isEnabled());

        clickExtract();

        QCOMPARE(m_fake.startCount(), 0);
        verifyResetState(*m_w);
        QVERIFY(m_boxes.isEmpty());
    }

    // While a command runs the window works: a queued timer fires and Reset takes effect. The
    // command under way runs to its end with the lamp lit; then the run starts nothing more,
    // says it was cancelled and leaves the window in the reset state.
    void resetWhileACommandRuns_data()
    {
        QTest::addColumn<int>("command");
        QTest::newRow("during the first command") << 1;
        QTest::newRow("during the second command") << 2;
        QTest::newRow("during the third command") << 3;
    }
    void resetWhileACommandRuns()
    {
        QFETCH(int, command);
        // Holds the command by its place in the run, as the first two share one program name.
        m_fake.hold(QString::number(command));
        // Without it the third row would prove little: a run that went on after the cancelled load
        // would start service.exe, and the count of starts would be one too high.
        m_fake.putService();
        m_w->fill({"D:\\FIX\\A.1DK", "D:\\FIX\\B.2DK"});

        Seen during {};
        Seen afterReset {};
        bool timerFired = false;
        DuringRun steps;
        steps.when(
                     "the command started", [&] { return m_fake.startCount() == command; },
                     [&] {
                         during = seen();
                         // Fires only if the event loop turns while the command runs. The next
                         // step waits for that, so a blocked window ends the sequence with a
                         // failure.
                         QTimer::singleShot(0, m_w->window, [&] { timerFired = true; });
                     })
                .when(
                        "the queued timer fired", [&] { return timerFired; },
                        [&] { QTest::mouseClick(m_w->reset, Qt::LeftButton); })
                .when(
                        "the list is empty", [&] { return m_w->list->Count() == 0; },
                        [&] {
                            // Read before the release, so this is the state after Reset with the
                            // command still running.
                            afterReset = seen();
                            m_fake.release(QString::number(command));
                        });
        steps.start();
        clickExtract();
        QVERIFY2(steps.done(), qPrintable(steps.report()));

        QVERIFY(during.lit);
        QVERIFY(!during.extract);
        QCOMPARE(during.status, workingOn("D:\\FIX\\A.1DK"));
        QCOMPARE(during.items.size(), 2);
        // The lamp follows the command and not the list: Reset has emptied the list, but the lamp
        // stays lit until the command has ended. Extract stays disabled meanwhile, while Find can
        // be used already.
        QVERIFY(afterReset.lit);
        QVERIFY(!afterReset.extract);
        QVERIFY(afterReset.find);
        QCOMPARE(afterReset.digits, QStringLiteral("00"));
        QCOMPARE(afterReset.status, QStringLiteral("Cancelling: D:\\FIX\\A.1DK"));

        const QList<FakeRun> runs = m_fake.runs();
        // No start after the one that was held: 1, 2 or 3 in all, and no service.exe even when the
        // load itself ended well.
        QCOMPARE(runs.size(), command);
        QVERIFY(runs.last().endNs >= 0); // it ran to its end
        QCOMPARE(m_w->status->SimpleText(), QStringLiteral("Cancelled: D:\\FIX\\A.1DK"));
        verifyResetState(*m_w);
    }

    // Reset while the run waits for the queue's name (another copy in the middle of a
    // command): nothing starts, and the run ends at once, without waiting for the other copy.
    void resetWhileWaitingForTheQueueName()
    {
        QScopedPointer<QProcess> holder(startHelper({"--hold-queue"}));
        // The helper says "held" once it has the queue's name. Clicking before that could let the
        // run take the name first. If a check returns early, QProcess ends the helper as the
        // pointer goes.
        QVERIFY(holder->waitForReadyRead(10000));
        QCOMPARE(holder->readLine().trimmed(), QByteArray("held"));
        const qint64 holderPid = holder->processId();
        m_w->fill({"D:\\FIX\\A.1DK"});

        QElapsedTimer clock;
        clock.start();
        DuringRun steps;
        steps.when(
                "a while with the name held", [&] { return clock.elapsed() > 200; },
                [&] { QTest::mouseClick(m_w->reset, Qt::LeftButton); });
        steps.start();
        clickExtract();
        QVERIFY2(steps.done(), qPrintable(steps.report()));
        // Looked at before the kill: a holder still alive here shows that Reset ended the run, and
        // not the freeing of the name.
        const bool holderAlive = holder->state() == QProcess::Running;
        holder->kill();
        holder->waitForFinished(5000);

        QVERIFY(holderAlive);
        QCOMPARE(m_fake.startCount(), 0);
        QCOMPARE(m_w->status->SimpleText(), QStringLiteral("Cancelled: D:\\FIX\\A.1DK"));
        verifyResetState(*m_w);
    }

    // Each command has the termination queue to itself while it runs, and gives it back.
    void queueHeldForEachCommand()
    {
        for (int k = 1; k <= 3; ++k)
            m_fake.hold(QString::number(k));
        m_w->fill({"D:\\FIX\\A.1DK"});

        QList<APIRET> during;
        DuringRun steps;
        // One step per command: it probes while that command is held and then lets it go on to the
        // next.
        for (int k = 1; k <= 3; ++k) {
            steps.when(
                    QStringLiteral("command %1 started").arg(k),
                    [this, k] { return m_fake.startCount() == k; },
                    [this, k, &during] {
                        // probeQueue() tries to take the name for itself, so a "duplicate" here
                        // means that the run holds it at this moment.
                        during.append(probeQueue());
                        m_fake.release(QString::number(k));
                    });
        }
        steps.start();
        clickExtract();
        QVERIFY2(steps.done(), qPrintable(steps.report()));

        QCOMPARE(during, QList<APIRET>(3, ERROR_QUE_DUPLICATE));
        // The last command has given the name back, so another copy could take it now.
        QCOMPARE(probeQueue(), NO_ERROR);
        QCOMPARE(m_fake.startCount(), 3);
    }

    // A second copy in the middle of a command: this run waits, then extracts normally.
    void queueNameHeldByAnotherProcess()
    {
        QScopedPointer<QProcess> holder(startHelper({"--hold-queue"}));
        QVERIFY(holder->waitForReadyRead(10000));
        QCOMPARE(holder->readLine().trimmed(), QByteArray("held"));
        // Part of the text expected below, which names the holder by its process number and by the
        // folder it was started in; that folder is the one initTestCase() made current.
        const qint64 holderPid = holder->processId();
        m_w->fill({"D:\\FIX\\A.1DK"});

        // Starts at -1, so that a step which did not run cannot pass for "no starts".
        int startsWhileHeld = -1;
        bool litWhileHeld = false;
        QString statusWhileHeld;
        qint64 killed = 0;
        QElapsedTimer clock;
        clock.start();
        DuringRun steps;
        steps.when(
                "a while with the name held", [&] { return clock.elapsed() > 300; },
                [&] {
                    startsWhileHeld = m_fake.startCount();
                    litWhileHeld = m_w->led->LedCondition();
                    statusWhileHeld = m_w->status->SimpleText();
                    // The holder's end frees the name, and the waiting run must go on by itself
                    // without another click.
                    holder->kill();
                    holder->waitForFinished(5000);
                    killed = nowNs();
                });
        steps.start();
        clickExtract();
        QVERIFY2(steps.done(), qPrintable(steps.report()));

        QCOMPARE(startsWhileHeld, 0);
        QVERIFY(litWhileHeld);
        // The other one is named, so that a person can find it.
        QCOMPARE(statusWhileHeld,
                 QStringLiteral("Waiting for another Pakmule (process %1, started in %2) to "
                                "finish its command: D:\\FIX\\A.1DK")
                         .arg(holderPid)
                         .arg(QFileInfo(QDir::currentPath()).canonicalFilePath()));
        const QList<FakeRun> runs = m_fake.runs();
        QCOMPARE(namesOf(runs), QStringList({"svdc.exe", "svdc.exe", "loaddskf.exe"}));
        QVERIFY(runs[0].startNs > killed);
        QVERIFY(oneAfterAnother(runs));
        verifyResetState(*m_w);
        // Once it had the queue, the run said it works again.
        QCOMPARE(m_w->status->SimpleText(), workingOn("D:\\FIX\\A.1DK"));
    }

    // The loader refusing the image as its own fault (2 unreadable, 3 no usable image, 4
    // damaged): the entry leaves the list as a loaded one does, the count goes down, no
    // service.exe starts, and once the set is done the window names what it skipped.
    void skipsImagesAtFault_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        QTest::newRow("exit 2") << 2 << "image cannot be read";
        QTest::newRow("exit 3") << 3 << "not a usable diskette image";
        QTest::newRow("exit 4") << 4 << "damaged image, bad checksum or compressed data";
    }
    void skipsImagesAtFault()
    {
        QFETCH(int, code);
        QFETCH(QString, reason);
        const QString logPath = m_fake.root() + QStringLiteral("/sessions.log");
        QFile::remove(logPath);
        os2host::setSessionLogPath(QFile::encodeName(logPath).toStdString());
        // In sorted order, so the three clicks below take them as listed: skipped, loaded,
        // skipped.
        const QStringList entries {"/fix/.hidden", "/fix/README.TXT", "/fix/XR_1.1DK"};
        m_w->fill(entries);
        m_fake.putService();

        m_fake.setExitCode("loaddskf.exe", code);
        clickExtract();
        QCOMPARE(m_w->list->Items(), entries.mid(1));
        QCOMPARE(m_w->display->Digits(), QStringLiteral("02"));
        QVERIFY(m_w->extract->isEnabled());
        QVERIFY(!m_w->led->LedCondition());
        // The same text is expected in the status line and, further down, in the session log.
        const QString skipped
                = QStringLiteral("Skipped: %1 (loaddskf.exe exit code %2): /fix/.hidden")
                          .arg(reason)
                          .arg(code);
        QCOMPARE(m_w->status->SimpleText(), skipped);

        // The next one loads, and its service.exe starts; the last one is skipped too.
        m_fake.setExitCode("loaddskf.exe", 0);
        clickExtract();
        QCOMPARE(m_w->list->Items(), entries.mid(2));
        // 3 starts for the skipped image, 3 for the loaded one and its service.exe. The wait also
        // fixes the place of service.exe in the log, ahead of the next click's commands, as the
        // list of names below expects.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.startCount(), 7, 10000);
        m_fake.setExitCode("loaddskf.exe", code);
        clickExtract();
        verifyResetState(*m_w);
        // The last click empties the list, so the summary takes the place of the single message.
        // README.TXT was loaded and is not named.
        QCOMPARE(m_w->status->SimpleText(),
                 QStringLiteral("Done; skipped: .hidden, XR_1.1DK (see the session log)"));
        // Time for a wrongly started service.exe to show up before the names are compared.
        QTest::qWait(200);
        QCOMPARE(namesOf(m_fake.runs()),
                 QStringList({"svdc.exe", "svdc.exe", "loaddskf.exe", "svdc.exe", "svdc.exe",
                              "loaddskf.exe", "service.exe", "svdc.exe", "svdc.exe",
                              "loaddskf.exe"}));

        // Each skipped image has its line in the session log, after its loader's block.
        const QStringList lines = QString::fromUtf8(testsupport::readAll(logPath)).split(u'\n');
        QStringList notes;
        for (const QString &line : lines) {
            if (line.contains(QStringLiteral(":-] Skipped: ")))
                notes.append(line.mid(line.indexOf(QStringLiteral("Skipped: "))));
        }
        // replace() changes the string it is called on, so it works on a copy and the first
        // expected line stays as it is.
        QCOMPARE(notes, QStringList({skipped, QString(skipped).replace(".hidden", "XR_1.1DK")}));
        QVERIFY(lines.first().startsWith(QStringLiteral("--- ")));
        os2host::setSessionLogPath({});

        // A new set starts the count anew.
        m_w->fill({"/fix/XR_2.1DK"});
        // With the loader working again and a new list filled in, the summary must not come back
        // with the names skipped before.
        m_fake.setExitCode("loaddskf.exe", 0);
        clickExtract();
        QCOMPARE(m_w->status->SimpleText(), workingOn("/fix/XR_2.1DK"));
        // Its service.exe starts after the run: it must not land in the next test's log.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake.startCount(), 14, 10000);
    }

    // The session log's line for a skipped image stays one line whatever the image's name
    // holds: a line break and a control byte are written as escapes, a quote as it is.
    void skippedNoteIsOneLine()
    {
        const QString logPath = m_fake.root() + QStringLiteral("/sessions.log");
        QFile::remove(logPath);
        os2host::setSessionLogPath(QFile::encodeName(logPath).toStdString());
        // The quotation mark ends the hexadecimal escape; a "c" directly after it would be read as
        // one more of its digits.
        const QString image = QStringLiteral("/fix/A\nb\x01\"c.1DK");
        m_w->fill({image, "/fix/XR_1.1DK"});
        m_fake.setExitCode("loaddskf.exe", 3);
        clickExtract();
        os2host::setSessionLogPath({});
        QCOMPARE(m_w->list->Items(), QStringList({"/fix/XR_1.1DK"}));

        const QByteArray log = testsupport::readAll(logPath);
        QList<QByteArray> notes;
        // The log is cut at real line breaks, so a raw break in the name would end the note at
        // "/fix/A" and the comparison below would fail.
        for (const QByteArray &line : log.split('\n')) {
            if (line.contains(":-] Skipped: "))
                notes.append(line.mid(line.indexOf("Skipped: ")));
        }
        QCOMPARE(notes,
                 QList<QByteArray>({"Skipped: not a usable diskette image (loaddskf.exe exit "
                                    "code 3): /fix/A\\nb\\x01\"c.1DK"}));
        // The name must not stand unescaped anywhere in the log, including the part written about
        // the loader itself.
        QVERIFY(!log.contains("\nb\x01"));
    }

    // A command text longer than 255 characters would be cut into another command: nothing
    // starts, the entry stays and the status line says why.
    void commandTooLong()
    {
        // 5 + 238 + 4 = 247 characters, one more than the longest entry in commandLines(), which
        // makes the parameter text 1 + 247 + 1 + 2 + 5 = 256.
        const QString entry = "/fix/" + QString(238, u'A') + ".1DK";
        m_w->fill({entry, "/fix/B.2DK"});
        clickExtract();
        QCOMPARE(m_fake.startCount(), 0);
        QCOMPARE(m_w->list->Items(), QStringList({entry, "/fix/B.2DK"}));
        QVERIFY(m_w->extract->isEnabled());
        QVERIFY(!m_w->led->LedCondition());
        const QString status = m_w->status->SimpleText();
        // Too long a name to keep whole: its end stays.
        QVERIFY2(status.startsWith(QStringLiteral("Not loaded: the loader's command line would be "
                                                  "256 characters, at most 255: \u2026AAA")),
                 qPrintable(status));
        QVERIFY(status.endsWith(QStringLiteral("AAA.1DK")));
        // The 76 characters before the name and its 247 would make 323. One ellipsis and the last
        // 178 characters of the name bring the text to exactly 255.
        QCOMPARE(status.size(), 255);
    }

    // The program ends (Exit, or the window's close) while a command runs or while the run
    // waits for the queue's name: it exits with 0, starts nothing more and its child ends.
    void endWhileACommandRuns_data()
    {
        // Both columns are handed to runAndEnd() as arguments and decide what it does and when.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("phase");
        QTest::newRow("Exit during a command") << "exit"
                                               << "command";
        QTest::newRow("close during a command") << "close"
                                                << "command";
        QTest::newRow("Exit while the queue name is taken") << "exit"
                                                            << "queue";
        QTest::newRow("close while the queue name is taken") << "close"
                                                             << "queue";
    }
    void endWhileACommandRuns()
    {
        QFETCH(QString, how);
        QFETCH(QString, phase);
        QScopedPointer<QProcess> holder;
        if (phase == "queue") {
            holder.reset(startHelper({"--hold-queue"}));
            QVERIFY(holder->waitForReadyRead(10000));
            QCOMPARE(holder->readLine().trimmed(), QByteArray("held"));
        } else {
            m_fake.hold("svdc.exe");
        }

        // The program runs in a process of its own, because its end could not be tested inside
        // this binary without ending the tests. It finds the log through the folder given last.
        QScopedPointer<QProcess> app(startHelper({"--run-and-end", how, phase, m_fake.root()}));
        // Longer than the 20 s of the watchdog inside the helper, so a hang there is reported by
        // the helper's own message first.
        QVERIFY(app->waitForFinished(30000));
        if (holder) {
            holder->kill();
            holder->waitForFinished(5000);
        }
        QCOMPARE(app->exitStatus(), QProcess::NormalExit);
        QCOMPARE(app->exitCode(), 0);
        // The first line is printed after the click has returned and the second after the event
        // loop has, so this order shows that the run was wound up before the program left its
        // loop.
        QCOMPARE(app->readAllStandardOutput(), QByteArray("ended\nshut down\n"));

        const QList<FakeRun> runs = m_fake.runs();
        QCOMPARE(runs.size(), phase == "command" ? 1 : 0);
        if (phase == "command") {
            // No end was logged: the held program was stopped and did not finish by itself.
            QCOMPARE(runs[0].endNs, -1);
            QTRY_VERIFY_WITH_TIMEOUT(testsupport::processGone(runs[0].pid), 10000);
        }
    }

private:
};

namespace {

// "--run-and-end <exit|close> <command|queue> <folder>": a program with the controls in its
// main window that presses Extract, then ends the way given while the first command runs (or
// while the run waits for the queue's name).
int runAndEnd(int argc, char **argv)
{
    // A negative result tells EXTRACT_TEST_MAIN that this mode was not asked for, and the tests
    // run as usual.
    if (argc < 5 || std::strcmp(argv[1], "--run-and-end") != 0)
        return -1;
    const QByteArray how = argv[2];
    const QByteArray phase = argv[3];
    const QString log = QDir(QFile::decodeName(argv[4])).filePath(QStringLiteral("log"));
    // Reads the log anew on each call; a log that cannot be opened counts as nothing started.
    auto started = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("start ");
    };

    TApplication app(argc, argv);
    TForm *form = nullptr;
    app.CreateForm(form);
    if (!form)
        return 3;
    form->resize(277, 333);
    {
        // The form owns the controls, as in the main window, so closing it acts on the window that
        // the run belongs to.
        TestWindow w(form);
        w.fill({QStringLiteral("D:\\FIX\\A.1DK")});
        // As the main window does: its close ends a run under way.
        QObject::connect(form, &TForm::OnClose, form, [] { EndExtraction(); });
        // Queued, so the click happens once app.Run() turns the event loop. It returns when the
        // run has ended, and the text follows then.
        QTimer::singleShot(0, w.extract, [&] {
            w.extract->click();
            std::printf("ended\n");
        });
        QElapsedTimer clock;
        clock.start();
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // A started command can be seen in the log. The wait for the queue's name leaves
            // nothing there, so 300 ms are given for the run to reach it.
            const bool now = phase == "command" ? started() : clock.elapsed() > 300;
            if (!now)
                return;
            // Stopped first, so that a later tick cannot end the program a second time while it is
            // shutting down.
            poll.stop();
            if (how == "exit")
                Application->Terminate();
            else
                form->close();
        });
        poll.start();
        Watchdog watchdog(20000, "the program's end");
        app.Run();
        std::printf("shut down\n");
        // Sends both lines to the waiting test before the controls and the application are taken
        // down.
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

// runAndEnd is asked before the macro creates its QApplication, which leaves it free to make a
// TApplication of its own.
EXTRACT_TEST_MAIN(TestExtraction, runAndEnd)

#include "tst_extraction.moc"

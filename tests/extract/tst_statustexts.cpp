// The status line's texts of a run: the loader's exit codes in words, the reason before the
// image, signals and unknown ends, and the cut of a long text that keeps the file name.
#include "extract/statustexts.h"
#include "platform/os2/os2.h"

#include <QTest>

namespace {

// The expected texts below spell this path out again, so a change here must be repeated in them.
const QString kImage = QStringLiteral("/fix/XR_M015.1DK");
// One character, so it takes one of the 255 places of a cut text.
const QChar kEllipsis(0x2026);

} // namespace

// Checks the status texts as plain string functions. Qt Test runs each function named with _data
// first, then the slot of the same name once per row of the table it filled. Four such pairs cover
// the finished texts, the decision whether an exit code skips the image, the closing line of a
// set, and the cut of a long path. The rows hold no state between them, so their order does not
// matter.
class TestStatusTexts : public QObject
{
    Q_OBJECT

private slots:
    // Each text with its inputs, and the exact text the status line shows.
    void texts_data()
    {
        // Each row must stream its values in this order and with these types. One table serves
        // functions with different parameters, so kind picks the function, and the code and drive
        // columns mean something else in some rows; a value the kind has no use for is only a
        // filler.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("image");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("drive");
        QTest::addColumn<QString>("expected");

        // Builds a row for an exit code that has a reason in words. The first arg() fills %1 with
        // the reason, the second fills %2 with the code, so code 6 gives "Not loaded: not enough
        // space on the drive (loaddskf.exe exit code 6): " and the path.
        const auto notLoaded = [](const char *row, int code, const QString &reason) {
            QTest::newRow(row) << "not loaded" << kImage << code << "E:"
                               << QStringLiteral("Not loaded: %1 (loaddskf.exe exit code %2): "
                                                 "/fix/XR_M015.1DK")
                                          .arg(reason)
                                          .arg(code);
        };
        notLoaded("exit 1", 1, "wrong command line");
        notLoaded("exit 5", 5, "no virtual drive E:");
        notLoaded("exit 6", 6, "not enough space on the drive");
        notLoaded("exit 7", 7, "writing the drive failed");
        notLoaded("exit 8", 8, "not confirmed");
        notLoaded("exit 9", 9, "the virtual machine does not answer");
        notLoaded("exit 10", 10, "the virtual machine did not take the diskette");
        // The drive may come with or without its colon: "e" must read "e:" and "E:" must not get a
        // second one. The letter's case stays as given.
        QTest::newRow("exit 5, the letter alone")
                << "not loaded" << kImage << 5 << "e"
                << "Not loaded: no virtual drive e: (loaddskf.exe exit code 5): /fix/XR_M015.1DK";

        // The same form as above, but with "Skipped" in front. Codes 2, 3 and 4 go through here,
        // the same ones that imageAtFault() expects to skip the image.
        const auto skipped = [](const char *row, int code, const QString &reason) {
            QTest::newRow(row) << "skipped" << kImage << code << "E:"
                               << QStringLiteral("Skipped: %1 (loaddskf.exe exit code %2): "
                                                 "/fix/XR_M015.1DK")
                                          .arg(reason)
                                          .arg(code);
        };
        skipped("skipped, exit 2", 2, "image cannot be read");
        skipped("skipped, exit 3", 3, "not a usable diskette image");
        skipped("skipped, exit 4", 4, "damaged image, bad checksum or compressed data");

        // Codes the loader does not give have no reason: the number alone.
        for (const int code : {0, 11, 255})
            QTest::addRow("exit %d, no reason", code)
                    << "not loaded" << kImage << code << "E:"
                    << QStringLiteral("Not loaded (loaddskf.exe exit code %1): /fix/XR_M015.1DK")
                               .arg(code);
        // A result made of SESSION_SIGNALLED plus the signal's number stands for a killed loader.
        // The cast makes the sum an int, since the value's type has to match the column's.
        QTest::newRow("killed by a signal")
                << "not loaded" << kImage << int(SESSION_SIGNALLED) + 9 << "E:"
                << "Not loaded (loaddskf.exe killed by signal 9): /fix/XR_M015.1DK";
        // Without the base taken into account, signal 2 would read as exit code 2, which has a
        // reason of its own about an unreadable image.
        QTest::newRow("killed by signal 2 is no exit code 2")
                << "not loaded" << kImage << int(SESSION_SIGNALLED) + 2 << "E:"
                << "Not loaded (loaddskf.exe killed by signal 2): /fix/XR_M015.1DK";
        QTest::newRow("end unknown")
                << "not loaded" << kImage << int(SESSION_END_UNKNOWN) << "E:"
                << "Not loaded (loaddskf.exe ended, result unknown): /fix/XR_M015.1DK";
        // A result of -1 gets the same words as SESSION_END_UNKNOWN and must not appear as an exit
        // code.
        QTest::newRow("no end at all")
                << "not loaded" << kImage << -1 << "E:"
                << "Not loaded (loaddskf.exe ended, result unknown): /fix/XR_M015.1DK";

        // 60 characters before the path leave it 195: the name, an ellipsis, the path's first
        // 91 characters and the last 90 before the name.
        QTest::newRow("long path: its middle goes, the reason and the name stay")
                << "not loaded"
                << "/home/" + QString(300, u'a') + "/XR_M015.10DK" << 5 << "E:"
                << "Not loaded: no virtual drive E: (loaddskf.exe exit code 5): /home/"
                        + QString(85, u'a') + kEllipsis + QString(90, u'a') + "/XR_M015.10DK";
        // The text before the path takes 65 characters and leaves 190. The name alone is longer
        // than that, so the folder goes entirely and the name loses its beginning: one ellipsis,
        // 185 letters and the 4 characters of ".1DK" make 190.
        QTest::newRow("a name too long to keep: its end stays")
                << "skipped"
                << "/fix/" + QString(300, u'A') + ".1DK" << 3 << "E:"
                << QStringLiteral("Skipped: not a usable diskette image (loaddskf.exe exit code "
                                  "3): ")
                        + kEllipsis + QString(185, u'A') + ".1DK";

        QTest::newRow("working") << "working" << kImage << 0 << ""
                                 << "Working on:  /fix/XR_M015.1DK";
        QTest::newRow("waiting, the other one not found")
                << "waiting" << kImage << 0 << ""
                << "Waiting for another Pakmule to finish its command: /fix/XR_M015.1DK";
        // The other one by its process id ("code") and the folder it was started in ("drive"),
        // so that a person can find it.
        QTest::newRow("waiting for the one named")
                << "waiting" << kImage << 4242 << "/home/me"
                << "Waiting for another Pakmule (process 4242, started in /home/me) to finish "
                   "its command: /fix/XR_M015.1DK";
        QTest::newRow("waiting for one whose folder is not known")
                << "waiting" << kImage << 4242 << ""
                << "Waiting for another Pakmule (process 4242) to finish its command: "
                   "/fix/XR_M015.1DK";
        QTest::newRow("cancelling") << "cancelling" << kImage << 0 << ""
                                    << "Cancelling: /fix/XR_M015.1DK";
        QTest::newRow("cancelled") << "cancelled" << kImage << 0 << ""
                                   << "Cancelled: /fix/XR_M015.1DK";
        // The code column holds the length of the command line here, not an exit code.
        QTest::newRow("command too long")
                << "too long" << kImage << 256 << ""
                << "Not loaded: the loader's command line would be 256 characters, at most "
                   "255: /fix/XR_M015.1DK";
        QTest::newRow("cannot start") << "cannot start" << QString() << 0 << ""
                                      << "Cannot start svdc.exe";

        // The drive column holds the machine's name or the guest's drive here.
        QTest::newRow("exit 9, the machine named")
                << "machine failed" << kImage << 9 << "QEMU at /run/vm.qmp"
                << "Not loaded: QEMU at /run/vm.qmp does not answer (loaddskf.exe exit code 9): "
                   "/fix/XR_M015.1DK";
        QTest::newRow("exit 10, the machine named")
                << "machine failed" << kImage << 10 << "QEMU at /run/vm.qmp"
                << "Not loaded: QEMU at /run/vm.qmp did not take the diskette (loaddskf.exe exit "
                   "code 10): /fix/XR_M015.1DK";
        // In the "machine failed" rows texts() passes "E:" as the drive and this column as the
        // machine. Code 5 is about the drive, so the machine's name must not show up in the text.
        QTest::newRow("exit 5, a machine named is not its failure")
                << "machine failed" << kImage << 5 << "QEMU at /run/vm.qmp"
                << "Not loaded: no virtual drive E: (loaddskf.exe exit code 5): /fix/XR_M015.1DK";
        // The code column is the number of seconds here, and the image is not used.
        QTest::newRow("waiting for the machine")
                << "machine wait" << kImage << 10 << "QEMU at /run/vm.qmp"
                << "Waiting up to 10 s for QEMU at /run/vm.qmp";
        // The file name must be found after a backslash as well as after a slash, so that
        // "D:\FIX\" does not get into the text.
        QTest::newRow("service.exe in the machine, an OS/2 path")
                << "in machine"
                << "D:\\FIX\\XR_M015.1DK" << 0 << "B:"
                << "Run B:\\SERVICE.EXE in the virtual machine: XR_M015.1DK is in its drive B:";
        // This text is cut at its end, with no ellipsis: "Run A:\SERVICE.EXE in the virtual
        // machine: " has 43 characters and 212 letters of the name fill it up to 255. The words
        // about the drive that would follow are lost.
        QTest::newRow("service.exe in the machine, a long name")
                << "in machine"
                << "/fix/" + QString(300, u'A') << 0 << "A:"
                << "Run A:\\SERVICE.EXE in the virtual machine: " + QString(212, u'A');
        // The letter is still passed in, to show that the diskette form of the text leaves it out.
        QTest::newRow("service.exe on a real diskette, the guest's letter not used")
                << "on diskette" << kImage << 0 << "A:"
                << "Run SERVICE.EXE from the diskette, in the machine that reads it: "
                   "XR_M015.1DK is on it";
        QTest::newRow("service.exe not started, another code")
                << "service" << QString() << 8 << ""
                << "Cannot start E:\\service.exe (OS/2 error 8)";
        // Error 2 alone of these two rows gets words in front of its number; error 8 above shows
        // the number only.
        QTest::newRow("service.exe not started, gone")
                << "service" << QString() << 2 << ""
                << "Cannot start E:\\service.exe: it is gone (OS/2 error 2)";
    }
    void texts()
    {
        QFETCH(QString, kind);
        QFETCH(QString, image);
        QFETCH(int, code);
        QFETCH(QString, drive);
        QFETCH(QString, expected);
        const QString loader = QStringLiteral("loaddskf.exe");
        QString got;
        // Each kind calls one function with the columns it needs. A kind not listed here ends in
        // QFAIL, so a mistyped row fails by its name and is not compared with an empty text.
        if (kind == u"not loaded")
            got = NotLoadedText(image, loader, code, drive);
        else if (kind == u"skipped")
            got = SkippedText(image, loader, code, drive);
        else if (kind == u"working")
            got = WorkingText(image);
        else if (kind == u"waiting")
            got = WaitingText(image, code, drive);
        else if (kind == u"cancelling")
            got = CancellingText(image);
        else if (kind == u"cancelled")
            got = CancelledText(image);
        else if (kind == u"too long")
            got = CommandTooLongText(image, code);
        else if (kind == u"cannot start")
            got = CannotStartText(QStringLiteral("svdc.exe"));
        else if (kind == u"machine failed")
            got = NotLoadedText(image, loader, code, QStringLiteral("E:"), drive);
        else if (kind == u"machine wait")
            got = MachineWaitText(drive, code);
        else if (kind == u"in machine")
            got = ServiceInMachineText(image, QStringLiteral("SERVICE.EXE"), drive);
        else if (kind == u"on diskette")
            got = ServiceInMachineText(image, QStringLiteral("SERVICE.EXE"), drive, true);
        else if (kind == u"service")
            got = ServiceNotStartedText(QStringLiteral("E:\\service.exe"), ULONG(code), false);
        else
            QFAIL(qPrintable(kind));
        QCOMPARE(got, expected);
        // The limit holds for every row, also for those whose expected text was typed by hand.
        // size() counts UTF-16 code units, which equals characters here because no row has one
        // outside the basic plane.
        QVERIFY(got.size() <= 255);
    }

    // Only the image's own faults skip it; a signal is no exit code, whatever its number.
    void imageAtFault_data()
    {
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("skips");
        // Runs past both ends of the range 2 to 4, so a limit moved by one fails at 1 or 5.
        for (int code = 0; code <= 11; ++code)
            QTest::addRow("exit %d", code) << code << (code >= 2 && code <= 4);
        // Signals 2, 3 and 4 have the numbers of the codes that skip; 9 is one that matches none
        // of them.
        for (const int sig : {2, 3, 4, 9})
            QTest::addRow("signal %d", sig) << int(SESSION_SIGNALLED) + sig << false;
    }
    void imageAtFault()
    {
        QFETCH(int, result);
        QFETCH(bool, skips);
        QCOMPARE(ImageAtFault(result), skips);
    }

    // The end of a set names what it skipped by file name, not by path.
    void setDone_data()
    {
        QTest::addColumn<QStringList>("skipped");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one") << QStringList {"/fix/README.TXT"}
                             << "Done; skipped: README.TXT (see the session log)";
        // The two files lie in different folders, and the name that starts with a dot must stay
        // whole.
        QTest::newRow("two, by name") << QStringList {"/fix/.hidden", "/other/XR_1.1DK"}
                                      << "Done; skipped: .hidden, XR_1.1DK (see the session log)";
        QStringList many;
        // arg() pads the number to three digits with zeros, so the names run from XR_M000.1DK to
        // XR_M039.1DK and all have 11 characters.
        for (int i = 0; i < 40; ++i)
            many.append(QStringLiteral("/fix/XR_M%1.1DK").arg(i, 3, 10, QChar(u'0')));
        // The names first: a cut takes the end.
        QTest::newRow("many, cut at 255 characters")
                << many
                << ("Done; skipped: "
                    + QStringList(many)
                              .replaceInStrings(QStringLiteral("/fix/"), QString())
                              .join(QStringLiteral(", ")))
                           .left(255);
    }
    void setDone()
    {
        QFETCH(QStringList, skipped);
        QFETCH(QString, expected);
        QCOMPARE(SetDoneText(skipped), expected);
    }

    // A long path loses characters from its middle: the text's beginning and the file name
    // stay, and the whole is at most 255 characters, counted as characters.
    void textWithPath_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("path");
        // True where text and path fit together and must come back unchanged.
        QTest::addColumn<bool>("whole");
        QTest::newRow("short") << "Working on:  "
                               << "/fix/XR_M015.1DK" << true;
        // 9 characters of text, 1 slash, 233 letters and 12 for the name with its slash make
        // exactly 255, the longest that is not cut.
        QTest::newRow("255 characters") << "Skipped: "
                                        << "/" + QString(233, u'a') + "/XR_M015.1DK" << true;
        // One letter more than the row above, the shortest that must be cut.
        QTest::newRow("256 characters") << "Skipped: "
                                        << "/" + QString(234, u'a') + "/XR_M015.1DK" << false;
        // The letter is one character but two bytes in UTF-8, so a limit counted in bytes would
        // cut too much and miss the 255 expected below.
        QTest::newRow("none ASCII")
                << "Not loaded: no virtual drive E: (loaddskf.exe exit code 5): "
                << "/" + QString(240, QChar(0xDC)) + "/XR_M015.1DK" << false;
        // Characters outside the basic plane: two code units each, one character.
        QString clefs;
        // A QChar holds one code unit only, so the character cannot be repeated with the
        // QString(count, QChar) form used above.
        for (int i = 0; i < 240; ++i)
            clefs += QString::fromUcs4(U"\U0001D11E");
        // 13 characters of text and 247 of path make 260, just over the limit, while the code
        // units are 501. A cut that counted units would keep far too few characters.
        QTest::newRow("outside the basic plane")
                << "Working on:  "
                << "/" + clefs + "/" + QString::fromUcs4(U"\U0001D11E.1DK") << false;
    }
    void textWithPath()
    {
        QFETCH(QString, text);
        QFETCH(QString, path);
        QFETCH(bool, whole);
        const QString got = TextWithPath(text, path);
        if (whole) {
            QCOMPARE(got, text + path);
            return;
        }
        // toUcs4() joins each surrogate pair into one value, so its size is the number of
        // characters; got.size() would be larger for the clefs.
        const QList<uint> chars = got.toUcs4();
        // Exactly 255 and not merely at most: the cut may not remove more than it has to.
        QCOMPARE(chars.size(), qsizetype(255));
        QVERIFY(got.startsWith(text));
        // Keeps the slash in front, so the check also proves that the whole name stands there and
        // not just its end.
        const QString name = path.mid(path.lastIndexOf(u'/'));
        QVERIFY2(got.endsWith(name), qPrintable(got));
        // What stands between is the path's beginning and end around one ellipsis.
        const QString kept = got.mid(text.size());
        const qsizetype at = kept.indexOf(QChar(0x2026));
        // Fails when there is no ellipsis (-1) and also when nothing of the path's beginning was
        // kept before it (0).
        QVERIFY(at > 0);
        QVERIFY(path.startsWith(kept.left(at)));
        QVERIFY(path.endsWith(kept.mid(at + 1)));
        // The comparison above works on code units and would accept an end that starts with the
        // second half of a pair. This check catches such a split character right after the
        // ellipsis.
        QVERIFY(!QChar::isLowSurrogate(kept.at(at + 1).unicode()) || at + 1 == kept.size());
    }
};

// Runs the tests without an application object, as the functions take and return plain values. The
// .moc file has to be included below because the Q_OBJECT class is defined in this .cpp file.
QTEST_APPLESS_MAIN(TestStatusTexts)
#include "tst_statustexts.moc"

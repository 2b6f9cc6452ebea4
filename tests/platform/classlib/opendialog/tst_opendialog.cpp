// The open dialog: its seam, where it starts, its filters, a run with the real window, and the
// list of a folder as its reader, sort and model give it.
#include "platform/classlib/opendialog/foldersort.h"
#include "platform/classlib/opendialog/topendialogmodel.h"
#include "platform/classlib/opendialog/topendialogwindow.h"
#include "platform/classlib/topendialog.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QSizeGrip>
#include <QSplitter>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Whatever Qt keeps in its own settings file goes into a folder of the tests' own, set before
// anything reads the settings.
QTemporaryDir qtSettings;
// Namespace-scope objects of one source file are initialised in the order they are written, so
// qtSettings has made its folder before this line takes its path, and both run before main()
// creates the application. Keep the two in this order. The constant is there for the call in its
// initialiser; the folder goes when qtSettings is destroyed at the end of the process.
const bool qtSettingsMoved = qputenv("XDG_CONFIG_HOME", QFile::encodeName(qtSettings.path()));

} // namespace

// Qt Test calls the private slots in the order declared here. A slot with a matching _data slot
// runs once for each row that one adds, reading the row with QFETCH. The tests that need files
// make a temporary folder of their own, so they can run singly; what reaches past one test is
// process-wide state: the execute hook, HOME and the clipboard.
class tst_OpenDialog : public QObject
{
    Q_OBJECT

private slots:
    void sortOrder_data();
    void sortOrder();
    void dialogSeam();
    void dialogInitialDir();
    void dialogNameFilters_data();
    void dialogNameFilters();
    void dialogMatchesAnyCase();
    void dialogRun_data();
    void dialogRun();
    void dialogTypesWithoutLookingInside();
    void dialogListsFolder_data();
    void dialogListsFolder();
    void dialogListsLargeFolderEarly();
    void dialogModelGoesWhileReading();
    void dialogColumnsShowWholeTexts();
    void dialogSizeText_data();
    void dialogSizeText();
    void dialogKeepsItsSizeForLongNames();
    void dialogHostDatesSizesAndLinks();
    void dialogBrokenLinksNotOffered();
    void dialogCompletesTypedPaths_data();
    void dialogCompletesTypedPaths();
    void dialogPastedLineEndsTrimmed_data();
    void dialogPastedLineEndsTrimmed();
    void dialogOldErrorCleared_data();
    void dialogOldErrorCleared();
    void dialogAccessibleNames();
    void dialogFolderRemoved();
    void dialogTypedNameMissing();
    void dialogTypeAhead();
};

// Execute() asks an installed hook instead of a person. The hook sees the dialog with its preset
// name and answers with an optional: no value is a cancelled dialog, so Execute() gives false and
// FileName() stays as it was; a string is the choice, so Execute() gives true and FileName()
// becomes that string.
void tst_OpenDialog::dialogSeam()
{
    TOpenDialog dialog;
    dialog.setFileName(QStringLiteral("/nowhere/"));
    QString seenPreset;
    TOpenDialog::ExecuteHook old
            = TOpenDialog::SetExecuteHook([&](const TOpenDialog &d) -> std::optional<QString> {
                  seenPreset = d.FileName();
                  return std::nullopt;
              });
    // The hook writes to seenPreset through a reference to this function's local, so this hook has
    // to be replaced before the function returns.
    QVERIFY(!dialog.Execute());
    QCOMPARE(seenPreset, QStringLiteral("/nowhere/"));
    QCOMPARE(dialog.FileName(), QStringLiteral("/nowhere/"));

    TOpenDialog::SetExecuteHook([](const TOpenDialog &) -> std::optional<QString> {
        return QStringLiteral("/fix/A.1DK");
    });
    QVERIFY(dialog.Execute());
    QCOMPARE(dialog.FileName(), QStringLiteral("/fix/A.1DK"));
    // The hook that was in place before the test goes back. dialogRun calls Execute() in the same
    // process and needs the real window to open.
    TOpenDialog::SetExecuteHook(std::move(old));
}

// InitialDir() is worked out anew from the preset name each time. A folder gives itself, a file
// gives the folder it lies in, and a folder that does not exist or an empty name gives the
// process's current folder.
void tst_OpenDialog::dialogInitialDir()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("XR_M015.1DK")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The expected path is normalised because the results are compared as strings: a doubled or
    // trailing separator in the temporary path would otherwise count as a difference.
    const QString clean = QDir::cleanPath(dir.path());

    TOpenDialog dialog;
    // The trailing slash marks the preset as a folder. The other tests here start their dialogs in
    // the same way.
    dialog.setFileName(dir.path() + u'/');
    QCOMPARE(dialog.InitialDir(), clean);
    dialog.setFileName(file.fileName());
    QCOMPARE(dialog.InitialDir(), clean);
    dialog.setFileName(dir.path() + QStringLiteral("/gone/"));
    QCOMPARE(dialog.InitialDir(), QDir::currentPath());
    dialog.setFileName(QString());
    QCOMPARE(dialog.InitialDir(), QDir::currentPath());

    dialog.setFileName(file.fileName());
    // createDialog() gives the window without running it, owned by the caller. Its folder is
    // already set on return, so it can be compared without waiting, unlike the rows, which come
    // later.
    const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    QCOMPARE(dlg->directory(), clean);
}

// A filter is a row of description and pattern pairs with bars between them, and semicolons
// between the patterns of one pair. For "Images|*.?dk;*.dsk|All|*" the pairs are (Images,
// *.?dk;*.dsk) and (All, *), which become "Images (*.?dk *.dsk)" and "All (*)": blanks replace the
// semicolons.
void tst_OpenDialog::dialogNameFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    // With an empty description the pattern stands alone, without brackets.
    QTest::newRow("pattern without description") << "|*.?dk" << QStringList {"*.?dk"};
    QTest::newRow("two pairs, two patterns")
            << "Images|*.?dk;*.dsk|All|*" << QStringList {"Images (*.?dk *.dsk)", "All (*)"};
    QTest::newRow("empty") << "" << QStringList();
    // The bar is followed by nothing, so the pattern is empty and "*" takes its place. An empty
    // filter, in the row before, gives no entries at all.
    QTest::newRow("description without pattern") << "Every file|" << QStringList {"Every file (*)"};
}

void tst_OpenDialog::dialogNameFilters()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    TOpenDialog dialog;
    dialog.setFilter(filter);
    QCOMPARE(dialog.nameFilters(), expected);
}

// The files the dialog lists in its folder, sorted.
QStringList listedFiles(const TOpenDialogWindow &dialog)
{
    // Row i of the view's model and entry(i) of the dialog's model are taken to be the same row,
    // which is how folders are told from files here. The names are then sorted by character code,
    // not as the list shows them: callers compare which files are listed, not their order.
    QStringList shown;
    const QAbstractItemModel *model = dialog.view()->model();
    for (int i = 0; i < model->rowCount(); ++i)
        if (!dialog.model()->entry(i).folder)
            shown.append(model->index(i, 0).data().toString());
    shown.sort();
    return shown;
}

void tst_OpenDialog::dialogMatchesAnyCase()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Three names fit *.?dk in different letter case. "a.dk" does not: the question mark must take
    // one character, and between the dot and "dk" there is none.
    const QStringList names = {"XR_M015.1DK", "xr_m015.2dk", "XR_M015.3Dk", "readme.txt", "a.dk"};
    for (const QString &n : names) {
        QFile f(dir.filePath(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TOpenDialog dialog;
    dialog.setFilter(QStringLiteral("|*.?dk"));
    dialog.setFileName(dir.path() + u'/');
    const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    // The rows arrive after createDialog() has returned, so the comparison is repeated until it
    // holds or ten seconds have gone. The capital names come first because listedFiles() sorts by
    // character code.
    QTRY_COMPARE_WITH_TIMEOUT(listedFiles(*dlg),
                              QStringList({"XR_M015.1DK", "XR_M015.3Dk", "xr_m015.2dk"}), 10000);
}

// An empty preset starts in the folder itself, an empty "typed" sends the key alone, and an empty
// "expected" means that FileName() must still be what it was before the run.
void tst_OpenDialog::dialogRun_data()
{
    QTest::addColumn<QString>("preset"); // relative to the folder
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("chosen");
    QTest::addColumn<QString>("expected"); // FileName afterwards, relative to the folder

    QTest::newRow("name typed, Return")
            << ""
            << "XR_M015.2DK" << int(Qt::Key_Return) << true << "XR_M015.2DK";
    QTest::newRow("preset file, Return") << "XR_M015.1DK"
                                         << "" << int(Qt::Key_Return) << true << "XR_M015.1DK";
    // The name completion is required to be open in this row as well, so a single Escape has to
    // close the dialog even with the list of names showing.
    QTest::newRow("part of a name typed, Escape") << ""
                                                  << "XR_M0" << int(Qt::Key_Escape) << false << "";
}

// Execute() with the real dialog, run from an event handler as a click runs it: keys typed
// into its name field once it lists the folder, where the name completion offers the names.
// After the dialog has closed nothing of it is left on the screen, the window paints what the
// choice brought while the dialog still exists, and the dialog goes afterwards.
void tst_OpenDialog::dialogRun()
{
    QFETCH(QString, preset);
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(bool, chosen);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList names = {"XR_M015.1DK", "XR_M015.2DK", "XR_M015.3DK"};
    for (const QString &n : names) {
        QFile f(dir.filePath(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QWidget window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TOpenDialog dialog(&window);
    dialog.setFilter(QStringLiteral("|*.?dk"));
    const QString start = preset.isEmpty() ? dir.path() + u'/' : dir.filePath(preset);
    dialog.setFileName(start);

    // The pointer turns null by itself when the dialog is destroyed. That tells a dialog that is
    // merely closed from one that is gone, without touching a deleted object.
    QPointer<TOpenDialogWindow> shown;
    bool listed = false;
    bool completionOffered = false;
    QTimer poll;
    poll.setInterval(10);
    // Execute() does not return while the dialog is open, so the keys have to come from inside its
    // event loop. This timer fires there every 10 ms, finds the dialog as the active modal widget,
    // and does nothing until all three files are listed. The names above are written in sorted
    // order, as listedFiles() gives them.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *d = qobject_cast<TOpenDialogWindow *>(QApplication::activeModalWidget());
        if (!d)
            return;
        shown = d;
        if (listedFiles(*d) != names)
            return;
        // Stopped before any key is sent, so that events handled during the typing cannot start a
        // second round of keys.
        poll.stop();
        listed = true;
        QLineEdit *name = d->nameField();
        QWidget *target = name ? static_cast<QWidget *>(name) : d;
        if (name && !typed.isEmpty()) {
            name->setFocus();
            QTest::keyClicks(name, typed);
            // Looked at straight after the typing, while the list of names is still open; the key
            // sent below may close it together with the dialog.
            QAbstractItemView *list = name->completer() ? name->completer()->popup() : nullptr;
            completionOffered = list && list->isVisible();
        }
        QTest::keyClick(target, Qt::Key(key));
    });

    // Starts as the opposite of what is expected, so a run in which Execute() never returns cannot
    // pass the comparison at the end.
    bool result = !chosen;
    QStringList visible;
    bool painted = false;
    bool dialogAtPaint = false;
    // Calls onPaint for each paint event of the watched widget and returns false, so the event
    // still reaches the widget and it paints as usual. onPaint stays empty until Execute() has
    // returned.
    class PaintWatch : public QObject
    {
    public:
        std::function<void()> onPaint;

    protected:
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint && onPaint)
                onPaint();
            return false;
        }
    } watch;
    QEventLoop loop;
    // Runs once loop.exec() below has started, which puts Execute() inside an event handler with
    // an outer loop around it. That outer loop is what later paints the window and lets the dialog
    // be deleted.
    QTimer::singleShot(0, &window, [&] {
        poll.start();
        result = dialog.Execute();
        // Taken before control goes back to the event loop: a dialog or a list of names still
        // visible at this point is one that Execute() left on the screen when it returned.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != &window)
                visible.append(QString::fromLatin1(w->metaObject()->className()));
        // What the choice brings shows in the window.
        watch.onPaint = [&] {
            if (!painted)
                dialogAtPaint = !shown.isNull();
            painted = true;
        };
        // The watch starts only now, so paints from before or during the dialog do not count.
        // update() merely asks for a paint, which comes when the outer loop runs again; the first
        // one notes whether the dialog still existed.
        window.installEventFilter(&watch);
        window.update();
        // A dialog that still exists ends the outer loop by being destroyed. If it is already gone
        // there is no signal to wait for, so the loop ends at once.
        if (shown)
            connect(shown, &QObject::destroyed, &loop, &QEventLoop::quit);
        else
            loop.quit();
    });
    // Neither a dialog that does not close nor one that never goes keeps the test waiting.
    QTimer::singleShot(30000, &loop, [&] {
        // Rejecting the dialog after 30 seconds ends its own event loop and lets Execute() return;
        // five seconds later the outer loop ends in any case. Both timers have the loop as their
        // context object, so they lapse with it when the test finishes earlier.
        if (shown)
            shown->reject();
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    });
    loop.exec();

    // Checked first: if the files were never listed, no key was sent, and the later checks would
    // fail for that reason alone.
    QVERIFY(listed);
    QCOMPARE(result, chosen);
    QCOMPARE(dialog.FileName(), expected.isEmpty() ? start : dir.filePath(expected));
    if (!typed.isEmpty())
        QVERIFY(completionOffered);
    QCOMPARE(visible, QStringList());
    QVERIFY(shown.isNull());
    QVERIFY(painted);
    QVERIFY(dialogAtPaint);
}

// The type column names a file's type by its suffix, whatever the file holds: reading every
// file of a large folder to tell its type held the dialog up for seconds.
void tst_OpenDialog::dialogTypesWithoutLookingInside()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The contents speak against the names on purpose. "notes" starts as a PDF does but has no
    // suffix, so its type must be plain "File"; the image file is empty and still has a type of
    // its own.
    const QMap<QString, QByteArray> files = {{"XR_M015.1DK", QByteArray()},
                                             {"notes", "%PDF-1.4\n"},
                                             {"picture.png", "\x89PNG\r\n\x1a\n"}};
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QFile f(dir.filePath(it.key()));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(it.value());
    }
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    TOpenDialog dialog;
    dialog.setFileName(dir.path() + u'/');
    const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    TOpenDialogModel *model = dlg->model();
    // The type is read from column 2 of the row that rowOf() finds for the name.
    const auto typeOf = [&](const QString &name) {
        return model->index(model->rowOf(name), 2).data().toString();
    };
    // Only this first comparison waits for the worker. The ones after it are made at once, since
    // the few entries of so small a folder come in one listing. The type is the suffix in capitals
    // followed by "File": "png" gives "PNG File".
    QTRY_COMPARE_WITH_TIMEOUT(typeOf(QStringLiteral("XR_M015.1DK")), QStringLiteral("1DK File"),
                              10000);
    QCOMPARE(typeOf(QStringLiteral("notes")), QStringLiteral("File"));
    QCOMPARE(typeOf(QStringLiteral("picture.png")), QStringLiteral("PNG File"));
    QCOMPARE(typeOf(QStringLiteral("sub")), QStringLiteral("Folder"));
}

namespace {

// Makes the folder with its parents if need be, then an empty file for each name; a name with a
// trailing slash becomes a folder instead. Opening a file for writing empties it, so contents must
// be written after this call, not before.
void makeFiles(const QString &dir, const QStringList &names)
{
    QDir().mkpath(dir);
    for (const QString &n : names) {
        if (n.endsWith(u'/')) {
            QDir().mkpath(dir + u'/' + n);
            continue;
        }
        QFile f(dir + u'/' + n);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

// XR_0000.1DK, XR_0001.1DK, ...: as many image names, in the list's order.
QStringList numberedImages(int count)
{
    // Numbers are padded with zeros to four digits, so 7 gives "XR_0007.1DK". Up to 10000 names,
    // sorting by character and sorting by number agree, and the result can be compared with the
    // list directly.
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("XR_%1.1DK").arg(i, 4, 10, QChar(u'0')));
    return names;
}

QStringList rowNames(const TOpenDialogModel &model)
{
    // Keeps the order of the rows, unlike listedFiles(), and gives folders the trailing slash that
    // makeFiles() takes, so a test can write what it makes and what it expects in the same way.
    QStringList names;
    for (int i = 0; i < model.rowCount(); ++i)
        names.append(model.entry(i).name
                     + (model.entry(i).folder ? QStringLiteral("/") : QString()));
    return names;
}

} // namespace

void tst_OpenDialog::dialogListsFolder_data()
{
    QTest::addColumn<QStringList>("present"); // a trailing "/" makes a folder
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<QStringList>("listed"); // in the order shown

    // Each name is there for a rule. "XR_M015.10DK" fails *.?dk, because "10" is two characters
    // where the question mark takes one; the mixed letter case tests matching and sorting; the
    // names with a leading dot are the hidden ones. Folders are listed whatever the patterns say.
    const QStringList set = {"XR_M015.1DK", "xr_m015.2dk", "XR_M015.10DK", "readme.txt",
                             "Sub/",        "alpha/",      ".hid.1dk",     ".conf/"};
    QTest::newRow("filter in any case, folders first")
            << set << QStringList {"*.?dk"} << false
            << QStringList {"alpha/", "Sub/", "XR_M015.1DK", "xr_m015.2dk"};
    // The numbers 1, 2 and 10 are sorted by value, with letter case making no difference between
    // "XR" and "xr". Character by character, "10DK" would come before "2dk".
    QTest::newRow("every file, digits by value")
            << set << QStringList {"*"} << false
            << QStringList {"alpha/",      "Sub/",        "readme.txt",
                            "XR_M015.1DK", "xr_m015.2dk", "XR_M015.10DK"};
    // Hidden folders stay among the folders and hidden files among the files; in each group the
    // dot sorts before the letters.
    QTest::newRow("hidden ones when asked")
            << set << QStringList {"*.?dk"} << true
            << QStringList {".conf/", "alpha/", "Sub/", ".hid.1dk", "XR_M015.1DK", "xr_m015.2dk"};
    // A file is listed when one of the patterns fits it; it need not fit them both.
    QTest::newRow("two patterns") << set << QStringList {"*.txt", "*.10dk"} << false
                                  << QStringList {"alpha/", "Sub/", "readme.txt", "XR_M015.10DK"};
    // Letters outside ASCII come after Z here. Between the last two names the letters count as
    // equal apart from their case, so the blank after the first letter decides: it sorts before
    // "r".
    QTest::newRow("names with blanks and outside ASCII")
            << QStringList {"\u00C4rger 2.1DK", "a b.1DK", "\u00E4 1.1DK", "Z.1DK"}
            << QStringList {"*.?dk"} << false
            << QStringList {"a b.1DK", "Z.1DK", "\u00E4 1.1DK", "\u00C4rger 2.1DK"};
    QTest::newRow("empty folder") << QStringList() << QStringList {"*.?dk"} << false
                                  << QStringList();
    // The wildcards as the drives match them.
    QTest::newRow("a pattern and every file")
            << set << QStringList {"*.txt", "*"} << false
            << QStringList {"alpha/",      "Sub/",        "readme.txt",
                            "XR_M015.1DK", "xr_m015.2dk", "XR_M015.10DK"};
    // The second character needs two UTF-16 units, yet one question mark has to take it whole.
    // "XR.DK" is left out as it has nothing for the question mark. The escapes read exactly four
    // and eight hex digits, so the "DK" behind them remains text.
    QTest::newRow("a question mark takes a letter outside ASCII whole")
            << QStringList {"XR.\u00C4DK", "XR.\U0001D11EDK", "XR.DK"} << QStringList {"*.?dk"}
            << false << QStringList {"XR.\u00C4DK", "XR.\U0001D11EDK"};
    QTest::newRow("star dot star takes names without a dot")
            << QStringList {"README", "a.txt"} << QStringList {"*.*"} << false
            << QStringList {"a.txt", "README"};
    // Matching and sorting differ here. The pattern with the small umlaut does not take the name
    // with the capital one, though "arger.*" does take "ARGER.TXT"; the sort, as a row of
    // sortOrder_data shows, folds letters outside ASCII too.
    QTest::newRow("letter case folds in ASCII only, as on the drive")
            << QStringList {"\u00C4rger.txt", "\u00E4rger.txt", "ARGER.TXT"}
            << QStringList {"\u00E4*", "arger.*"} << false
            << QStringList {"ARGER.TXT", "\u00E4rger.txt"};
}

// What the model lists of a folder, read by its worker: folders first, every name sorted as
// a person reads it, files by the filter in any case, hidden ones only when asked for.
void tst_OpenDialog::dialogListsFolder()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, patterns);
    QFETCH(bool, hidden);
    QFETCH(QStringList, listed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    makeFiles(dir.path(), present);
    TOpenDialogModel model;
    model.setNameFilters(patterns);
    model.setShowHidden(hidden);
    // The spy is connected before setDirectory() starts the reading, so the signal cannot be
    // missed. The filters and the hidden setting are also given beforehand, so that one reading is
    // enough and the first finished() belongs to it.
    QSignalSpy finished(&model, &TOpenDialogModel::finished);
    model.setDirectory(dir.path());
    QVERIFY(finished.wait(10000));
    QCOMPARE(rowNames(model), listed);
    QCOMPARE(model.error(), QString());
    QVERIFY(!model.isLoading());
    // The completion offers every name listed, sorted as QCompleter searches it.
    QStringList completions = model.completionModel()->stringList();
    QStringList names;
    for (int i = 0; i < model.rowCount(); ++i)
        names.append(model.entry(i).name);
    // QCompleter can search a sorted list by halving it only if the order is plain and without
    // letter case. The list's own order will not do: it shows "xr_m015.2dk" before "XR_M015.10DK",
    // while by characters "1" comes before "2".
    QVERIFY(std::is_sorted(completions.cbegin(), completions.cend(),
                           [](const QString &a, const QString &b) {
                               return QString::compare(a, b, Qt::CaseInsensitive) < 0;
                           }));
    // Both lists are now sorted in one and the same way, so the comparison is about which names
    // are there, and how often, not about their order.
    completions.sort();
    names.sort();
    QCOMPARE(completions, names);
}

// A large folder shows its first part, sorted, before the whole folder has been read; then the
// whole of it in one go.
void tst_OpenDialog::dialogListsLargeFolderEarly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QStringList names = numberedImages(5000);
    makeFiles(dir.path(), names);
    TOpenDialogModel model;
    QList<int> rowsAtListing;
    // The number of rows is read inside the handler, at each listing; read after the wait it would
    // only ever be the final number.
    connect(&model, &TOpenDialogModel::listed, this,
            [&] { rowsAtListing.append(model.rowCount()); });
    QSignalSpy finished(&model, &TOpenDialogModel::finished);
    model.setDirectory(dir.path());
    QVERIFY(finished.wait(10000));
    // Exactly two listings: the first 1024 entries, then all 5000. A different size of the first
    // part in the model, or further listings in between, must be followed here.
    QCOMPARE(rowsAtListing, QList<int>({1024, 5000}));
    QCOMPARE(rowNames(model), names);
}

// The dialog closed while its worker still reads a large folder: the worker lets go.
void tst_OpenDialog::dialogModelGoesWhileReading()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList names;
    for (int i = 0; i < 20000; ++i)
        names.append(QStringLiteral("F%1").arg(i));
    makeFiles(dir.path(), names);
    // The rounds wait 0, 1, 2, 3 and 4 ms before the model goes, so that it is destroyed at
    // different moments of the worker's start and reading.
    for (int round = 0; round < 5; ++round) {
        auto model = std::make_unique<TOpenDialogModel>();
        model->setDirectory(dir.path());
        QTest::qWait(round);
        model.reset();
    }
    // What the workers still post reaches no model; the next one lists the folder whole.
    TOpenDialogModel model;
    QSignalSpy finished(&model, &TOpenDialogModel::finished);
    model.setDirectory(dir.path());
    QVERIFY(finished.wait(10000));
    QCOMPARE(model.rowCount(), 20000);
}

// Every column shows its whole text at the dialog's starting size: a date, a size, a type and
// the name, none cut, and nothing to scroll sideways.
void tst_OpenDialog::dialogColumnsShowWholeTexts()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    makeFiles(dir.path(), {"XR_M015.1DK", "A_LONGER_NAME_OF_A_FIXPACK_IMAGE.1DK", "folder/"});
    // The file already exists, empty, from makeFiles(); this fills it so that the size column has
    // a real size to show.
    QFile big(dir.filePath(QStringLiteral("XR_M015.1DK")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.write(QByteArray(1474560, 'x')) == 1474560);
    // Closing writes out what is still buffered. The dialog reads the folder afterwards and must
    // find the full size on the disk.
    big.close();
    TOpenDialog dialog;
    dialog.setFilter(QStringLiteral("|*.?dk"));
    dialog.setFileName(dir.path() + u'/');
    const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->model()->rowCount(), 3, 10000);
    // The right number of rows does not yet mean that the reading is over, and the widths are to
    // be measured only when nothing more can change them.
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->model()->isLoading(), 10000);
    // The width that the view's own delegate asks for each shown row's text.
    QAbstractItemView *view = dlg->view();
    QHeaderView *header = dlg->view()->header();
    int total = 0;
    for (int c = 0; c < TOpenDialogModel::ColumnCount; ++c) {
        const QString title
                = dlg->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        // Two needs are checked for each column: the widest text in its rows here, and its own
        // title just below. The sections are added up as well, because each may be wide enough
        // while together they overrun the view.
        QVERIFY2(header->sectionSize(c) >= view->sizeHintForColumn(c),
                 qPrintable(QStringLiteral("%1: %2 < %3")
                                    .arg(title)
                                    .arg(header->sectionSize(c))
                                    .arg(view->sizeHintForColumn(c))));
        QVERIFY2(header->sectionSize(c) >= header->sectionSizeHint(c), qPrintable(title));
        total += header->sectionSize(c);
    }
    // As long as the sum fits into the viewport, there is nothing to scroll sideways.
    QVERIFY2(total <= view->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(total).arg(view->viewport()->width())));
    // The places beside the list: every entry whole within the list's visible width.
    const auto *places = dlg->findChild<QListWidget *>(QStringLiteral("sidebar"));
    QVERIFY(places);
    // The comparison further down measures every place against the first one, so at least two are
    // needed for it to say anything.
    QVERIFY(places->count() >= 2);
    for (int i = 0; i < places->count(); ++i) {
        // The entry's left edge plus the width it asks for must stay within the viewport. The
        // rectangle's own width would not show a cut name, since a row may be narrower or wider
        // than its text.
        const QRect shown = places->visualItemRect(places->item(i));
        const int needed = places->sizeHintForIndex(places->model()->index(i, 0)).width();
        QVERIFY2(shown.left() + needed <= places->viewport()->width(),
                 qPrintable(QStringLiteral("%1: needs %2 from %3, the list shows %4")
                                    .arg(places->item(i)->text())
                                    .arg(needed)
                                    .arg(shown.left())
                                    .arg(places->viewport()->width())));
    }
    // One icon size for every place: the rows are of one height and the names line up.
    const QFontMetrics fm(places->font());
    // The width an entry asks for, less the width of its name, leaves what stands beside the name:
    // the icon and the margins. If that is equal for all places, the names begin at the same
    // point. The height comes back through the second parameter.
    const auto room = [&](int i, int &height) {
        const QSize hint = places->sizeHintForIndex(places->model()->index(i, 0));
        height = hint.height();
        return hint.width() - fm.horizontalAdvance(places->item(i)->text());
    };
    int firstHeight = 0;
    const int firstRoom = room(0, firstHeight);
    for (int i = 1; i < places->count(); ++i) {
        int height = 0;
        const int before = room(i, height);
        // The heights must be equal, but the room may differ by one pixel, as the width of a text
        // is rounded to whole pixels here.
        QVERIFY2(height == firstHeight && std::abs(before - firstRoom) <= 1,
                 qPrintable(QStringLiteral("%1: %2 high, %3 beside the name; %4: %5 and %6")
                                    .arg(places->item(i)->text())
                                    .arg(height)
                                    .arg(before)
                                    .arg(places->item(0)->text())
                                    .arg(firstHeight)
                                    .arg(firstRoom)));
    }
}

// Only the size 1 takes the singular; 0 has the plural. 848 is still given in bytes. For a size of
// gigabytes dialogHostDatesSizesAndLinks compares the column with the locale's own formatting.
void tst_OpenDialog::dialogSizeText_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << qint64(0) << "0 bytes";
    QTest::newRow("one byte") << qint64(1) << "1 byte";
    QTest::newRow("two bytes") << qint64(2) << "2 bytes";
    QTest::newRow("hundreds") << qint64(848) << "848 bytes";
}

// The size column's text, as a person reads it.
void tst_OpenDialog::dialogSizeText()
{
    QFETCH(qint64, size);
    QFETCH(QString, shown);
    QCOMPARE(TOpenDialogModel::sizeText(size), shown);
}

namespace {

// The dialog of `dir`, shown, once it has listed the folder whole.
std::unique_ptr<TOpenDialogWindow> shownDialog(const QString &dir, const QString &filter = "|*.?dk")
{
    // This TOpenDialog ends with the function while the window it made is handed to the caller, so
    // the window must be able to live without it.
    TOpenDialog dialog;
    dialog.setTitle(QStringLiteral("Find files"));
    dialog.setFilter(filter);
    dialog.setFileName(dir + u'/');
    std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    dlg->show();
    if (!QTest::qWaitForWindowExposed(dlg.get()))
        return nullptr;
    QElapsedTimer clock;
    clock.start();
    while (dlg->model()->isLoading() && clock.elapsed() < 10000)
        QTest::qWait(10);
    // Null stands for a window that was never exposed or a folder not read within ten seconds.
    // Callers therefore check the pointer before they use it.
    return dlg->model()->isLoading() ? nullptr : std::move(dlg);
}

void setModified(const QString &path, const QDateTime &when)
{
    // ReadWrite keeps what the file holds, where WriteOnly would empty it. The file has to be open
    // for its time to be set.
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

// The name's cell of a row as the model gives it, by role.
QVariant cell(const TOpenDialogModel &model, const QString &name, int column, int role)
{
    // A name that is not listed gives an invalid QVariant, which turns into an empty text. A test
    // that expects an empty text must therefore make sure elsewhere that the row exists.
    const int row = model.rowOf(name);
    return row < 0 ? QVariant() : model.index(row, column).data(role);
}

// What shows as the hint at the name of a row, resting the pointer on it.
QString hintAt(TOpenDialogWindow &dlg, int row)
{
    QTreeView *view = dlg.view();
    const QRect rect = view->visualRect(dlg.model()->index(row, 0));
    // hideText() takes the old hint away with a short delay. Without the wait, the hint of the row
    // asked before could be taken for this row's.
    QToolTip::hideText();
    QElapsedTimer clock;
    clock.start();
    while (QToolTip::isVisible() && clock.elapsed() < 5000)
        QTest::qWait(10);
    // The event goes to the viewport, where an item view receives its pointer events, and at the
    // middle of the name's cell. sendEvent() returns only after it has been handled, so the hint
    // can be asked for at once.
    QHelpEvent help(QEvent::ToolTip, rect.center(), view->viewport()->mapToGlobal(rect.center()));
    QApplication::sendEvent(view->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

// A name longer than the room shows cut in its middle, whole in its hint; the dialog keeps its
// starting size and the columns after the name show whole, with nothing to scroll sideways.
void tst_OpenDialog::dialogKeepsItsSizeForLongNames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // As long as names get on this system that people meet: 204 characters.
    const QString longName
            = QStringLiteral("XR_M015_") + QString(192, u'L') + QStringLiteral(".1DK");
    makeFiles(dir.path(), {longName, "XR_M015.2DK"});
    // makeFiles() left this file empty; resizing gives it a size to show in its column without
    // writing any contents.
    QFile big(dir.filePath(QStringLiteral("XR_M015.2DK")));
    QVERIFY(big.resize(1474560));
    TOpenDialog dialog;
    dialog.setTitle(QStringLiteral("Find files"));
    dialog.setFilter(QStringLiteral("|*.?dk"));
    dialog.setFileName(dir.path() + u'/');
    // The starting width is taken from a window that is never shown and goes at the end of this
    // statement. It has the same title, filter and folder as the one shownDialog() makes, so the
    // two widths can be compared.
    const int startWidth = dialog.createDialog(nullptr)->width();
    const std::unique_ptr<TOpenDialogWindow> dlg = shownDialog(dir.path());
    QVERIFY(dlg);
    QCOMPARE(dlg->model()->rowCount(), 2);
    QCOMPARE(dlg->width(), startWidth);
    QAbstractItemView *view = dlg->view();
    QHeaderView *header = dlg->view()->header();
    int total = 0;
    for (int c = 0; c < TOpenDialogModel::ColumnCount; ++c) {
        // The name column is the one that may be too narrow for its text; the others must not give
        // up room for the long name.
        if (c != TOpenDialogModel::NameColumn)
            QVERIFY2(header->sectionSize(c) >= view->sizeHintForColumn(c),
                     qPrintable(QString::number(c)));
        total += header->sectionSize(c);
    }
    QVERIFY2(total <= view->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(total).arg(view->viewport()->width())));
    // Proves that the long name really is cut at this width. Otherwise the hint checked below
    // would be asked for a name that already shows whole.
    QVERIFY(header->sectionSize(TOpenDialogModel::NameColumn)
            < view->sizeHintForIndex(dlg->model()->index(dlg->model()->rowOf(longName), 0))
                      .width());
    QCOMPARE(hintAt(*dlg, dlg->model()->rowOf(longName)), longName);
    // A name that shows whole needs no hint.
    QCOMPARE(hintAt(*dlg, dlg->model()->rowOf(QStringLiteral("XR_M015.2DK"))), QString());
}

// Dates and sizes as the host has them, also where the directory search's own cannot hold them
// (before 1980, after 2107, 4 GiB and more); links marked, broken ones shown for what they are.
void tst_OpenDialog::dialogHostDatesSizesAndLinks()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();
    makeFiles(dir, {"OLD.1DK", "NEW.1DK", "LATER.1DK", "BIG.1DK", "XR.1DK", "sub/"});
    // 1901 lies before the lower limit and 2150 after the upper one; 2100 lies between the two,
    // but past 2038, where a signed 32-bit count of seconds ends. So dates inside and outside the
    // limits are covered.
    const QDateTime old(QDate(1901, 12, 20), QTime(12, 0));
    const QDateTime later(QDate(2150, 6, 1), QTime(12, 0));
    const QDateTime newer(QDate(2100, 6, 1), QTime(12, 0));
    setModified(dir + QStringLiteral("/OLD.1DK"), old);
    setModified(dir + QStringLiteral("/NEW.1DK"), newer);
    setModified(dir + QStringLiteral("/LATER.1DK"), later);
    // Sparse: it takes no room on the disk.
    QFile big(dir + QStringLiteral("/BIG.1DK"));
    // 5 × 2^30 is 5368709120 bytes, more than an unsigned 32-bit size can hold. The LL suffix is
    // needed, since the shift would overflow an int.
    QVERIFY(big.resize(5LL << 30));
    // The first argument is the link's target. Given without a folder, it is looked up from the
    // folder the link lies in. So "gone.1DK" is a target that does not exist, and LOOP.1DK, below,
    // leads to itself.
    QVERIFY(QFile::link(QStringLiteral("XR.1DK"), dir + QStringLiteral("/LINK.1DK")));
    QVERIFY(QFile::link(QStringLiteral("sub"), dir + QStringLiteral("/dirlink")));
    QVERIFY(QFile::link(QStringLiteral("gone.1DK"), dir + QStringLiteral("/BROKEN.1DK")));
    QVERIFY(QFile::link(QStringLiteral("LOOP.1DK"), dir + QStringLiteral("/LOOP.1DK")));

    TOpenDialogModel model;
    model.setNameFilters({QStringLiteral("*.?dk")});
    QSignalSpy finished(&model, &TOpenDialogModel::finished);
    model.setDirectory(dir);
    QVERIFY(finished.wait(10000));
    // The link to a folder is sorted among the folders, as what it leads to. The two links that
    // lead nowhere stay in the list, among the files. This also makes sure that the rows exist
    // before their texts are compared.
    QCOMPARE(rowNames(model),
             QStringList({"dirlink/", "sub/", "BIG.1DK", "BROKEN.1DK", "LATER.1DK", "LINK.1DK",
                          "LOOP.1DK", "NEW.1DK", "OLD.1DK", "XR.1DK"}));
    const auto text = [&](const char *name, int column) {
        return cell(model, QLatin1String(name), column, Qt::DisplayRole).toString();
    };
    const QLocale locale = QLocale::system();
    // The expected texts are made with the system's own locale, so the test holds whatever
    // language and date format the host has.
    QCOMPARE(text("OLD.1DK", TOpenDialogModel::DateColumn),
             locale.toString(old, QLocale::ShortFormat));
    QCOMPARE(text("NEW.1DK", TOpenDialogModel::DateColumn),
             locale.toString(newer, QLocale::ShortFormat));
    QCOMPARE(text("LATER.1DK", TOpenDialogModel::DateColumn),
             locale.toString(later, QLocale::ShortFormat));
    QCOMPARE(text("BIG.1DK", TOpenDialogModel::SizeColumn), locale.formattedDataSize(5LL << 30));

    QCOMPARE(text("LINK.1DK", TOpenDialogModel::TypeColumn), QStringLiteral("1DK File"));
    QCOMPARE(text("dirlink", TOpenDialogModel::TypeColumn), QStringLiteral("Folder"));
    QCOMPARE(text("BROKEN.1DK", TOpenDialogModel::TypeColumn), QStringLiteral("Broken link"));
    QCOMPARE(text("LOOP.1DK", TOpenDialogModel::TypeColumn), QStringLiteral("Link loop"));
    QCOMPARE(text("BROKEN.1DK", TOpenDialogModel::SizeColumn), QString());

    // Marked: a picture of its own, and words for a screen reader and the hint.
    const auto picture = [&](const char *name) {
        // QIcon has no comparison of its own, so each icon is drawn at 16 pixels and the images
        // are compared.
        return cell(model, QLatin1String(name), 0, Qt::DecorationRole)
                .value<QIcon>()
                .pixmap(16)
                .toImage();
    };
    QVERIFY(picture("LINK.1DK") != picture("XR.1DK"));
    QVERIFY(picture("dirlink") != picture("sub"));
    const auto description = [&](const char *name) {
        return cell(model, QLatin1String(name), 0, Qt::AccessibleDescriptionRole).toString();
    };
    QCOMPARE(description("XR.1DK"), QString());
    // The description names the target by its resolved path. canonicalPath() is needed for the
    // expected text, because the temporary folder may itself be reached through a link.
    QCOMPARE(description("LINK.1DK"),
             QStringLiteral("Link to \u201C%1/XR.1DK\u201D").arg(QDir(dir).canonicalPath()));
    QVERIFY2(description("BROKEN.1DK").contains(QStringLiteral("does not exist")),
             qPrintable(description("BROKEN.1DK")));
    QVERIFY2(description("LOOP.1DK").contains(QStringLiteral("loop")),
             qPrintable(description("LOOP.1DK")));

    // A broken link cannot be chosen, nor is it offered as a completion.
    const auto flags = [&](const char *name) {
        return model.flags(model.index(model.rowOf(QLatin1String(name)), 0));
    };
    QVERIFY(flags("LINK.1DK") & Qt::ItemIsEnabled);
    QVERIFY(flags("LINK.1DK") & Qt::ItemIsSelectable);
    for (const char *broken : {"BROKEN.1DK", "LOOP.1DK"}) {
        // Neither of the two flags may be set: with either one left, this check fails. The entry
        // is in the list to be seen only.
        QVERIFY(!(flags(broken) & (Qt::ItemIsEnabled | Qt::ItemIsSelectable)));
        QVERIFY(!model.completionModel()->stringList().contains(QLatin1String(broken)));
    }
    QVERIFY(model.completionModel()->stringList().contains(QStringLiteral("LINK.1DK")));
}

// In the list the keys pass over a broken link, and its name typed opens nothing: the dialog
// says what it is.
void tst_OpenDialog::dialogBrokenLinksNotOffered()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path();
    // With the two links made below, the list reads A, B, C, D, where B leads to nothing and C to
    // itself. The broken ones stand between the good ones, so the keys have to cross both.
    makeFiles(dir, {"A.1DK", "D.1DK"});
    QVERIFY(QFile::link(QStringLiteral("gone.1DK"), dir + QStringLiteral("/B.1DK")));
    QVERIFY(QFile::link(QStringLiteral("C.1DK"), dir + QStringLiteral("/C.1DK")));
    const std::unique_ptr<TOpenDialogWindow> dlg = shownDialog(dir);
    QVERIFY(dlg);
    QTreeView *view = dlg->view();
    view->setFocus();
    QStringList visited;
    QTest::keyClick(view, Qt::Key_Home);
    // Each round notes the current name and then presses Down. Home gives A, the first Down skips
    // B and C and reaches D, and at the end of the list the further ones stay there: A, D, D, D.
    for (int i = 0; i < 4; ++i) {
        visited.append(dlg->model()->entry(view->currentIndex().row()).name);
        QTest::keyClick(view, Qt::Key_Down);
    }
    QCOMPARE(visited, QStringList({"A.1DK", "D.1DK", "D.1DK", "D.1DK"}));
    // Typing a letter must not land on the broken link either, so the current row stays on D.
    QTest::keyClicks(view, QStringLiteral("B"));
    QCOMPARE(dlg->model()->entry(view->currentIndex().row()).name, QStringLiteral("D.1DK"));
    // A double click on it opens nothing (a person's begins with a click).
    for (const char *broken : {"B.1DK", "C.1DK"}) {
        const QRect rect = view->visualRect(
                dlg->model()->index(dlg->model()->rowOf(QLatin1String(broken)), 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QVERIFY(dlg->isVisible());
        QCOMPARE(dlg->selectedFile(), QString());
    }

    const struct
    {
        const char *typed;
        const char *said;
    } cases[] = {{"B.1DK", "does not exist"}, {"C.1DK", "loop"}};
    // The message must hold both the typed name and the reason. As the two cases differ in both,
    // the message left from the first one cannot satisfy the second.
    for (const auto &c : cases) {
        dlg->nameField()->setFocus();
        dlg->nameField()->setText(QLatin1String(c.typed));
        QTest::keyClick(dlg->nameField(), Qt::Key_Return);
        QVERIFY(dlg->isVisible());
        QCOMPARE(dlg->selectedFile(), QString());
        QVERIFY2(dlg->message().contains(QLatin1String(c.typed))
                         && dlg->message().contains(QLatin1String(c.said)),
                 qPrintable(dlg->message()));
    }
}

// The dialog shows the tree's "fix" folder, and relative paths start from there. Note that
// "offered" has bare names, while "taken" is the whole text of the field: the part typed before
// the last slash is kept as typed, and only the last name is replaced.
void tst_OpenDialog::dialogCompletesTypedPaths_data()
{
    QTest::addColumn<QString>("typed"); // BASE stands for the tree's path
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QString>("folder"); // whose names are offered, in the tree ("" the tree)
    QTest::addColumn<QString>("taken"); // the field with the first offered; "" when none
    // What Return on it does: the file chosen, or the folder shown ("folder/..."), in the tree.
    QTest::addColumn<QString>("outcome");

    QTest::newRow("a name of the folder shown")
            << "XR" << QStringList {"XR_S001.1DK", "XR_S001.2DK"} << "fix"
            << "XR_S001.1DK"
            << "fix/XR_S001.1DK";
    QTest::newRow("relative path") << "sub/A" << QStringList {"A1.1DK", "A2.1DK"} << "fix/sub"
                                   << "sub/A1.1DK"
                                   << "fix/sub/A1.1DK";
    // Only the last part ignores letter case: "a2" finds "A2.1DK", while the folder "sub" is typed
    // as it is on the disk.
    QTest::newRow("letter case as typed in the folders, any in the name")
            << "sub/a2" << QStringList {"A2.1DK"} << "fix/sub"
            << "sub/A2.1DK"
            << "fix/sub/A2.1DK";
    // With nothing after the last slash every name of the folder is offered, apart from
    // "Onotes.txt", which the filter leaves out, and the hidden ".O3.1DK".
    QTest::newRow("parent folder, every name")
            << "../other/" << QStringList {"O1.1DK", "O2.1DK"} << "other"
            << "../other/O1.1DK"
            << "other/O1.1DK";
    QTest::newRow("a folder's name") << "../OTH" << QStringList {"other"} << ""
                                     << "../other"
                                     << "folder/other";
    QTest::newRow("absolute path") << "BASE/other/O2" << QStringList {"O2.1DK"} << "other"
                                   << "BASE/other/O2.1DK"
                                   << "other/O2.1DK";
    // The tilde stands for HOME when the folder is looked up, but it remains a tilde in the field.
    QTest::newRow("home folder") << "~/H" << QStringList {"H1.1DK"} << "home"
                                 << "~/H1.1DK"
                                 << "home/H1.1DK";
    QTest::newRow("two folders down") << "sub/deeper/Z" << QStringList {"Z.1DK"} << "fix/sub/deeper"
                                      << "sub/deeper/Z.1DK"
                                      << "fix/sub/deeper/Z.1DK";
    QTest::newRow("a folder two down") << "sub/de" << QStringList {"deeper"} << "fix/sub"
                                       << "sub/deeper"
                                       << "folder/fix/sub/deeper";
    // The folder is still worked out from the typed text, though it does not exist; it just has no
    // names to offer. The empty "taken" ends the test before any completion is chosen.
    QTest::newRow("a folder that is not there") << "nowhere/X" << QStringList() << "fix/nowhere"
                                                << ""
                                                << "";
}

// A typed path is completed folder by folder, from its own folder's names; Return on a
// completion takes it.
void tst_OpenDialog::dialogCompletesTypedPaths()
{
    QFETCH(QString, typed);
    QFETCH(QStringList, offered);
    QFETCH(QString, folder);
    QFETCH(QString, taken);
    QFETCH(QString, outcome);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Resolved once at the start, because the dialog's folders are compared with it as strings and
    // the temporary path may run through a link.
    const QString base = QDir(tmp.path()).canonicalPath();
    makeFiles(base + QStringLiteral("/fix"), {"XR_S001.1DK", "XR_S001.2DK", "readme.txt"});
    makeFiles(base + QStringLiteral("/fix/sub"), {"A1.1DK", "A2.1DK", "B.1DK"});
    makeFiles(base + QStringLiteral("/fix/sub/deeper"), {"Z.1DK"});
    // What the list would leave out of a folder is not offered either: other files than the
    // filter's, hidden ones.
    makeFiles(base + QStringLiteral("/other"), {"O1.1DK", "O2.1DK", "Onotes.txt", ".O3.1DK"});
    makeFiles(base + QStringLiteral("/home"), {"H1.1DK"});
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(base + QStringLiteral("/home")));
    // The guard puts HOME back on every way out, including the early return of a failed check, so
    // the later tests see the old value again.
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });

    const std::unique_ptr<TOpenDialogWindow> dlg = shownDialog(base + QStringLiteral("/fix"));
    QVERIFY(dlg);
    QLineEdit *field = dlg->nameField();
    field->setFocus();
    field->clear();
    // The path is typed key by key because setText() does not count as editing: it sends no
    // textEdited(), the signal that a line edit's completion follows.
    QTest::keyClicks(field, QString(typed).replace(QStringLiteral("BASE"), base));
    QCompleter *completer = field->completer();
    // A hidden popup counts as offering nothing, whatever the completion model still holds. While
    // it is visible, the names are read from that model in the order offered.
    const auto shown = [&] {
        QStringList names;
        if (!completer->popup()->isVisible())
            return names;
        const QAbstractItemModel *m = completer->completionModel();
        for (int i = 0; i < m->rowCount(); ++i)
            names.append(m->index(i, 0).data().toString());
        return names;
    };
    QCOMPARE(dlg->completionFolder(), folder.isEmpty() ? base : base + u'/' + folder);
    // The folder is known at once, in the line before, but its names may come later, so this
    // comparison is repeated.
    QTRY_COMPARE_WITH_TIMEOUT(shown(), offered, 10000);
    if (taken.isEmpty())
        return;
    // Down in the popup moves to the first name offered and puts it into the field; Return then
    // takes it.
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QCOMPARE(field->text(), QString(taken).replace(QStringLiteral("BASE"), base));
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    // "folder" has six letters, so mid(6) drops just the word and keeps the slash: "folder/other"
    // gives the base followed by "/other". Taking a folder shows it, empties the field and leaves
    // the dialog open.
    if (outcome.startsWith(QStringLiteral("folder/"))) {
        QTRY_COMPARE(dlg->directory(), base + outcome.mid(6));
        QCOMPARE(field->text(), QString());
        QVERIFY(dlg->isVisible());
    } else {
        // Taking a file chooses it, with no second Return on the field.
        QTRY_COMPARE(dlg->selectedFile(), base + u'/' + outcome);
    }
}

void tst_OpenDialog::dialogPastedLineEndsTrimmed_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::newRow("line feed") << "XR_M015.1DK\n";
    QTest::newRow("carriage return and line feed") << "XR_M015.1DK\r\n";
    QTest::newRow("two lines' ends") << "XR_M015.1DK\n\n";
    QTest::newRow("a path") << "sub/A.1DK\n";
}

// A name pasted from a terminal comes with its line end: the field takes the name alone.
void tst_OpenDialog::dialogPastedLineEndsTrimmed()
{
    // The text goes through the real clipboard and Ctrl+V, as a person would paste it. The row
    // with a path also shows that trimming leaves the slash alone, and that the file is then
    // chosen in the subfolder.
    QFETCH(QString, pasted);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    makeFiles(tmp.path(), {"XR_M015.1DK", "sub/"});
    makeFiles(tmp.path() + QStringLiteral("/sub"), {"A.1DK"});
    const std::unique_ptr<TOpenDialogWindow> dlg = shownDialog(tmp.path());
    QVERIFY(dlg);
    QLineEdit *field = dlg->nameField();
    field->setFocus();
    field->clear();
    QGuiApplication::clipboard()->setText(pasted);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    const QString name = QString(pasted).remove(u'\n').remove(u'\r');
    QCOMPARE(field->text(), name);
    // An open list of names could take the Return for itself. Hidden, it leaves the key to act on
    // what the field holds.
    if (QAbstractItemView *popup = field->completer()->popup())
        popup->hide();
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(dlg->message(), QString());
    QCOMPARE(dlg->selectedFile(), QDir::cleanPath(tmp.path()) + u'/' + name);
}

// Each "right" entry is a pattern or a folder, not a file, as a file would be chosen and close the
// dialog. It has to stay open for the message to be looked at.
void tst_OpenDialog::dialogOldErrorCleared_data()
{
    QTest::addColumn<QString>("wrong");
    QTest::addColumn<QString>("right");
    QTest::newRow("a pattern after a name that names nothing") << "XR_M016.1DK"
                                                               << "*.txt";
    QTest::newRow("a folder after a name that names nothing") << "XR_M016.1DK"
                                                              << "sub";
    QTest::newRow("a pattern after a drive that is not there") << "Q:"
                                                               << "*";
}

// What was said of an entry that failed goes once a later entry succeeds.
void tst_OpenDialog::dialogOldErrorCleared()
{
    QFETCH(QString, wrong);
    QFETCH(QString, right);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    makeFiles(tmp.path(), {"XR_M015.1DK", "readme.txt", "sub/"});
    const std::unique_ptr<TOpenDialogWindow> dlg = shownDialog(tmp.path());
    QVERIFY(dlg);
    QLineEdit *field = dlg->nameField();
    field->setFocus();
    field->setText(wrong);
    QTest::keyClick(field, Qt::Key_Return);
    // Without a message at this point, the empty one expected at the end would show nothing.
    QVERIFY(!dlg->message().isEmpty());
    field->setText(right);
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(dlg->isVisible());
    QCOMPARE(dlg->message(), QString());
}

namespace {

// What one node of the accessibility tree said at the moment it was visited. The object is not
// owned and can be null, which is why the check below tests it before asking for its class.
struct Accessible
{
    QAccessible::Role role;
    QString name;
    bool invisible;
    QObject *object;
};

// Walks the tree from the given node, each parent before its children, and adds what it finds to
// the list. A null child is passed over, and nothing deeper than twelve levels is visited.
void collect(QAccessibleInterface *iface, QList<Accessible> &found, int depth = 0)
{
    if (!iface || depth > 12)
        return;
    // Added before the test for lists and trees, so the list itself is still checked for its name
    // while its cells are left out.
    found.append({iface->role(), iface->text(QAccessible::Name), bool(iface->state().invisible),
                  iface->object()});
    // The list's cells are many, and none is a control of the dialog's own.
    if (iface->role() == QAccessible::Tree || iface->role() == QAccessible::List)
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        collect(iface->child(i), found, depth + 1);
}

} // namespace

// Every control is named as a screen reader needs it: the boxes by their labels, the list, the
// split pane, its handle and the size grip; and no label is read that is not shown.
void tst_OpenDialog::dialogAccessibleNames()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    makeFiles(tmp.path(), {"XR_M015.1DK"});
    const std::unique_ptr<TOpenDialogWindow> dlg = shownDialog(tmp.path());
    QVERIFY(dlg);
    const auto nameOf = [](QObject *o) {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(o);
        return iface ? iface->text(QAccessible::Name) : QStringLiteral("<none>");
    };
    auto *lookIn = dlg->findChild<QComboBox *>(QStringLiteral("lookInCombo"));
    auto *types = dlg->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(lookIn && types);
    QCOMPARE(nameOf(lookIn), QStringLiteral("Look in:"));
    QCOMPARE(nameOf(types), QStringLiteral("Files of type:"));
    QAccessibleInterface *box = QAccessible::queryAccessibleInterface(lookIn);
    QCOMPARE(box->role(), QAccessible::ComboBox);
    QCOMPARE(box->text(QAccessible::Value), QDir::cleanPath(tmp.path()));
    // The box must have its drop-down view as its one child.
    QCOMPARE(box->childCount(), 1);
    QCOMPARE(box->child(0)->object(), lookIn->view());
    // The filter that shownDialog() uses by default has no description, so the pattern itself is
    // the text of the box.
    QCOMPARE(QAccessible::queryAccessibleInterface(types)->text(QAccessible::Value),
             QStringLiteral("*.?dk"));
    QCOMPARE(nameOf(dlg->view()), QStringLiteral("Files"));
    auto *split = dlg->findChild<QSplitter *>();
    QVERIFY(split);
    QVERIFY(!nameOf(split).isEmpty());
    // Handle 0 of a splitter is never visible; handle 1 is the one between the first two panes.
    QVERIFY(!nameOf(split->handle(1)).isEmpty());
    auto *grip = dlg->findChild<QSizeGrip *>();
    QVERIFY(grip);
    QVERIFY(!nameOf(grip).isEmpty());

    // Whatever is shown and is a control or a label has a name; nothing hidden is a label.
    const auto check = [&](bool messageShown) {
        // The tree is read again at each call, because the message comes and goes between them.
        // Nodes of the role Client may go without a name, and exactly one node may speak the
        // message while it is shown.
        QList<Accessible> all;
        collect(QAccessible::queryAccessibleInterface(dlg.get()), all);
        int messages = 0;
        for (const Accessible &a : all) {
            const QString what = QStringLiteral("%1 %2")
                                         .arg(int(a.role))
                                         .arg(a.object ? QString::fromLatin1(
                                                      a.object->metaObject()->className())
                                                       : QString());
            if (a.role == QAccessible::StaticText)
                QVERIFY2(!a.invisible, qPrintable(what + u' ' + a.name));
            if (!a.invisible && a.role != QAccessible::Client)
                QVERIFY2(!a.name.isEmpty(), qPrintable(what));
            if (a.name.contains(QStringLiteral("no such file")))
                ++messages;
        }
        QCOMPARE(messages, messageShown ? 1 : 0);
    };
    // The same check runs three times: before any message, with the one for a missing file, and
    // after a pattern has cleared it. The last run shows that a message no longer shown is not
    // read out either.
    check(false);
    dlg->nameField()->setText(QStringLiteral("XR_M016.1DK"));
    QTest::keyClick(dlg->nameField(), Qt::Key_Return);
    check(true);
    dlg->nameField()->setText(QStringLiteral("*"));
    QTest::keyClick(dlg->nameField(), Qt::Key_Return);
    check(false);
}

// The folder shown goes away: the list empties and the dialog says why, and it still goes to
// another folder.
void tst_OpenDialog::dialogFolderRemoved()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString gone = dir.filePath(QStringLiteral("gone"));
    makeFiles(gone, {"A.1DK", "B.1DK"});
    TOpenDialog dialog;
    dialog.setFileName(gone + u'/');
    const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    // The folder must have been listed before it is removed; otherwise an empty list below would
    // prove nothing.
    QTRY_COMPARE_WITH_TIMEOUT(dlg->model()->rowCount(), 2, 10000);
    QVERIFY(QDir(gone).removeRecursively());
    // Nothing asks the dialog to read the folder again: it has to notice the removal by itself,
    // hence the repeated comparisons.
    QTRY_COMPARE_WITH_TIMEOUT(dlg->model()->rowCount(), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(dlg->message().contains(QStringLiteral("does not exist")), 10000);
    QVERIFY(dlg->message().contains(gone));
    // Going to a folder that does not exist is refused with false. up() still works out the parent
    // from the path of the lost folder, and the message goes once the parent is shown.
    QVERIFY(!dlg->goTo(gone));
    dlg->up();
    QCOMPARE(dlg->directory(), QDir::cleanPath(dir.path()));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->message(), QString(), 10000);
}

// A typed name that names nothing keeps the dialog open and says so.
void tst_OpenDialog::dialogTypedNameMissing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    makeFiles(dir.path(), {"XR_M015.1DK"});
    TOpenDialog dialog;
    dialog.setFileName(dir.path() + u'/');
    const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QTest::keyClicks(dlg->nameField(), QStringLiteral("XR_M016.1DK"));
    QTest::keyClick(dlg->nameField(), Qt::Key_Return);
    QVERIFY(dlg->isVisible());
    // Rejected is also the result of a dialog that has not been closed yet, so this shows that it
    // was not accepted; isVisible() above shows that it is still open.
    QCOMPARE(dlg->result(), int(QDialog::Rejected));
    QVERIFY(dlg->message().contains(QStringLiteral("XR_M016.1DK")));
    QVERIFY(dlg->message().contains(QStringLiteral("no such file")));
    QCOMPARE(dlg->selectedFile(), QString());
}

// Type-ahead in the list finds a name in a large folder, as the view's own search does.
void tst_OpenDialog::dialogTypeAhead()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList names = numberedImages(3000);
    // The images take the rows 0 to 2999, so this name stands in row 3000, the last one, beyond
    // the first part of 1024 that a large folder shows early. That is why the search waits for the
    // end of the reading.
    names.append(QStringLiteral("zeta.1DK"));
    makeFiles(dir.path(), names);
    TOpenDialog dialog;
    dialog.setFileName(dir.path() + u'/');
    const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->model()->isLoading(), 10000);
    dlg->view()->setFocus();
    QTest::keyClicks(dlg->view(), QStringLiteral("ZE"));
    QCOMPARE(dlg->view()->currentIndex().row(), 3000);
    QCOMPARE(dlg->nameField()->text(), QStringLiteral("zeta.1DK"));
    // Item views join letters typed in quick succession into one search text. The empty string
    // resets it, and the wait lets the input interval run out, so that "xr_2999" starts a search
    // of its own instead of continuing "ZE".
    dlg->view()->keyboardSearch(QString());
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(dlg->view(), QStringLiteral("xr_2999"));
    QCOMPARE(dlg->view()->currentIndex().row(), 2999);
}

// Each row is written in the order expected. The test itself makes the disorder.
void tst_OpenDialog::sortOrder_data()
{
    QTest::addColumn<QStringList>("sorted");
    QTest::newRow("digits by their value") << QStringList {"XR_1", "XR_2", "XR_10", "XR_100"};
    // The first number has 20 digits and is greater than the largest 64-bit integer,
    // 18446744073709551615, so the order cannot come from converting the digits. The second has
    // one digit more and is the greater one.
    QTest::newRow("numbers longer than any integer")
            << QStringList {"x99999999999999999999", "x100000000000000000000"};
    // 001, 01 and 1 have the same value; among them the one with more zeros in front comes first.
    // All of them stay before 2, so the spelling decides only when the values are equal.
    QTest::newRow("one value in several spellings, exactly")
            << QStringList {"a001", "a01", "a1", "a2"};
    // Case decides only between names that are otherwise equal. Sorted by character code, it would
    // be A, B, a, b.
    QTest::newRow("letter case after the letters") << QStringList {"A", "a", "B", "b"};
    // The first letter is taken as the same in all three, so the second one decides. By character
    // code the capital umlaut would put the middle name first.
    QTest::newRow("letters outside ASCII fold too")
            << QStringList {"\u00E4a", "\u00C4b", "\u00E4c"};
    QTest::newRow("digits before letters") << QStringList {"1a", "9", "a", "z1"};
    // A name that ends where the other goes on comes first, and then the dot sorts before the
    // underscore.
    QTest::newRow("a name before its longer forms") << QStringList {"XR", "XR.1DK", "XR_1"};
}

// The list's order as a person reads it, from any order of the names; a strict order, as a
// sort needs one.
void tst_OpenDialog::sortOrder()
{
    // The names are reversed and sorted again, so a comparison that leaves them as they are cannot
    // pass.
    QFETCH(QStringList, sorted);
    QStringList names = sorted;
    std::reverse(names.begin(), names.end());
    std::sort(names.begin(), names.end(), naturalLess);
    QCOMPARE(names, sorted);
    // Of any two names at most one may come before the other. The loops also pair each name with
    // itself, so naturalLess() must give false for equal names; std::sort relies on both.
    for (const QString &a : sorted)
        for (const QString &b : sorted)
            QVERIFY2(!(naturalLess(a, b) && naturalLess(b, a)), qPrintable(a + u' ' + b));
}

// Supplies main(), which creates the application and runs the slots. As the class with Q_OBJECT is
// defined in a source file and not in a header, the code that moc makes for it has to be included
// after it.
QTEST_MAIN(tst_OpenDialog)
#include "tst_opendialog.moc"

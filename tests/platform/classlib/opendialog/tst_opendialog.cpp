// The open dialog: its seam, where it starts, its filters, a run with the real window, and the
// list of a folder as its reader, sort and model give it.
#include "platform/classlib/opendialog/foldersort.h"
#include "platform/classlib/opendialog/topendialogmodel.h"
#include "platform/classlib/opendialog/topendialogwindow.h"
#include "platform/classlib/topendialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

// Whatever Qt keeps in its own settings file goes into a folder of the tests' own, set before
// anything reads the settings.
QTemporaryDir qtSettings;
const bool qtSettingsMoved = qputenv("XDG_CONFIG_HOME", QFile::encodeName(qtSettings.path()));

} // namespace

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
    void dialogGrowsForLongNames();
    void dialogFolderRemoved();
    void dialogTypedNameMissing();
    void dialogTypeAhead();
};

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
    QVERIFY(!dialog.Execute());
    QCOMPARE(seenPreset, QStringLiteral("/nowhere/"));
    QCOMPARE(dialog.FileName(), QStringLiteral("/nowhere/"));

    TOpenDialog::SetExecuteHook([](const TOpenDialog &) -> std::optional<QString> {
        return QStringLiteral("/fix/A.1DK");
    });
    QVERIFY(dialog.Execute());
    QCOMPARE(dialog.FileName(), QStringLiteral("/fix/A.1DK"));
    TOpenDialog::SetExecuteHook(std::move(old));
}

void tst_OpenDialog::dialogInitialDir()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("XR_M015.1DK")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString clean = QDir::cleanPath(dir.path());

    TOpenDialog dialog;
    dialog.setFileName(dir.path() + u'/');
    QCOMPARE(dialog.InitialDir(), clean);
    dialog.setFileName(file.fileName());
    QCOMPARE(dialog.InitialDir(), clean);
    dialog.setFileName(dir.path() + QStringLiteral("/gone/"));
    QCOMPARE(dialog.InitialDir(), QDir::currentPath());
    dialog.setFileName(QString());
    QCOMPARE(dialog.InitialDir(), QDir::currentPath());

    dialog.setFileName(file.fileName());
    const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    QCOMPARE(dlg->directory(), clean);
}

void tst_OpenDialog::dialogNameFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("pattern without description") << "|*.?dk" << QStringList {"*.?dk"};
    QTest::newRow("two pairs, two patterns")
            << "Images|*.?dk;*.dsk|All|*" << QStringList {"Images (*.?dk *.dsk)", "All (*)"};
    QTest::newRow("empty") << "" << QStringList();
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
    const QStringList names = {"XR_M015.1DK", "xr_m015.2dk", "XR_M015.3Dk", "readme.txt", "a.dk"};
    for (const QString &n : names) {
        QFile f(dir.filePath(n));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    TOpenDialog dialog;
    dialog.setFilter(QStringLiteral("|*.?dk"));
    dialog.setFileName(dir.path() + u'/');
    const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(listedFiles(*dlg),
                              QStringList({"XR_M015.1DK", "XR_M015.3Dk", "xr_m015.2dk"}), 10000);
}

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

    QPointer<TOpenDialogWindow> shown;
    bool listed = false;
    bool completionOffered = false;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *d = qobject_cast<TOpenDialogWindow *>(QApplication::activeModalWidget());
        if (!d)
            return;
        shown = d;
        if (listedFiles(*d) != names)
            return;
        poll.stop();
        listed = true;
        QLineEdit *name = d->nameField();
        QWidget *target = name ? static_cast<QWidget *>(name) : d;
        if (name && !typed.isEmpty()) {
            name->setFocus();
            QTest::keyClicks(name, typed);
            QAbstractItemView *list = name->completer() ? name->completer()->popup() : nullptr;
            completionOffered = list && list->isVisible();
        }
        QTest::keyClick(target, Qt::Key(key));
    });

    bool result = !chosen;
    QStringList visible;
    bool painted = false;
    bool dialogAtPaint = false;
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
    QTimer::singleShot(0, &window, [&] {
        poll.start();
        result = dialog.Execute();
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != &window)
                visible.append(QString::fromLatin1(w->metaObject()->className()));
        // What the choice brings shows in the window.
        watch.onPaint = [&] {
            if (!painted)
                dialogAtPaint = !shown.isNull();
            painted = true;
        };
        window.installEventFilter(&watch);
        window.update();
        if (shown)
            connect(shown, &QObject::destroyed, &loop, &QEventLoop::quit);
        else
            loop.quit();
    });
    // Neither a dialog that does not close nor one that never goes keeps the test waiting.
    QTimer::singleShot(30000, &loop, [&] {
        if (shown)
            shown->reject();
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    });
    loop.exec();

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
    const auto typeOf = [&](const QString &name) {
        return model->index(model->rowOf(name), 2).data().toString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(typeOf(QStringLiteral("XR_M015.1DK")), QStringLiteral("1DK File"),
                              10000);
    QCOMPARE(typeOf(QStringLiteral("notes")), QStringLiteral("File"));
    QCOMPARE(typeOf(QStringLiteral("picture.png")), QStringLiteral("PNG File"));
    QCOMPARE(typeOf(QStringLiteral("sub")), QStringLiteral("Folder"));
}

namespace {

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
    QStringList names;
    for (int i = 0; i < count; ++i)
        names.append(QStringLiteral("XR_%1.1DK").arg(i, 4, 10, QChar(u'0')));
    return names;
}

QStringList rowNames(const TOpenDialogModel &model)
{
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

    const QStringList set = {"XR_M015.1DK", "xr_m015.2dk", "XR_M015.10DK", "readme.txt",
                             "Sub/",        "alpha/",      ".hid.1dk",     ".conf/"};
    QTest::newRow("filter in any case, folders first")
            << set << QStringList {"*.?dk"} << false
            << QStringList {"alpha/", "Sub/", "XR_M015.1DK", "xr_m015.2dk"};
    QTest::newRow("every file, digits by value")
            << set << QStringList {"*"} << false
            << QStringList {"alpha/",      "Sub/",        "readme.txt",
                            "XR_M015.1DK", "xr_m015.2dk", "XR_M015.10DK"};
    QTest::newRow("hidden ones when asked")
            << set << QStringList {"*.?dk"} << true
            << QStringList {".conf/", "alpha/", "Sub/", ".hid.1dk", "XR_M015.1DK", "xr_m015.2dk"};
    QTest::newRow("two patterns") << set << QStringList {"*.txt", "*.10dk"} << false
                                  << QStringList {"alpha/", "Sub/", "readme.txt", "XR_M015.10DK"};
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
    QTest::newRow("a question mark takes a letter outside ASCII whole")
            << QStringList {"XR.\u00C4DK", "XR.\U0001D11EDK", "XR.DK"} << QStringList {"*.?dk"}
            << false << QStringList {"XR.\u00C4DK", "XR.\U0001D11EDK"};
    QTest::newRow("star dot star takes names without a dot")
            << QStringList {"README", "a.txt"} << QStringList {"*.*"} << false
            << QStringList {"a.txt", "README"};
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
    QVERIFY(std::is_sorted(completions.cbegin(), completions.cend(),
                           [](const QString &a, const QString &b) {
                               return QString::compare(a, b, Qt::CaseInsensitive) < 0;
                           }));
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
    connect(&model, &TOpenDialogModel::listed, this,
            [&] { rowsAtListing.append(model.rowCount()); });
    QSignalSpy finished(&model, &TOpenDialogModel::finished);
    model.setDirectory(dir.path());
    QVERIFY(finished.wait(10000));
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
    QFile big(dir.filePath(QStringLiteral("XR_M015.1DK")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.write(QByteArray(1474560, 'x')) == 1474560);
    big.close();
    TOpenDialog dialog;
    dialog.setFilter(QStringLiteral("|*.?dk"));
    dialog.setFileName(dir.path() + u'/');
    const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->model()->rowCount(), 3, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->model()->isLoading(), 10000);
    // The width that the view's own delegate asks for each shown row's text.
    QAbstractItemView *view = dlg->view();
    QHeaderView *header = dlg->view()->header();
    int total = 0;
    for (int c = 0; c < TOpenDialogModel::ColumnCount; ++c) {
        const QString title
                = dlg->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        QVERIFY2(header->sectionSize(c) >= view->sizeHintForColumn(c),
                 qPrintable(QStringLiteral("%1: %2 < %3")
                                    .arg(title)
                                    .arg(header->sectionSize(c))
                                    .arg(view->sizeHintForColumn(c))));
        QVERIFY2(header->sectionSize(c) >= header->sectionSizeHint(c), qPrintable(title));
        total += header->sectionSize(c);
    }
    QVERIFY2(total <= view->viewport()->width(),
             qPrintable(QStringLiteral("%1 > %2").arg(total).arg(view->viewport()->width())));
    QCOMPARE(view->textElideMode(), Qt::ElideNone);
    // The places beside the list: every entry whole within the list's visible width.
    const auto *places = dlg->findChild<QListWidget *>(QStringLiteral("sidebar"));
    QVERIFY(places);
    QVERIFY(places->count() >= 2);
    for (int i = 0; i < places->count(); ++i) {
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

// Names longer than the dialog's starting room: the dialog grows, about its centre and within
// the screen, so that the columns after the name still show whole.
void tst_OpenDialog::dialogGrowsForLongNames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray longName = "XR_M015_A_FIXPACK_IMAGE_WITH_A_NAME_LONGER_THAN_MOST.1DK";
    makeFiles(dir.path(), {longName.constData(), "XR_M015.2DK"});
    TOpenDialog dialog;
    dialog.setFilter(QStringLiteral("|*.?dk"));
    dialog.setFileName(dir.path() + u'/');
    const std::unique_ptr<TOpenDialogWindow> dlg = dialog.createDialog(nullptr);
    const int startWidth = dlg->width();
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    QTRY_COMPARE_WITH_TIMEOUT(dlg->model()->rowCount(), 2, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg->model()->isLoading(), 10000);
    QAbstractItemView *view = dlg->view();
    QHeaderView *header = dlg->view()->header();
    QTRY_VERIFY_WITH_TIMEOUT(header->sectionSize(0) >= view->sizeHintForColumn(0), 10000);
    QVERIFY2(dlg->width() > startWidth,
             qPrintable(QStringLiteral("%1 <= %2").arg(dlg->width()).arg(startWidth)));
    int total = 0;
    for (int c = 0; c < TOpenDialogModel::ColumnCount; ++c)
        total += header->sectionSize(c);
    const QRect avail = dlg->screen()->availableGeometry();
    QVERIFY2(total <= view->viewport()->width() || dlg->frameGeometry().width() >= avail.width(),
             qPrintable(
                     QStringLiteral("columns %1 > %2").arg(total).arg(view->viewport()->width())));
    QVERIFY(avail.contains(dlg->frameGeometry()));
    QVERIFY(qAbs(dlg->frameGeometry().center().x() - avail.center().x()) <= 1);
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
    QTRY_COMPARE_WITH_TIMEOUT(dlg->model()->rowCount(), 2, 10000);
    QVERIFY(QDir(gone).removeRecursively());
    QTRY_COMPARE_WITH_TIMEOUT(dlg->model()->rowCount(), 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(dlg->message().contains(QStringLiteral("does not exist")), 10000);
    QVERIFY(dlg->message().contains(gone));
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
    dlg->view()->keyboardSearch(QString());
    QTest::qWait(QApplication::keyboardInputInterval() + 50);
    QTest::keyClicks(dlg->view(), QStringLiteral("xr_2999"));
    QCOMPARE(dlg->view()->currentIndex().row(), 2999);
}

void tst_OpenDialog::sortOrder_data()
{
    QTest::addColumn<QStringList>("sorted");
    QTest::newRow("digits by their value") << QStringList {"XR_1", "XR_2", "XR_10", "XR_100"};
    QTest::newRow("numbers longer than any integer")
            << QStringList {"x99999999999999999999", "x100000000000000000000"};
    QTest::newRow("one value in several spellings, exactly")
            << QStringList {"a001", "a01", "a1", "a2"};
    QTest::newRow("letter case after the letters") << QStringList {"A", "a", "B", "b"};
    QTest::newRow("letters outside ASCII fold too")
            << QStringList {"\u00E4a", "\u00C4b", "\u00E4c"};
    QTest::newRow("digits before letters") << QStringList {"1a", "9", "a", "z1"};
    QTest::newRow("a name before its longer forms") << QStringList {"XR", "XR.1DK", "XR_1"};
}

// The list's order as a person reads it, from any order of the names; a strict order, as a
// sort needs one.
void tst_OpenDialog::sortOrder()
{
    QFETCH(QStringList, sorted);
    QStringList names = sorted;
    std::reverse(names.begin(), names.end());
    std::sort(names.begin(), names.end(), naturalLess);
    QCOMPARE(names, sorted);
    for (const QString &a : sorted)
        for (const QString &b : sorted)
            QVERIFY2(!(naturalLess(a, b) && naturalLess(b, a)), qPrintable(a + u' ' + b));
}

QTEST_MAIN(tst_OpenDialog)
#include "tst_opendialog.moc"

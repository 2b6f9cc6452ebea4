/*
 * Creates the class library's controls and checks what they show and do, by reading properties,
 * sending clicks and keys, and rendering them to images whose pixels are examined. The
 * table-driven tests get their rows from the _data function of the same name; a Factory in a row
 * lets one test body create controls of different types. render() and pixel() are the common path
 * from a widget to a colour, and litColumnRuns() and isYellow() interpret the result. The palette
 * tests change the application's palette, which later tests share, so they put the saved one back.
 */
#include "platform/classlib/tballoonhint.h"
#include "platform/classlib/tbitbtn.h"
#include "platform/classlib/tedit.h"
#include "platform/classlib/tform.h"
#include "platform/classlib/thint.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/tlistbox.h"
#include "platform/classlib/tonoffswitch.h"
#include "platform/classlib/topendialog.h"
#include "platform/classlib/tpanel.h"
#include "platform/classlib/tsevensegdisplay.h"
#include "platform/classlib/tstatusbar.h"
#include "tests/support/contrast.h"

#include <QAccessible>
#include <QApplication>
#include <QMap>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// Whatever Qt keeps in its own settings file goes into a folder of the tests' own, set before
// anything reads the settings.
QTemporaryDir qtSettings;
// Globals of one source file are initialised in the order of their definition, so the folder
// exists when its path is taken, and both are done before main() creates the application. The
// folder is removed again when qtSettings is destroyed.
const bool qtSettingsMoved = qputenv("XDG_CONFIG_HOME", QFile::encodeName(qtSettings.path()));

using Factory = std::function<QObject *(QWidget *)>;

// Wraps the construction of one type in a function object, so that a test table can hold it as a
// value. The result comes back as a plain QObject; a test that needs a widget has to cast it.
template<class T>
Factory factory()
{
    return [](QWidget *parent) -> QObject * { return new T(parent); };
}

// grab() paints the widget with its children without needing it on the screen. RGB32 has no alpha,
// so a colour taken from a palette has to be reduced with rgb() before it is compared with a
// pixel.
QImage render(QWidget *w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QColor pixel(const QImage &img, int x, int y)
{
    return QColor(img.pixel(x, y));
}

// The limits leave room for slight changes by the style: the pure (255, 255, 0) of the test
// pictures passes, a grey like (204, 204, 204) does not.
bool isYellow(const QColor &c)
{
    return c.red() > 230 && c.green() > 230 && c.blue() < 40;
}

// An OS/2 1.x bitmap file, 16 colours: a 12-byte core header and RGB triples.
QByteArray os2Bitmap16(int w, int h, const QColor &fill)
{
    // Rows fill whole 32-bit words: 20 pixels of 4 bits are 80 bits, rounded up to 12 bytes. With
    // 74 bytes before the pixels, a 20 x 20 picture comes to 74 + 240 = 314 bytes.
    const int rowBytes = ((w * 4 + 31) / 32) * 4;
    const int offBits = 14 + 12 + 16 * 3;
    QByteArray b;
    // Both helpers write the low part first, as the file has it; u32 passes its two halves on to
    // u16.
    auto u16 = [&](int v) { b.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto u32 = [&](quint32 v) {
        u16(int(v & 0xFFFF));
        u16(int(v >> 16));
    };
    b.append("BM");
    u32(quint32(offBits + rowBytes * h));
    u16(0);
    u16(0);
    u32(offBits);
    u32(12);
    u16(w);
    u16(h);
    u16(1);
    u16(4);
    for (int i = 0; i < 16; ++i) {
        const QColor c = i == 0 ? fill : QColor(204, 204, 204);
        // The file stores an entry blue first; red first would turn the yellow used in the tests
        // into cyan.
        b.append(char(c.blue())).append(char(c.green())).append(char(c.red()));
    }
    // Zero bytes mean index 0 for both pixels they hold, so the whole picture shows the fill
    // colour, and the grey entries just complete the table.
    b.append(QByteArray(rowBytes * h, '\0'));
    return b;
}

// Keeps the blocks by name, so a test can ask for the one it expects; a second block of the same
// name would replace the first.
class TBlockCollector : public TResourceWriter
{
public:
    bool writeBlock(const QString &name, const QByteArray &data) override
    {
        blocks.insert(name, data);
        return true;
    }
    QMap<QString, QByteArray> blocks;
};

// Columns holding a lit segment, grouped into runs: one run per figure drawn.
QList<QPair<int, int>> litColumnRuns(const QImage &img)
{
    QList<QPair<int, int>> runs;
    int start = -1;
    // Goes one column past the image. That column counts as dark, which closes a run that reaches
    // the right edge; the test of x in the inner loop keeps it from reading a pixel there.
    for (int x = 0; x <= img.width(); ++x) {
        bool lit = false;
        for (int y = 0; x < img.width() && y < img.height() && !lit; ++y)
            lit = QColor(img.pixel(x, y)).red() > 128;
        if (lit && start < 0)
            start = x;
        // The run ends with the column before the dark one: lit columns 4 to 7 give the pair (4,
        // 7). Setting start back to -1 means that no run is open.
        if (!lit && start >= 0) {
            runs.append({start, x - 1});
            start = -1;
        }
    }
    return runs;
}

} // namespace

// Qt Test calls initTestCase() once and then the other slots in the order declared, each after its
// _data slot where there is one. The tests share no members; what they have in common is the
// application with its palette, focus and hint manager.
class tst_Controls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void defaults_data();
    void defaults();
    void focusPolicy_data();
    void focusPolicy();
    void disabledFocusGoesBack_data();
    void disabledFocusGoesBack();

    void listRules_data();
    void listRules();
    void listBulkLarge();
    void listKeepsCurrentOnMerge();
    void listIndexErrors();
    void listItemsBlock();
    void listHorizontalExtent();
    void listRowsFollowTheFont_data();
    void listRowsFollowTheFont();

    void panelPaint_data();
    void panelPaint();

    void glyphPlacement_data();
    void glyphPlacement();
    void buttonGlyphFromBlock();
    void disabledButtonGreyed();
    void buttonClick();

    void sevenSegFigures_data();
    void sevenSegFigures();

    void switchToggles();
    void switchPictures();
    void ledLit();
    void statusLine();
    void statusLineShortens_data();
    void statusLineShortens();
    void stateForScreenReaders();

    void paletteChangeReappliesSystemColour();
    void textReadableOnItsBackground_data();
    void textReadableOnItsBackground();
};

void tst_Controls::initTestCase()
{
    installHintManager(qApp);
}

void tst_Controls::defaults_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<QString>("property");
    QTest::addColumn<QVariant>("expected");

    // A row names a control, one property and the value it must have on a newly made object. Enum
    // values are cast to int, so that the variant holds a plain number.
    auto row = [](const char *name, Factory f, const char *prop, const QVariant &v) {
        QTest::newRow(name) << f << QString::fromLatin1(prop) << v;
    };
    row("panel Alignment", factory<TPanel>(), "Alignment", int(taCenter));
    row("panel BevelOuter", factory<TPanel>(), "BevelOuter", int(bvRaised));
    row("panel BevelInner", factory<TPanel>(), "BevelInner", int(bvNone));
    row("panel BevelWidth", factory<TPanel>(), "BevelWidth", 1);
    row("panel Color", factory<TPanel>(), "Color", int(clDlgWindow));
    row("panel ParentShowHint", factory<TPanel>(), "ParentShowHint", true);
    row("list Sorted", factory<TListBox>(), "Sorted", false);
    row("list Duplicates", factory<TListBox>(), "Duplicates", true);
    row("list HorzScroll", factory<TListBox>(), "HorzScroll", false);
    row("list ItemHeight", factory<TListBox>(), "ItemHeight", 16);
    row("list Items", factory<TListBox>(), "Items", QStringList());
    row("button Layout", factory<TBitBtn>(), "Layout", int(blGlyphLeft));
    row("button Spacing", factory<TBitBtn>(), "Spacing", 4);
    row("button Color", factory<TBitBtn>(), "Color", int(clButton));
    row("button Enabled", factory<TBitBtn>(), "Enabled", true);
    row("led LedColor", factory<TLed>(), "LedColor", int(lcGreen));
    row("led LedCondition", factory<TLed>(), "LedCondition", false);
    row("led Width", factory<TLed>(), "Width", 15);
    row("led Height", factory<TLed>(), "Height", 15);
    row("display Digits", factory<TSevenSegDisplay>(), "Digits", QString());
    row("display Color", factory<TSevenSegDisplay>(), "Color", int(clBlack));
    row("balloon ShadowSize", factory<TBalloonHint>(), "ShadowSize", 3);
    row("balloon ShadowStyle", factory<TBalloonHint>(), "ShadowStyle", int(hsSolid));
    row("balloon ShadowColor", factory<TBalloonHint>(), "ShadowColor",
        int(rgbColor(128, 128, 128)));
    row("switch Down", factory<TOnOffSwitch>(), "Down", false);
    row("switch Layout", factory<TOnOffSwitch>(), "Layout", int(blGlyphTop));
    row("switch Spacing", factory<TOnOffSwitch>(), "Spacing", 0);
    row("switch Caption", factory<TOnOffSwitch>(), "Caption", QString());
    row("status Color", factory<TStatusBar>(), "Color", int(clDlgWindow));
    row("status SimpleText", factory<TStatusBar>(), "SimpleText", QString());
    row("dialog Position", factory<TOpenDialog>(), "Position", int(poDefault));
    row("dialog Filter", factory<TOpenDialog>(), "Filter", QString());
}

void tst_Controls::defaults()
{
    QFETCH(Factory, make);
    QFETCH(QString, property);
    QFETCH(QVariant, expected);
    QWidget parent;
    QObject *o = make(&parent);
    // property() looks the name up at run time and gives an invalid variant for an unknown one.
    // Testing that first tells an undeclared or misspelt property from a wrong default.
    const QVariant v = o->property(property.toLatin1().constData());
    QVERIFY2(v.isValid(), "no such property");
    QCOMPARE(v, expected);
}

// Only the list and the button are expected to take the focus; the others are for looking at or,
// like the switch, for the mouse alone.
void tst_Controls::focusPolicy_data()
{
    QTest::addColumn<Factory>("make");
    QTest::addColumn<bool>("takesFocus");
    QTest::newRow("list") << factory<TListBox>() << true;
    QTest::newRow("button") << factory<TBitBtn>() << true;
    QTest::newRow("panel") << factory<TPanel>() << false;
    QTest::newRow("switch") << factory<TOnOffSwitch>() << false;
    QTest::newRow("status line") << factory<TStatusBar>() << false;
    QTest::newRow("lamp") << factory<TLed>() << false;
    QTest::newRow("display") << factory<TSevenSegDisplay>() << false;
}

void tst_Controls::focusPolicy()
{
    QFETCH(Factory, make);
    QFETCH(bool, takesFocus);
    QWidget window;
    window.resize(200, 200);
    // The cast is valid because the rows of this table name only widgets; a new row has to keep to
    // that.
    auto *w = static_cast<QWidget *>(make(&window));
    w->setGeometry(10, 10, 60, 40);
    window.show();
    window.activateWindow();
    // A widget has the keyboard focus only while its window is active, so the click below would
    // prove nothing before this.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(bool(w->focusPolicy() & Qt::TabFocus), takesFocus);
    QCOMPARE(bool(w->focusPolicy() & Qt::ClickFocus), takesFocus);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    // The focus may also land on a widget inside the control, which counts as the control's own.
    QCOMPARE(w->hasFocus() || w->isAncestorOf(QApplication::focusWidget()), takesFocus);
}

void tst_Controls::disabledFocusGoesBack_data()
{
    // The window: list, Find, Extract, Exit, field, in this tab order. The control named by
    // `focused` has the focus and is disabled, after those in `disabledBefore`.
    QTest::addColumn<QString>("focused");
    QTest::addColumn<QStringList>("disabledBefore");
    QTest::addColumn<bool>("withList");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("afterTab");

    // Find loses the focus to the list before it. Tab from the list then passes over the disabled
    // Find and reaches Extract.
    QTest::newRow("Find after a search") << "find" << QStringList() << true << "list"
                                         << "extract";
    QTest::newRow("Extract while Find is disabled")
            << "extract" << QStringList {"find"} << true << "list"
            << "exit";
    QTest::newRow("Exit, the buttons before it disabled")
            << "exit" << QStringList {"find", "extract"} << true << "list"
            << "edit";
    // Without a list the field comes before Find only by wrapping round: it is found all the
    // same, backwards past the buttons.
    QTest::newRow("no list") << "extract" << QStringList() << false << "edit"
                             << "find";
    // Extract and Exit are still enabled, yet neither gets the focus: with no list and no usable
    // field it goes nowhere. The empty name stands for that, and the test stops before the Tab
    // step.
    QTest::newRow("no list, the field disabled") << "find" << QStringList {"edit"} << false << ""
                                                 << "";
}

void tst_Controls::disabledFocusGoesBack()
{
    QFETCH(QString, focused);
    QFETCH(QStringList, disabledBefore);
    QFETCH(bool, withList);
    QFETCH(QString, expected);
    QFETCH(QString, afterTab);

    TForm window;
    window.resize(300, 200);
    QMap<QString, QWidget *> controls;
    if (withList)
        controls[QStringLiteral("list")] = new TListBox(&window);
    for (const char *name : {"find", "extract", "exit"}) {
        auto *b = new TBitBtn(&window);
        b->setText(QString::fromLatin1(name));
        controls[QString::fromLatin1(name)] = b;
    }
    controls[QStringLiteral("edit")] = new TEdit(&window);
    int y = 0;
    QWidget *previous = nullptr;
    // Links each control to the one before it. setTabOrder() has to be called from front to back
    // for the chain to come out as listed. Without a list value() gives null, and the chain starts
    // at Find.
    for (const char *name : {"list", "find", "extract", "exit", "edit"}) {
        QWidget *w = controls.value(QString::fromLatin1(name));
        if (!w)
            continue;
        w->setGeometry(10, y, 120, 24);
        y += 30;
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Disabled before the focus is placed, so that the only disabling of a focused control is the
    // one under test further down.
    for (const QString &name : disabledBefore)
        controls.value(name)->setEnabled(false);
    QWidget *f = controls.value(focused);
    f->setFocus(Qt::TabFocusReason);
    // Makes sure that the control had the focus at all, since otherwise disabling it would have
    // nothing to move.
    QVERIFY(f->hasFocus());

    f->setEnabled(false);
    // For the empty name value() gives null, which equals focusWidget() when no control has the
    // focus.
    QCOMPARE(QApplication::focusWidget(), controls.value(expected));
    if (expected.isEmpty())
        return;
    // The tab order itself is as it was: the next enabled control after the new focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), controls.value(afterTab));
}

// The present entries go into the list first and the added ones after them; expected is the whole
// content at the end.
void tst_Controls::listRules_data()
{
    QTest::addColumn<bool>("sorted");
    QTest::addColumn<bool>("duplicates");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("expected");

    // The order goes by character code, so the capital B comes before a. One of the two a.1dk
    // stays, while B.2DK and b.2dk count as different names.
    QTest::newRow("sorted, no duplicates, empty list")
            << true << false << QStringList()
            << QStringList {"b.2dk", "a.1dk", "B.2DK", "a.1dk", "c.3dk"}
            << QStringList {"B.2DK", "a.1dk", "b.2dk", "c.3dk"};
    // The present entries stand as b, d. Of the added ones d and the second a are refused, so
    // three go in: before, between and after those already there.
    QTest::newRow("sorted, no duplicates, merged into present entries")
            << true << false << QStringList {"d", "b"} << QStringList {"a", "d", "c", "e", "a"}
            << QStringList {"a", "b", "c", "d", "e"};
    // Nothing new belongs before the last present entry, so the merge comes down to appending. b
    // repeats a present name and the second c an added one, which leaves one entry to add.
    QTest::newRow("sorted, no duplicates, all after the present ones")
            << true << false << QStringList {"a", "b"} << QStringList {"c", "b", "c"}
            << QStringList {"a", "b", "c"};
    QTest::newRow("sorted, duplicates kept")
            << true << true << QStringList {"d", "b"} << QStringList {"d", "a", "b"}
            << QStringList {"a", "b", "b", "d", "d"};
    QTest::newRow("sorted, letter case makes a different entry")
            << true << false << QStringList {"x/XR_M015.1DK"} << QStringList {"x/xr_m015.1dk"}
            << QStringList {"x/XR_M015.1DK", "x/xr_m015.1dk"};
    QTest::newRow("disk order of one set")
            << true << false << QStringList()
            << QStringList {"/f/XR_M015.3DK", "/f/readme.txt", "/f/XR_M015.1DK", "/f/XR_M015.2DK"}
            << QStringList {"/f/XR_M015.1DK", "/f/XR_M015.2DK", "/f/XR_M015.3DK", "/f/readme.txt"};
    // Alike well beyond their common start; one holds U+0000, one is the start of others.
    const QString nul = QStringLiteral("/f/ABCDEFGH") + QChar(u'\0');
    // U+0000 counts as a character and is lower than I, so the name ending in it stands between
    // /f/ABCDEFGH and /f/ABCDEFGHIJ1. Treated as null-terminated strings, it and the first of
    // these would be the same.
    QTest::newRow("sorted, alike far into the name")
            << true << false << QStringList {"/f/ABCDEFGHIJ1"}
            << QStringList {"/f/ABCDEFGHIJ2", nul, "/f/ABCDEFGHIJ1", "/f/ABCDEFGH", "/f/ABC", nul}
            << QStringList {"/f/ABC", "/f/ABCDEFGH", nul, "/f/ABCDEFGHIJ1", "/f/ABCDEFGHIJ2"};
    // By UTF-16 code units: a character outside the basic plane sorts before U+E000.
    const QString high = QString::fromUtf16(u"/f/\U0001F600.1DK");
    const QString privateUse = QString::fromUtf16(u"/f/\uE000.1DK");
    // U+1F600 is stored as the pair D83D DE00, and D83D is less than E000. By code point the two
    // names would stand the other way round.
    QTest::newRow("sorted, by code units")
            << true << false << QStringList() << QStringList {privateUse, "/f/z.1DK", high}
            << QStringList {"/f/z.1DK", high, privateUse};
    // Without sorting the order of arrival stays. z is refused as present and the second b as a
    // repeat, so b and a are added.
    QTest::newRow("unsorted, no duplicates")
            << false << false << QStringList {"z"} << QStringList {"b", "z", "a", "b"}
            << QStringList {"z", "b", "a"};
    QTest::newRow("unsorted, duplicates kept")
            << false << true << QStringList {"z"} << QStringList {"b", "z", "a", "b"}
            << QStringList {"z", "b", "z", "a", "b"};
    QTest::newRow("nothing added")
            << true << false << QStringList {"a"} << QStringList() << QStringList {"a"};
}

void tst_Controls::listRules()
{
    QFETCH(bool, sorted);
    QFETCH(bool, duplicates);
    QFETCH(QStringList, present);
    QFETCH(QStringList, added);
    QFETCH(QStringList, expected);

    // One entry at a time and all at once must end the same.
    for (const bool bulk : {false, true}) {
        // Each way starts with a list of its own, filled with the same entries under the same
        // rules, so that both can be held against one expectation.
        TListBox list;
        list.setSorted(sorted);
        list.setDuplicates(duplicates);
        for (const QString &p : std::as_const(present))
            list.Add(p);
        const int before = list.Count();
        int count = 0;
        if (bulk) {
            count = list.AddMany(added);
        } else {
            // Add() gives the index of the entry, or a negative number when it is refused, so this
            // counts the entries taken. AddMany() returns that count itself.
            for (const QString &a : std::as_const(added))
                count += list.Add(a) >= 0 ? 1 : 0;
        }
        QCOMPARE(list.Items(), expected);
        QCOMPARE(count, list.Count() - before);
    }
}

void tst_Controls::listBulkLarge()
{
    // 100,000 names in random order, some of them twice, merged into a list that already holds
    // entries below, among and above them.
    QStringList names;
    // The numbers are padded with zeros, so the names come out in sorted order: 4242 gives
    // /fix/XR_M00424.2DK. That is why names can serve as the expected result without being sorted.
    for (int i = 0; i < 100000; ++i)
        names.append(
                QStringLiteral("/fix/XR_M%1.%2DK").arg(i / 10, 5, 10, QChar(u'0')).arg(i % 10));
    QStringList input = names;
    input.append(names.mid(500, 300));
    // The fixed seed repeats the same order from run to run, so a failure can be looked into.
    std::shuffle(input.begin(), input.end(), std::mt19937(7));

    TListBox list;
    list.setSorted(true);
    list.setDuplicates(false);
    // /a sorts before the generated names and /z after them; the one in the middle is a name that
    // the input brings again.
    const QStringList present = {QStringLiteral("/a"), names.at(4242), QStringLiteral("/z")};
    list.AddMany(present);

    const int added = list.AddMany(input);
    // Input has 100,300 entries. 300 of them are repeats and one is in the list already, so 99,999
    // are added; with the three present ones that makes 100,002.
    QCOMPARE(added, int(names.size()) - 1);
    QCOMPARE(list.Count(), int(names.size()) + 2);
    QCOMPARE(list.Item(0), QStringLiteral("/a"));
    QCOMPARE(list.Item(list.Count() - 1), QStringLiteral("/z"));
    QStringList expected = names;
    expected.prepend(QStringLiteral("/a"));
    expected.append(QStringLiteral("/z"));
    QCOMPARE(list.Items(), expected);
}

void tst_Controls::listKeepsCurrentOnMerge()
{
    TListBox list;
    list.setSorted(true);
    list.setDuplicates(false);
    list.AddMany({"b", "d", "f"});
    // Row 1 is d, which the merge moves to row 3. The current row has to follow its entry and not
    // keep its number.
    list.setCurrentRow(1);
    list.AddMany({"a", "c", "e"});
    QCOMPARE(list.Items(), QStringList({"a", "b", "c", "d", "e", "f"}));
    QVERIFY(list.currentRow() >= 0);
    QCOMPARE(list.Item(list.currentRow()), QStringLiteral("d"));
}

void tst_Controls::listIndexErrors()
{
    TListBox list;
    QVERIFY_THROWS_EXCEPTION(EError, list.Item(0));
    QVERIFY_THROWS_EXCEPTION(EError, list.Delete(0));
    list.AddMany({"x", "y"});
    // With two entries the valid indexes are 0 and 1, so this tries the first one beyond; the
    // empty list above has no valid index at all.
    QVERIFY_THROWS_EXCEPTION(EError, list.Item(2));
    QVERIFY_THROWS_EXCEPTION(EError, list.Delete(-1));
    list.Delete(0);
    QCOMPARE(list.Items(), QStringList {"y"});
    list.Clear();
    QCOMPARE(list.Count(), 0);
}

void tst_Controls::listItemsBlock()
{
    TListBox list;
    list.setSorted(true);
    list.setDuplicates(false);
    // An empty block means no entries, not one entry with an empty text.
    list.ReadSCUResource(QStringLiteral("rnItems"), QByteArray());
    QCOMPARE(list.Count(), 0);
    // Lines may end in CR LF or in LF alone, and the last line end does not begin another entry.
    // The list's rules hold for a block as well: it is sorted, and the second a is dropped.
    list.ReadSCUResource(QStringLiteral("rnItems"), QByteArray("c\r\na\nb\na\n"));
    QCOMPARE(list.Items(), QStringList({"a", "b", "c"}));

    TBlockCollector out;
    QVERIFY(list.WriteSCUResource(out));
    // This list keeps the defaults, unsorted and with duplicates, so it shows the order in which
    // the entries were written.
    TListBox again;
    again.ReadSCUResource(QStringLiteral("rnItems"), out.blocks.value(QStringLiteral("rnItems")));
    QCOMPARE(again.Items(), list.Items());
    // A block name that the list does not know is an error; it is not passed over in silence.
    QVERIFY_THROWS_EXCEPTION(EError,
                             list.ReadSCUResource(QStringLiteral("rnNothing"), QByteArray()));
}

void tst_Controls::listHorizontalExtent()
{
    // Entries share one size; a long entry added last must still widen the scroll range.
    TListBox list;
    list.setHorzScroll(true);
    list.resize(120, 100);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    list.AddMany({"a", "b"});
    // The scroll range may be brought up to date only after events have been handled, so the
    // checks on it wait and try again.
    QTRY_COMPARE(list.horizontalScrollBar()->maximum(), 0);
    const QString longEntry(80, u'W');
    list.Add(longEntry);
    QTRY_VERIFY(list.horizontalScrollBar()->maximum() > 0);
    QVERIFY(list.contentWidth() >= list.fontMetrics().horizontalAdvance(longEntry));
    // The range has to shrink again when the widest entry goes, so keeping a maximum that only
    // grows would not be enough.
    list.Delete(list.IndexOf(longEntry));
    QTRY_COMPARE(list.horizontalScrollBar()->maximum(), 0);

    list.setHorzScroll(false);
    QCOMPARE(list.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

void tst_Controls::listRowsFollowTheFont_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("itemHeight");
    QTest::newRow("the design's font") << 8 << 16;
    QTest::newRow("a large font") << 20 << 16;
    QTest::newRow("a very large font") << 40 << 16;
    // Here the item height is meant to be the larger of the two, so that the row does not shrink
    // to its text.
    QTest::newRow("a tall design") << 8 << 40;
}

void tst_Controls::listRowsFollowTheFont()
{
    // A row never clips its text: it is the item height, or the font's height where that is
    // more, also when the font changes after the entries are there.
    QFETCH(int, points);
    QFETCH(int, itemHeight);
    TListBox list;
    list.setItemHeight(itemHeight);
    list.resize(200, 300);
    list.AddMany({"XR_S001.1DK", "XR_S001.2DK", "gjpqy"});
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QFont f = list.font();
    f.setPointSize(points);
    list.setFont(f);
    const int needed = QFontMetrics(f).height();
    // The font changes when the rows are already laid out, so their new height may take a round of
    // events to appear.
    QTRY_VERIFY(list.visualRect(list.model()->index(0, 0)).height() >= needed);
    const int row = list.visualRect(list.model()->index(0, 0)).height();
    QVERIFY(row >= itemHeight);
    // bottom() of a QRect is the last line inside it, so the next row has to begin one below: no
    // gap and no overlap.
    QCOMPARE(list.visualRect(list.model()->index(1, 0)).top(),
             list.visualRect(list.model()->index(0, 0)).bottom() + 1);
    // No taller than it needs to be.
    QVERIFY2(row <= qMax(itemHeight, needed + 2), qPrintable(QString::number(row)));
}

void tst_Controls::panelPaint_data()
{
    QTest::addColumn<int>("outer");
    QTest::addColumn<int>("inner");
    QTest::addColumn<int>("width");
    // Two bevels of 2 pixels make an edge of 4, which leaves QRect(4, 4, 57, 23) of the 65 x 31
    // panel as its contents.
    QTest::newRow("raised and lowered, 2 pixels") << int(bvRaised) << int(bvLowered) << 2;
    QTest::newRow("raised and lowered, 1 pixel") << int(bvRaised) << int(bvLowered) << 1;
    QTest::newRow("lowered only") << int(bvLowered) << int(bvNone) << 1;
    QTest::newRow("no bevel") << int(bvNone) << int(bvNone) << 1;
}

void tst_Controls::panelPaint()
{
    QFETCH(int, outer);
    QFETCH(int, inner);
    QFETCH(int, width);
    TPanel panel;
    panel.resize(65, 31);
    panel.setBevelOuter(outer);
    panel.setBevelInner(inner);
    panel.setBevelWidth(width);
    QFont f(QStringLiteral("Liberation Serif"), 12);
    f.setBold(true);
    panel.setFont(f);
    panel.setPenColor(rgbColor(0, 0, 255));
    panel.setCaption(QStringLiteral("v. 2.1"));
    const QImage img = render(&panel);

    // As plain RGB, the form pixels come in.
    const QColor light(panel.palette().color(QPalette::Light).rgb());
    const QColor dark(panel.palette().color(QPalette::Dark).rgb());
    const QColor ground(resolveColor(clDlgWindow).rgb());
    // If the palette had one colour for both, the checks of the edges would pass with raised and
    // lowered swapped.
    QVERIFY(light != dark);
    int edge = 0;
    // Works inwards, through the outer bevel first and the inner one after it. edge counts on
    // across both, so the inner bevel is looked for where the outer one ended, and the final value
    // is the total width of the frame.
    for (const int cut : {outer, inner}) {
        if (cut == bvNone)
            continue;
        for (int i = 0; i < width; ++i, ++edge) {
            // A raised bevel is light on the left and dark on the right, a lowered one the other
            // way round. Staying five pixels away from the corners avoids the places where light
            // and dark sides meet.
            QCOMPARE(pixel(img, edge, edge + 5), cut == bvRaised ? light : dark);
            QCOMPARE(pixel(img, 65 - 1 - edge, 31 - 1 - edge - 5), cut == bvRaised ? dark : light);
        }
    }
    QCOMPARE(pixel(img, edge, 31 / 2), ground);
    QCOMPARE(pixel(img, 65 - 1 - edge, 31 / 2), ground);
    QCOMPARE(panel.contentsRect(), QRect(edge, edge, 65 - 2 * edge, 31 - 2 * edge));

    // The caption in its colour, centred.
    int minX = 65, maxX = -1;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = pixel(img, x, y);
            // Smoothed letter edges mix the blue with the ground, so the limits take just the
            // pixels that are clearly blue. minX and maxX start outside the panel, and the first
            // hit sets both.
            if (c.blue() > 180 && c.red() < 90 && c.green() < 90) {
                minX = qMin(minX, x);
                maxX = qMax(maxX, x);
            }
        }
    }
    QVERIFY2(maxX >= 0, "no caption pixels in the pen colour");
    // The middle of the blue columns may be 3 pixels off, since letters do not fill their cells
    // evenly.
    QVERIFY(qAbs((minX + maxX) / 2 - 65 / 2) <= 3);
}

void tst_Controls::glyphPlacement_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<QSize>("caption");
    QTest::addColumn<QRect>("glyph");
    QTest::addColumn<QRect>("text");
    // Area 100 x 40, picture 20 x 20, caption 30 x 10, 4 apart.
    QTest::newRow("picture left") << int(blGlyphLeft) << QSize(30, 10) << QRect(23, 10, 20, 20)
                                  << QRect(47, 15, 30, 10);
    // Caption, spacing and picture are 30 + 4 + 20 = 54 wide and start at (100 - 54) / 2 = 23. The
    // caption comes first, so the picture begins at 23 + 30 + 4 = 57.
    QTest::newRow("picture right")
            << int(blGlyphRight) << QSize(30, 10) << QRect(57, 10, 20, 20) << QRect(23, 15, 30, 10);
    // Stacked they are 20 + 4 + 10 = 34 high and start at (40 - 34) / 2 = 3, which puts the
    // caption at 3 + 20 + 4 = 27. Each is centred across the width by itself.
    QTest::newRow("picture on top")
            << int(blGlyphTop) << QSize(30, 10) << QRect(40, 3, 20, 20) << QRect(35, 27, 30, 10);
    QTest::newRow("picture below")
            << int(blGlyphBottom) << QSize(30, 10) << QRect(40, 17, 20, 20) << QRect(35, 3, 30, 10);
    // If the spacing still counted, the picture would start at (40 - 24) / 2 = 8 and not at 10. A
    // default QSize is invalid and stands for no caption.
    QTest::newRow("no caption: picture centred, no spacing")
            << int(blGlyphTop) << QSize() << QRect(40, 10, 20, 20) << QRect();
}

void tst_Controls::glyphPlacement()
{
    QFETCH(int, layout);
    QFETCH(QSize, caption);
    QFETCH(QRect, glyph);
    QFETCH(QRect, text);
    const TGlyphPlacement p = placeGlyph(QRect(0, 0, 100, 40), QSize(20, 20), caption, layout, 4);
    QCOMPARE(p.glyph, glyph);
    // A default QRect is not valid and marks the row without a caption. Its place does not matter
    // then, as long as it is empty.
    if (text.isValid())
        QCOMPARE(p.caption, text);
    else
        QVERIFY(p.caption.isEmpty());
}

void tst_Controls::buttonGlyphFromBlock()
{
    TBitBtn button;
    button.resize(81, 30);
    button.setText(QStringLiteral("Find"));
    button.ReadSCUResource(QStringLiteral("rnGlyph"), os2Bitmap16(20, 20, QColor(255, 255, 0)));
    QCOMPARE(button.glyphPixmap().size(), QSize(20, 20));
    QVERIFY(!button.Glyph().Empty());

    // Picture left of the caption, the two centred together 4 pixels apart.
    QStyleOptionButton opt;
    opt.initFrom(&button);
    // The expected place comes from the same parts the button has to use: the style's contents
    // area, the size of the caption in the button's font, and placeGlyph(), which has a test of
    // its own. So this test is about the painting and not the arithmetic.
    const QRect area = button.style()->subElementRect(QStyle::SE_PushButtonContents, &opt, &button);
    const QSize textSize = button.fontMetrics().size(Qt::TextShowMnemonic, button.text());
    const TGlyphPlacement place = placeGlyph(area, QSize(20, 20), textSize, blGlyphLeft, 4);
    const QImage img = render(&button);
    // Two opposite corners have to be yellow and the pixels just left and right of the picture
    // must not be, which rules out a picture that is shifted or stretched sideways.
    QVERIFY(isYellow(pixel(img, place.glyph.left(), place.glyph.top())));
    QVERIFY(isYellow(pixel(img, place.glyph.right(), place.glyph.bottom())));
    QVERIFY(!isYellow(pixel(img, place.glyph.left() - 1, place.glyph.center().y())));
    QVERIFY(!isYellow(pixel(img, place.glyph.right() + 1, place.glyph.center().y())));

    TBlockCollector out;
    QVERIFY(button.WriteSCUResource(out));
    // The block comes back byte for byte, so reading and writing a button leaves its stored
    // picture unchanged.
    QCOMPARE(out.blocks.value(QStringLiteral("rnGlyph")), os2Bitmap16(20, 20, QColor(255, 255, 0)));

    // Two bytes have the right type but no header. The error has to come out as an EError and
    // leave the button without a picture.
    TBitBtn broken;
    QVERIFY_THROWS_EXCEPTION(EError,
                             broken.ReadSCUResource(QStringLiteral("rnGlyph"), QByteArray("BM")));
    QVERIFY(broken.glyphPixmap().isNull());
}

void tst_Controls::disabledButtonGreyed()
{
    TBitBtn button;
    button.resize(81, 30);
    button.setText(QStringLiteral("Extract"));
    QPixmap glyph(20, 20);
    glyph.fill(QColor(255, 255, 0));
    button.setGlyphPixmap(glyph);

    const QImage enabled = render(&button);
    // Finds the picture by its colour and keeps the positions. Exactly 400 hits mean that it is
    // painted unscaled and that nothing covers it, so the same positions can be looked at in the
    // disabled button.
    QList<QPoint> glyphPixels;
    for (int y = 0; y < enabled.height(); ++y) {
        for (int x = 0; x < enabled.width(); ++x) {
            if (isYellow(pixel(enabled, x, y)))
                glyphPixels.append(QPoint(x, y));
        }
    }
    QCOMPARE(glyphPixels.size(), 20 * 20);

    button.setEnabled(false);
    const QImage disabled = render(&button);
    // In a grey the three channels are nearly equal. The largest may exceed the smallest by less
    // than 40, whereas in the yellow of the enabled picture they are about 255 apart.
    for (const QPoint &p : std::as_const(glyphPixels)) {
        const QColor c = pixel(disabled, p.x(), p.y());
        // Grey: no colour of its own left.
        QVERIFY2(qMax(c.red(), qMax(c.green(), c.blue())) - qMin(c.red(), qMin(c.green(), c.blue()))
                         < 40,
                 qPrintable(
                         QStringLiteral("pixel %1,%2 is %3").arg(p.x()).arg(p.y()).arg(c.name())));
    }
}

void tst_Controls::buttonClick()
{
    TBitBtn button;
    button.resize(81, 30);
    QSignalSpy clicks(&button, &TBitBtn::OnClick);
    QTest::mouseClick(&button, Qt::LeftButton);
    QCOMPARE(clicks.size(), 1);
    // OnClick passes its sender as the first argument, which has to be the button itself.
    QCOMPARE(clicks.at(0).at(0).value<QObject *>(), &button);
    button.setEnabled(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    // The count stays at 1, because a disabled button sends no OnClick.
    QCOMPARE(clicks.size(), 1);
}

void tst_Controls::sevenSegFigures_data()
{
    QTest::addColumn<QString>("digits");
    QTest::addColumn<int>("figures");
    QTest::newRow("00") << "00" << 2;
    QTest::newRow("07") << "07" << 2;
    QTest::newRow("123 in the same width") << "123" << 3;
    QTest::newRow("100") << "100" << 3;
    QTest::newRow("empty") << "" << 0;
}

void tst_Controls::sevenSegFigures()
{
    QFETCH(QString, digits);
    QFETCH(int, figures);
    TSevenSegDisplay display;
    display.resize(35, 26);
    display.setDigits(digits);
    const QImage img = render(&display);
    const int m = TSevenSegDisplay::Margin;

    // Black all round, segments only inside the margin.
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const bool inside = x >= m && x < 35 - m && y >= m && y < 26 - m;
            if (!inside)
                QCOMPARE(pixel(img, x, y), QColor(Qt::black));
        }
    }
    const QList<QPair<int, int>> runs = litColumnRuns(img);
    // Counting runs relies on at least one dark column between neighbouring figures and none
    // inside a figure; two figures that touched would count as one.
    QCOMPARE(runs.size(), figures);
    if (figures > 0) {
        // The figures share the whole inner width: each takes its part of it.
        const int inner = 35 - 2 * m;
        for (int i = 0; i < figures; ++i) {
            // Each border is computed from i and not by adding up a rounded width, so neighbouring
            // cells meet exactly and the last one ends at the inner edge, even where inner does
            // not divide evenly.
            const int cellLeft = m + i * inner / figures;
            const int cellRight = m + (i + 1) * inner / figures - 1;
            QVERIFY(runs.at(i).first >= cellLeft && runs.at(i).second <= cellRight);
        }
        // 35 - m - 1 is the last column inside the margin. The last figure has to come within 2
        // pixels of it, which shows that the figures spread over the width and do not stay at the
        // left.
        QVERIFY(runs.last().second >= 35 - m - 1 - 2);
    }
}

void tst_Controls::switchToggles()
{
    QWidget window;
    window.resize(100, 100);
    auto *sw = new TOnOffSwitch(&window);
    sw->setGeometry(10, 10, 31, 51);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QList<bool> downAtClick;
    // Reading the state inside the handler tells a switch that toggles before it reports from one
    // that toggles afterwards. A failed QCOMPARE only leaves the lambda, so the list of states
    // then stays shorter as well.
    connect(sw, &TOnOffSwitch::OnClick, sw, [&](TObject *sender) {
        QCOMPARE(sender, sw);
        downAtClick.append(sw->Down());
    });
    QTest::mouseClick(sw, Qt::LeftButton);
    QTest::mouseClick(sw, Qt::LeftButton);
    QTest::mouseClick(sw, Qt::LeftButton);
    // Each click has toggled the switch by the time the handler runs.
    QCOMPARE(downAtClick, QList<bool>({true, false, true}));
    QVERIFY(sw->Down());
    QVERIFY(!sw->hasFocus());

    // Setting the state from code sends no OnClick, so the handler's list stays at three.
    sw->setDown(false);
    QVERIFY(!sw->Down());
    QCOMPARE(downAtClick.size(), 3);
}

void tst_Controls::switchPictures()
{
    // Down shows the red mark, up shows none; with or without the stored pictures.
    TOnOffSwitch sw;
    sw.resize(31, 51);
    // The limits are wide, because the mark may come from a stored picture or be drawn by the
    // switch itself.
    auto redPixels = [](const QImage &img) {
        int n = 0;
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QColor c(img.pixel(x, y));
                n += c.red() > 150 && c.green() < 80 && c.blue() < 80;
            }
        }
        return n;
    };
    QCOMPARE(redPixels(render(&sw)), 0);
    sw.setDown(true);
    QVERIFY(redPixels(render(&sw)) > 0);
    // There may be no stored picture. Then there is no size to check, and the red mark has to show
    // all the same.
    if (!sw.onPicture().isNull())
        QCOMPARE(sw.onPicture().size(), TOnOffSwitch::pictureSize());
}

void tst_Controls::ledLit()
{
    TLed led;
    // A new lamp is 15 x 15, so (7, 9) lies in the middle column a little below the centre.
    const QColor unlit = pixel(render(&led), 7, 9);
    led.setLedCondition(true);
    const QColor lit = pixel(render(&led), 7, 9);
    // Lit means a strong green with far less of the other two; the unlit lamp is darker, with
    // green still ahead of red.
    QVERIFY2(lit.green() > 200 && lit.red() < 160 && lit.blue() < 160, qPrintable(lit.name()));
    QVERIFY2(unlit.green() < 140 && unlit.green() > unlit.red(), qPrintable(unlit.name()));
}

void tst_Controls::statusLine()
{
    TStatusBar bar;
    bar.resize(277, 23);
    const QColor ground(resolveColor(clDlgWindow).rgb());
    QCOMPARE(pixel(render(&bar), 1, 11), ground);
    bar.setSimpleText(QStringLiteral("Working on..."));
    QCOMPARE(bar.property("Text").toString(), QStringLiteral("Working on..."));
    const QImage img = render(&bar);
    int textPixels = 0;
    // Counts the pixels less than half as light as the ground, in the left part of the line and
    // away from its upper and lower edges. A few of them are enough to show that text is there.
    for (int x = 0; x < 100; ++x) {
        for (int y = 4; y < 19; ++y)
            textPixels += pixel(img, x, y).lightness() < ground.lightness() / 2;
    }
    QVERIFY(textPixels > 10);
}

void tst_Controls::statusLineShortens_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("head"); // what the shown text starts with
    QTest::addColumn<QString>("tail"); // what it ends with
    // An empty tail marks the text that fits; the test takes it to mean that nothing may be cut.
    QTest::newRow("fits") << "Working on:  /fix/XR_M015.1DK"
                          << "Working on:  /fix/XR_M015.1DK"
                          << "";
    QTest::newRow("a long folder")
            << "Working on:  /home/someone/with/a/long/folder/of/fix/packs/XR_M015.1DK"
            << "Working on:  /home"
            << "/XR_M015.1DK";
    // The cut has to fall inside the folder: its mark stands right before the slash of the file
    // name, which stays whole.
    QTest::newRow("reason, code and a long folder")
            << "Not loaded: no virtual drive E: (loaddskf.exe exit code 5): "
               "/home/someone/fixes/XR_M015.1DK"
            << "Not loaded: no virtual"
            << "\u2026/XR_M015.1DK";
    // With no path to shorten, the text is cut at its end, and the mark is the last character.
    QTest::newRow("no path") << "Done; skipped: README.TXT, .hidden, ANOTHER.TXT, YET-ANOTHER.TXT "
                                "(see the session log)"
                             << "Done; skipped: README.TXT"
                             << "\u2026";
}

void tst_Controls::statusLineShortens()
{
    // A text too long for the line keeps its beginning and the file name; the whole is the
    // line's hint then, and only then.
    QFETCH(QString, text);
    QFETCH(QString, head);
    QFETCH(QString, tail);
    TStatusBar bar;
    QFont f = bar.font();
    // A font size in pixels does not depend on the screen's resolution, so the texts take about
    // the same width wherever the test runs.
    f.setPixelSize(12);
    bar.setFont(f);
    bar.resize(277, 23);
    bar.setSimpleText(text);
    const QString shown = bar.shownText();
    QCOMPARE(bar.SimpleText(), text);
    QVERIFY2(shown.startsWith(head) && shown.endsWith(tail), qPrintable(shown));
    // The shown text, cut or not, has to leave at least 12 of the 277 pixels free.
    QVERIFY(bar.fontMetrics().horizontalAdvance(shown) <= 277 - 12);
    QCOMPARE(bar.Hint(), shown == text ? QString() : text);
    QCOMPARE(shown == text, tail.isEmpty());
    // Wide enough again, the text is whole and the hint goes.
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    // The shown text depends on the width, so a resize has to work it out again from the full
    // text, not from the shortened one.
    bar.resize(2000, 23);
    QTRY_COMPARE(bar.shownText(), text);
    QCOMPARE(bar.Hint(), QString());
}

// System colours have to follow the palette: the panel's default clDlgWindow takes the Window role
// and clInactiveBorder the Midlight role. A colour made with rgbColor() is fixed and has to stay
// as it is.
void tst_Controls::paletteChangeReappliesSystemColour()
{
    const QPalette saved = QApplication::palette();
    QWidget window;
    window.resize(200, 120);
    auto *panel = new TPanel(&window);
    panel->setGeometry(0, 0, 100, 60);
    // With neither bevel nor caption the panel is plain ground at its centre, (50, 30), where the
    // colour is read.
    panel->setBevelOuter(bvNone);
    auto *list = new TListBox(&window);
    list->setGeometry(100, 0, 100, 60);
    list->setColor(clInactiveBorder);
    auto *fixed = new TPanel(&window);
    fixed->setGeometry(0, 60, 100, 60);
    fixed->setBevelOuter(bvNone);
    fixed->setColor(rgbColor(0, 0, 255));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QPalette changed = saved;
    changed.setColor(QPalette::Window, QColor(10, 200, 30));
    changed.setColor(QPalette::Midlight, QColor(200, 10, 120));
    QApplication::setPalette(changed);
    QCOMPARE(pixel(render(panel), 50, 30), QColor(10, 200, 30));
    QCOMPARE(list->palette().color(QPalette::Base), QColor(200, 10, 120));
    QCOMPARE(pixel(render(fixed), 50, 30), QColor(0, 0, 255));
    // Going back is checked too, and the tests that follow use the same application and so the
    // same palette.
    QApplication::setPalette(saved);
    QCOMPARE(pixel(render(panel), 50, 30), QColor(saved.color(QPalette::Window).rgb()));
}

void tst_Controls::textReadableOnItsBackground_data()
{
    QTest::addColumn<QPalette>("scheme");
    // A dark scheme made the way programs often make one: some roles set, the others (the
    // shades such as Midlight, which the empty list's ground is) left light.
    QPalette dark = QApplication::palette();
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(25, 25, 25));
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    QTest::newRow("dark") << dark;
    // This constructor takes the button colour first and the window colour second, and works out
    // the other roles from them, so this is a black window with white buttons.
    QPalette contrast(Qt::white, Qt::black);
    contrast.setColor(QPalette::Highlight, Qt::yellow);
    contrast.setColor(QPalette::HighlightedText, Qt::black);
    QTest::newRow("high contrast, black") << contrast;
    QTest::newRow("as it is") << QApplication::palette();
}

// Each text is read on the ground it is drawn on, also after the scheme changed under the
// window: where a control's background is fixed, its text colour goes with it, and a fixed
// caption colour (the version's blue) is made light or dark enough for its ground.
void tst_Controls::textReadableOnItsBackground()
{
    QFETCH(QPalette, scheme);
    const QPalette saved = QApplication::palette();
    // A failed check returns early, and the guard puts the palette back then as well. Being
    // declared before the window, it runs after the window is gone.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(saved); });
    QWidget window;
    window.resize(300, 200);
    auto *status = new TStatusBar(&window);
    status->setGeometry(0, 0, 300, 23);
    status->setSimpleText(QStringLiteral("Working on:  /fix/XR_M015.1DK"));
    auto *credit = new TPanel(&window);
    credit->setGeometry(0, 30, 120, 21);
    credit->setCaption(QStringLiteral("by Velmora Works."));
    auto *version = new TPanel(&window);
    version->setGeometry(130, 30, 65, 31);
    version->setCaption(QStringLiteral("v. 2.1"));
    version->setPenColor(rgbColor(0, 0, 255));
    auto *empty = new TListBox(&window);
    empty->setGeometry(0, 70, 140, 40);
    // The two lists differ in their ground, clInactiveBorder here and clHighLightText in the
    // other, and the entry has to be readable on both.
    empty->setColor(clInactiveBorder);
    empty->Add(QStringLiteral("/fix/XR_M015.1DK"));
    auto *searched = new TListBox(&window);
    searched->setGeometry(150, 70, 140, 40);
    searched->setColor(clHighLightText);
    searched->Add(QStringLiteral("/fix/XR_M015.1DK"));
    auto *field = new TEdit(&window);
    field->setGeometry(0, 120, 60, 22);
    field->setText(QStringLiteral("E:"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Comes after show(), so that controls set up under the old palette have to adapt to the new
    // one.
    QApplication::setPalette(scheme);
    // For the lists the viewport is rendered, since a scroll area paints its contents there and
    // not on the outer widget. The names serve the failure message.
    const struct
    {
        const char *what;
        QWidget *widget;
    } texts[] = {{"status line", status},
                 {"credit", credit},
                 {"version", version},
                 {"empty list", empty->viewport()},
                 {"searched list", searched->viewport()},
                 {"field", field}};
    for (const auto &t : texts) {
        const QImage shown = render(t.widget);
        // Inside any frame or bevel, where the text is.
        const double c = testsupport::textContrast(shown, shown.rect().adjusted(3, 3, -3, -3));
        QVERIFY2(c >= MinTextContrast,
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(t.what)).arg(c)));
    }
}

// The lamp, the count and the status line tell a screen reader what they show as their values;
// each control has the role of Qt's own widget of its kind. (That they tell it of a change is
// seen on the accessibility bus, in the end-to-end test: without one Qt sends no word.)
void tst_Controls::stateForScreenReaders()
{
    // Qt owns the interfaces it returns here, so nothing is deleted.
    const auto of = [](QWidget &w) { return QAccessible::queryAccessibleInterface(&w); };

    TLed led;
    QCOMPARE(of(led)->role(), QAccessible::Graphic);
    QVERIFY(of(led)->valueInterface());
    // The lamp offers a number, 0 or 1, and a word. Both have to change together with
    // LedCondition, and the number is checked on the way back too.
    QCOMPARE(of(led)->valueInterface()->currentValue(), QVariant(0));
    QCOMPARE(of(led)->text(QAccessible::Value), u"dark"_s);
    led.setLedCondition(true);
    QCOMPARE(of(led)->valueInterface()->currentValue(), QVariant(1));
    QCOMPARE(of(led)->text(QAccessible::Value), u"lit"_s);
    led.setLedCondition(false);
    QCOMPARE(of(led)->valueInterface()->currentValue(), QVariant(0));
    QCOMPARE(of(led)->text(QAccessible::Description), QString());

    TSevenSegDisplay count;
    QCOMPARE(of(count)->role(), QAccessible::StaticText);
    // The leading zero belongs to the text but not to the number: 03 reads as "03" and has the
    // value 3.
    count.setDigits(u"03"_s);
    QCOMPARE(of(count)->valueInterface()->currentValue(), QVariant(3));
    QCOMPARE(of(count)->text(QAccessible::Value), u"03"_s);
    count.setDigits(u"123"_s);
    QCOMPARE(of(count)->valueInterface()->currentValue(), QVariant(123));
    // 999 is the largest number that three figures can show.
    QCOMPARE(of(count)->valueInterface()->maximumValue(), QVariant(999));

    // The whole text, also where the line is too narrow for it; a name's byte of another code
    // page as a replacement character.
    TStatusBar status;
    status.resize(80, 23);
    QCOMPARE(of(status)->role(), QAccessible::StatusBar);
    // DCE9 is one half of a surrogate pair without the other, so it is no character by itself, and
    // a screen reader is given U+FFFD in its place.
    const QString text = u"Skipped: image cannot be read (loaddskf.exe exit code 2): /fix/XR"_s
            + QChar(0xDCE9) + u".2DK"_s;
    const QString readable = QString(text).replace(QChar(0xDCE9), QChar::ReplacementCharacter);
    status.setSimpleText(text);
    // Makes sure that the line really is shortened at this width; otherwise the checks below could
    // not tell the whole text from the shown one.
    QVERIFY(status.shownText() != text);
    QAccessibleTextInterface *t = of(status)->textInterface();
    QVERIFY(t);
    QCOMPARE(t->text(0, t->characterCount()), readable);
    QCOMPARE(of(status)->text(QAccessible::Value), readable);
    QCOMPARE(of(status)->text(QAccessible::Description), QString());

    // Panels: a group of controls, or a label with its caption.
    TPanel group;
    // Without a caption the panel is a group and gets its name by hand. The second panel is given
    // just a caption, which has to make it static text and supply the name.
    group.setAccessibleName(u"Controls"_s);
    QCOMPARE(of(group)->role(), QAccessible::Grouping);
    QCOMPARE(of(group)->text(QAccessible::Name), u"Controls"_s);
    TPanel label;
    label.setCaption(u"v. 2.1"_s);
    QCOMPARE(of(label)->role(), QAccessible::StaticText);
    QCOMPARE(of(label)->text(QAccessible::Name), u"v. 2.1"_s);
    TForm form;
    QCOMPARE(of(form)->role(), QAccessible::Window);
}

// Supplies main() with the QApplication that widgets need. The moc file is included because the
// class with Q_OBJECT is defined in a source file.
QTEST_MAIN(tst_Controls)
#include "tst_controls.moc"

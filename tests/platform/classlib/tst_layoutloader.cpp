// The layout loader on layouts it must refuse: each gives an error naming the layout, the control
// and the item, and leaves no window or control behind.

#include "platform/classlib/tform.h"
#include "platform/classlib/tlayoutloader.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/topendialog.h"
#include "platform/classlib/tpanel.h"
#include "platform/classlib/tregistry.h"

#include <QApplication>
#include <QTest>

namespace {

// Counts the TOtherForm objects made. It is reset before each row, so a value other than 0
// afterwards means that this row's load ran the factory.
int g_otherFormsMade = 0;

// The window that every layout is loaded into, so a root kind other than TLoaderForm is refused.
// FormOnCreate is invokable and can be found by name; the handler "Nothing" in the last row has no
// such method.
class TLoaderForm : public TForm
{
    Q_OBJECT
public:
    Q_INVOKABLE void FormOnCreate(TObject *) { }
};

// Another window kind, registered as a layout names it.
class TOtherForm : public TForm
{
    Q_OBJECT
public:
    TOtherForm() { ++g_otherFormsMade; }
};

// Builds from the inside out: P0 is the innermost panel and each turn wraps one more around it.
// For a depth of 33, P32 sits directly in the form, P1 is on level 32 and its child P0 on level
// 33, which is why the error is expected at P1.
QByteArray nested(int depth)
{
    QByteArray panel = R"({"kind": "TPanel", "name": "P0"})";
    for (int i = 1; i < depth; ++i)
        panel = R"({"kind": "TPanel", "name": "P)" + QByteArray::number(i) + R"(", "children": [)"
                + panel + "]}";
    return R"({"kind": "TLoaderForm", "children": [)" + panel + "]}";
}

// The text is pasted into the array as it stands, so it may hold several objects separated by
// commas, as the row with the name used twice does.
QByteArray withChild(const QByteArray &child)
{
    return R"({"kind": "TLoaderForm", "children": [)" + child + "]}";
}

// The control is called P, so errors about its properties start with "t.json: P: ".
QByteArray panelWith(const QByteArray &properties)
{
    return withChild(R"({"kind": "TPanel", "name": "P", "properties": {)" + properties + "}}");
}

} // namespace

class TestLayoutLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusesBadLayouts_data();
    void refusesBadLayouts();
    void cleanup();
};

void TestLayoutLoader::initTestCase()
{
    RegisterClass<TPanel>(QStringLiteral("TPanel"));
    RegisterClass<TLed>(QStringLiteral("TLed"));
    RegisterClass<TOpenDialog>(QStringLiteral("TOpenDialog"));
    // The meta object is passed beside the factory, so the kind's class can be examined without
    // making a window. The refusal of TOtherForm depends on that.
    TClassRegistry::RegisterClass(
            QStringLiteral("TOtherForm"), [](QWidget *) -> QObject * { return new TOtherForm(); },
            &TOtherForm::staticMetaObject);
    // A factory that makes its control outside the parent it is given.
    TClassRegistry::RegisterClass(QStringLiteral("TStray"),
                                  [](QWidget *) -> QObject * { return new TPanel(nullptr); });
}

void TestLayoutLoader::refusesBadLayouts_data()
{
    // The error column holds only the start of the message: layout name, then control and item
    // where there are any, then the reason. The rest may vary, such as the offset in broken JSON.
    QTest::addColumn<QByteArray>("layout");
    QTest::addColumn<QString>("error");

    QTest::newRow("not JSON") << QByteArray(R"({"kind": )") << "t.json: offset";
    QTest::newRow("not an object") << QByteArray("[1]") << "t.json: the layout is not an object";
    QTest::newRow("another window's kind") << QByteArray(R"({"kind": "TOtherForm", "name": "F"})")
                                           << "t.json: F: kind: \"TOtherForm\"";
    QTest::newRow("unknown item") << QByteArray(R"({"kind": "TLoaderForm", "colour": 1})")
                                  << "t.json: colour: unknown item";
    QTest::newRow("child without a name")
            << withChild(R"({"kind": "TPanel"})") << "t.json: name: a child has no name";
    QTest::newRow("name used twice")
            << withChild(R"({"kind": "TLed", "name": "L"}, {"kind": "TLed", "name": "L"})")
            << "t.json: L: name: used twice";
    QTest::newRow("unknown kind") << withChild(R"({"kind": "TButton", "name": "B"})")
                                  << "t.json: B: kind: unknown kind";
    QTest::newRow("a window as a control")
            << withChild(R"({"kind": "TOtherForm", "name": "F"})")
            << "t.json: F: kind: \"TOtherForm\" is a window, not a control";
    QTest::newRow("a control made outside its parent")
            << withChild(R"({"kind": "TStray", "name": "S"})")
            << "t.json: S: kind: \"TStray\" is not made as a control";
    QTest::newRow("33 levels deep") << nested(33) << "t.json: P1: children: nested too deeply";
    QTest::newRow("children of a dialog")
            << withChild(R"({"kind": "TOpenDialog", "name": "D", "children": []})")
            << "t.json: D: children: this kind holds no controls";
    QTest::newRow("fraction") << panelWith(R"("Width": 1.5)")
                              << "t.json: P: Width: not a whole number";
    // 4294967296 is 2^32. Cut down to 32 bits it would become 0 and pass as a valid width, so the
    // range must be checked before narrowing.
    QTest::newRow("beyond 32 bits")
            << panelWith(R"("Width": 4294967296)") << "t.json: P: Width: out of range";
    // Numbers without a 64-bit integer value.
    QTest::newRow("1e300") << panelWith(R"("Width": 1e300)") << "t.json: P: Width: out of range";
    QTest::newRow("-1e19") << panelWith(R"("Left": -1e19)") << "t.json: P: Left: out of range";
    // 2^63 is one more than the largest signed 64-bit number. As a double that largest number
    // rounds up to 2^63 itself, so a check with "not greater than" in doubles would let this value
    // through.
    QTest::newRow("2^63") << panelWith(R"("Left": 9223372036854775808)")
                          << "t.json: P: Left: out of range";
    QTest::newRow("number for a text")
            << panelWith(R"("Caption": 3)") << "t.json: P: Caption: not a text";
    QTest::newRow("text for a flag")
            << panelWith(R"("Enabled": "yes")") << "t.json: P: Enabled: not true or false";
    QTest::newRow("unknown property")
            << panelWith(R"("Nope": 1)") << "t.json: P: Nope: unknown property";
    QTest::newRow("block neither text nor file")
            << withChild(R"({"kind": "TPanel", "name": "P", "blocks": {"rnFont": 8}})")
            << "t.json: P: rnFont: a block is a text";
    QTest::newRow("block file missing")
            << withChild(R"({"kind": "TPanel", "name": "P", "blocks": {"rnFont": {"file": "no"}}})")
            << "t.json: P: rnFont: cannot read \"no\"";
    // A device is no file: /dev/zero would be read without end.
    QTest::newRow("block file a device") << withChild(
            R"({"kind": "TPanel", "name": "P", "blocks": {"rnFont": {"file": "/dev/null"}}})")
                                         << "t.json: P: rnFont: \"/dev/null\" is not a file";
    QTest::newRow("unknown handler")
            << QByteArray(R"({"kind": "TLoaderForm", "events": {"OnCreate": "Nothing"}})")
            << "t.json: OnCreate: unknown handler \"Nothing\"";
}

void TestLayoutLoader::refusesBadLayouts()
{
    QFETCH(QByteArray, layout);
    QFETCH(QString, error);
    g_otherFormsMade = 0;
    // A load that throws nothing leaves this text in place, which matches no expected error, so
    // the row fails with a readable message.
    QString got = QStringLiteral("<no error>");
    {
        // The inner block destroys the form before the check for leftover windows; otherwise the
        // form itself could be counted among them.
        TLoaderForm form;
        try {
            TLayoutLoader::LoadFromData(&form, layout, QStringLiteral("t.json"),
                                        QStringLiteral(":/none"));
        } catch (const EError &e) {
            got = e.text();
        }
    }
    QVERIFY2(got.startsWith(error), qPrintable(got));
    // A refused window kind is not even made: its creation would run its own events.
    QCOMPARE(g_otherFormsMade, 0);
    // Objects given to deleteLater() live until their event is handled, and no event loop runs
    // here. Handling these events now keeps properly discarded widgets from being counted as left
    // behind.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

// What one case left behind must not fail the next.
void TestLayoutLoader::cleanup()
{
    qDeleteAll(QApplication::topLevelWidgets());
}

QTEST_MAIN(TestLayoutLoader)
#include "tst_layoutloader.moc"

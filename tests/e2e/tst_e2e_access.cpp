// The main window as a screen reader reads it, through the accessibility bus (AT-SPI) of a
// desktop of the test's own, from the real program: every control with the role and name that
// Qt's own widget of its kind has, and what the lamp, the counter and the status line show as
// their values, announced as they change during a set driven by real clicks.
#include "support_e2e.h"

#include <QJsonArray>
#include <QTest>

using namespace e2e;

namespace {

// One object of the tree as the test expects it: the role and name the bus gives.
struct Expected
{
    int depth;
    const char *role;
    const char *name;
};

QString shown(const QJsonObject &o)
{
    return QStringLiteral("%1 \"%2\"")
            .arg(o.value(QStringLiteral("role")).toString(),
                 o.value(QStringLiteral("name")).toString());
}

// The object of this name below the application, or an empty one.
QJsonObject named(const QList<QJsonObject> &tree, const QString &name)
{
    for (const QJsonObject &o : tree) {
        if (o.value(QStringLiteral("name")).toString() == name
            && o.value(QStringLiteral("depth")).toInt() > 0)
            return o;
    }
    return {};
}

// What the watcher heard of the object of this name: its values, or texts, in their order.
QList<QJsonValue> announced(const QList<QJsonObject> &heard, const QString &name,
                            const QString &what)
{
    QList<QJsonValue> seen;
    for (const QJsonObject &o : heard) {
        if (o.value(QStringLiteral("name")).toString() != name)
            continue;
        const QJsonValue v = o.value(what);
        if (seen.isEmpty() || seen.last() != v)
            seen.append(v);
    }
    return seen;
}

} // namespace

class TestAccess : public DesktopTest
{
    Q_OBJECT

public:
    TestAccess() : DesktopTest("access") { }

private slots:
    void mainWindow()
    {
        Desktop &d = *m_desk;
        QVERIFY2(d.startAccessibilityBus(), qPrintable(d.error()));
        const QString fixpack = d.copySamples();
        d.writeSettings(false, QStringLiteral("A:"), fixpack + u'/');
        QVERIFY2(d.startProgram(), qPrintable(d.error()));

        // The window and its controls in the layout's order, each under the role and name
        // Qt's own widget of its kind gives: a frame, panels, labels, pictures, a status bar.
        const Expected want[] = {
                {0, "application", "pakmule"},
                {1, "frame", "Pakmule"},
                {2, "image", "Background"},
                {2, "panel", "Image files"},
                {3, "list", "List of files to extract"},
                {2, "panel", "Controls"},
                {3, "push button", "Find"},
                {3, "push button", "Extract"},
                {3, "push button", "Exit"},
                {3, "push button", "Reset"},
                {3, "label", "by Velmora Works."},
                {3, "image", "i'm working..."},
                {3, "label", "Number of files remaining"},
                {3, "check box", "Enable/Disable Hint"},
                {3, "label", "v. 2.1"},
                {3, "text", "Virtual drive"},
                {2, "status bar", "Status"},
        };
        QStringList expected;
        for (const Expected &e : want)
            expected.append(QString(e.depth, u' ')
                            + QStringLiteral("%1 \"%2\"")
                                      .arg(QLatin1String(e.role), QString::fromUtf8(e.name)));
        const auto outline = [](const QList<QJsonObject> &tree) {
            QStringList lines;
            for (const QJsonObject &o : tree)
                lines.append(QString(o.value(QStringLiteral("depth")).toInt(), u' ') + shown(o));
            return lines;
        };
        // Read again while the bus may still be learning of the window just shown.
        QList<QJsonObject> tree;
        Desktop::waitFor([&] {
            tree = d.accessibleTree();
            return outline(tree) == expected;
        });
        QVERIFY2(!tree.isEmpty(), qPrintable(d.error()));
        QCOMPARE(outline(tree), expected);
        // What they show is their value, not hidden in a description.
        const QJsonObject lamp = named(tree, QStringLiteral("i'm working..."));
        const QJsonObject counter = named(tree, QStringLiteral("Number of files remaining"));
        const QJsonObject status = named(tree, QStringLiteral("Status"));
        QCOMPARE(lamp.value(QStringLiteral("value")).toDouble(-1), 0.0);
        QCOMPARE(counter.value(QStringLiteral("value")).toDouble(-1), 0.0);
        QCOMPARE(status.value(QStringLiteral("text")).toString(), QStringLiteral("Working on..."));
        for (const QJsonObject &o : tree) {
            if (o.value(QStringLiteral("depth")).toInt() > 0)
                QVERIFY2(o.value(QStringLiteral("description")).toString().isEmpty(),
                         qPrintable(shown(o)));
        }
        // Extract is disabled until a search.
        const auto states
                = [](const QJsonObject &o) { return o.value(QStringLiteral("states")).toArray(); };
        QVERIFY(states(named(tree, QStringLiteral("Find"))).contains(QStringLiteral("sensitive")));
        QVERIFY(!states(named(tree, QStringLiteral("Extract")))
                         .contains(QStringLiteral("sensitive")));

        // A set, by real clicks, while a screen reader listens: each change is announced.
        QVERIFY2(d.watchAccessible(), qPrintable(d.error()));
        const QString found
                = findSet(d, fixpack + QStringLiteral("/XR_S001.1DK"), QStringLiteral("03"));
        QVERIFY2(found.isEmpty(), qPrintable(found));
        QString left;
        QVERIFY2(extractOne(d, 2, left), qPrintable(QStringLiteral("the counter shows ") + left));
        const QString working
                = QStringLiteral("Working on:  ") + fixpack + QStringLiteral("/XR_S001.1DK");
        // What it heard comes as fast as it reads it; the field's typing came first.
        const auto changes = [&](const QString &name) {
            int n = 0;
            for (const QJsonObject &o : d.heard())
                n += o.value(QStringLiteral("name")).toString() == name
                        && o.value(QStringLiteral("event")).toString()
                                == QLatin1String("object:property-change:accessible-value");
            return n;
        };
        // The counter: 03 after Find, 02 after Extract; the lamp lit and dark again.
        QVERIFY2(Desktop::waitFor([&] {
                     return changes(QStringLiteral("Number of files remaining")) == 2
                             && changes(QStringLiteral("i'm working...")) == 2
                             && announced(d.heard(), QStringLiteral("Status"),
                                          QStringLiteral("text"))
                                        .contains(QJsonValue(working));
                 }),
                 qPrintable(QStringLiteral("announced: ")
                            + QString::fromUtf8(testsupport::readAll(
                                    d.scratchPath(QStringLiteral("logs/atspi-watch.log"))))));

        // Read again, the tree holds the values of now.
        const QList<QJsonObject> after = d.accessibleTree();
        QCOMPARE(named(after, QStringLiteral("Number of files remaining"))
                         .value(QStringLiteral("value"))
                         .toDouble(-1),
                 2.0);
        QCOMPARE(named(after, QStringLiteral("Status")).value(QStringLiteral("text")).toString(),
                 working);

        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
    }
};

QTEST_GUILESS_MAIN(TestAccess)
#include "tst_e2e_access.moc"

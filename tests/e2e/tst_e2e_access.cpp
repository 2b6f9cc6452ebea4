// The main window as a screen reader reads it, through the accessibility bus (AT-SPI) of a
// desktop of the test's own, from the real program: every control with the role and name that
// Qt's own widget of its kind has, and what the lamp, the counter and the status line show as
// their values, announced as they change during a set driven by real clicks.
#include "support_e2e.h"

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

// The tree as indented lines of role and name.
QStringList outline(const AccessibleTree &tree)
{
    QStringList lines;
    for (const AccessibleNode &n : tree.nodes) {
        int depth = 0;
        for (int p = n.parent; p >= 0; p = tree.at(p).parent)
            ++depth;
        lines.append(QString(depth, u' ') + QStringLiteral("%1 \"%2\"").arg(n.role, n.name));
    }
    return lines;
}

// The object of this name below the application.
const AccessibleNode *named(const AccessibleTree &tree, const QString &name)
{
    for (const AccessibleNode &n : tree.nodes)
        if (n.parent >= 0 && n.name == name)
            return &n;
    return nullptr;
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
        QVERIFY2(d.startAccessibility(), qPrintable(d.error()));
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
        // Read again while the bus may still be learning of the window just shown.
        const AccessibleTree tree
                = d.waitForTree([&](const AccessibleTree &t) { return outline(t) == expected; });
        QVERIFY2(!tree.isEmpty(), qPrintable(d.error()));
        QCOMPARE(outline(tree), expected);
        // What they show is their value, not hidden in a description.
        const AccessibleNode *lamp = named(tree, QStringLiteral("i'm working..."));
        const AccessibleNode *counter = named(tree, QStringLiteral("Number of files remaining"));
        const AccessibleNode *status = named(tree, QStringLiteral("Status"));
        QVERIFY(lamp && counter && status);
        QCOMPARE(lamp->value, std::optional<double>(0));
        QCOMPARE(counter->value, std::optional<double>(0));
        QCOMPARE(status->text, std::optional<QString>(QStringLiteral("Working on...")));
        for (const AccessibleNode &n : tree.nodes) {
            if (n.parent >= 0)
                QVERIFY2(n.description.isEmpty(), qPrintable(n.role + u' ' + n.name));
        }
        // Extract is disabled until a search.
        QVERIFY(named(tree, QStringLiteral("Find"))->has(QStringLiteral("sensitive")));
        QVERIFY(!named(tree, QStringLiteral("Extract"))->has(QStringLiteral("sensitive")));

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
            for (const AccessibleEvent &e : d.heard())
                n += e.name == name
                        && e.type == QLatin1String("object:property-change:accessible-value");
            return n;
        };
        const auto statusSaid = [&](const QString &text) {
            for (const AccessibleEvent &e : d.heard())
                if (e.name == QLatin1String("Status") && e.text == text
                    && e.type == QLatin1String("object:text-changed:insert"))
                    return true;
            return false;
        };
        // The counter: 03 after Find, 02 after Extract; the lamp lit and dark again.
        QVERIFY2(Desktop::waitFor([&] {
                     return changes(QStringLiteral("Number of files remaining")) == 2
                             && changes(QStringLiteral("i'm working...")) == 2
                             && statusSaid(working);
                 }),
                 qPrintable(QStringLiteral("announced: ")
                            + QString::fromUtf8(testsupport::readAll(
                                    d.scratchPath(QStringLiteral("logs/atspi-watch.log"))))));

        // Read again, the tree holds the values of now.
        const AccessibleTree after = d.accessibleTree();
        QVERIFY2(!after.isEmpty(), qPrintable(d.error()));
        QCOMPARE(named(after, QStringLiteral("Number of files remaining"))->value,
                 std::optional<double>(2));
        QCOMPARE(named(after, QStringLiteral("Status"))->text, std::optional<QString>(working));

        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
    }
};

QTEST_GUILESS_MAIN(TestAccess)
#include "tst_e2e_access.moc"

// Every text of the main window readable on the background it is drawn on, under the default
// colours, a dark scheme and a high-contrast one, set as a desktop sets them (the Fusion style
// and a colour scheme in kdeglobals, which Qt reads under a KDE session): the real program,
// read back from the screen, each text's pixels against the ground around them.
#include "support_e2e.h"
#include "tests/support/contrast.h"

#include <QTest>

using namespace e2e;

namespace {

// A colour scheme as kdeglobals gives it: background and text of the window, the views (the
// list, the field), the buttons and the selection.
struct Scheme
{
    const char *window, *windowText, *view, *viewText, *button, *buttonText, *selection,
            *selectionText;
};

QByteArray kdeglobals(const Scheme &s)
{
    const auto group = [](const char *name, const char *back, const char *fore) {
        return QByteArray("[Colors:") + name + "]\nBackgroundNormal=" + back
                + "\nForegroundNormal=" + fore + "\n\n";
    };
    return "[KDE]\nwidgetStyle=Fusion\n\n" + group("Window", s.window, s.windowText)
            + group("View", s.view, s.viewText) + group("Button", s.button, s.buttonText)
            + group("Selection", s.selection, s.selectionText)
            + group("Tooltip", s.window, s.windowText);
}

// A picture button's caption: right of its picture, which is 20 pixels wide, stands on its
// stored light grey (RGB 204, 204, 204) and is 4 pixels from the caption.
QRect captionOf(const QImage &window, const QRect &button)
{
    int pictureLeft = button.right();
    for (int y = button.top() + 3; y < button.bottom() - 2; ++y)
        for (int x = button.left() + 3; x < button.right() - 2; ++x)
            if ((window.pixel(x, y) & 0xffffff) == 0xcccccc)
                pictureLeft = std::min(pictureLeft, x);
    if (pictureLeft + 22 >= button.right() - 3)
        return QRect();
    return QRect(QPoint(pictureLeft + 22, button.top() + 5),
                 QPoint(button.right() - 3, button.bottom() - 5));
}

// The window drawn and at rest: two looks a moment apart alike. (The hover look that other
// tests wait for is the scheme's own.)
QImage atRest(Desktop &d)
{
    QImage last = d.grabWindow();
    for (int i = 0; i < 50; ++i) {
        QTest::qWait(200);
        const QImage now = d.grabWindow();
        if (now == last)
            return now;
        last = now;
    }
    return QImage();
}

} // namespace

class TestPalette : public DesktopTest
{
    Q_OBJECT

public:
    TestPalette() : DesktopTest("palette") { }

private slots:
    void textsReadable_data()
    {
        QTest::addColumn<QByteArray>("scheme"); // kdeglobals; empty for Qt's own colours
        QTest::newRow("default") << QByteArray();
        // Light text and a light selection, as dark schemes have them.
        QTest::newRow("dark") << kdeglobals({"53,53,53", "255,255,255", "35,35,35", "255,255,255",
                                             "53,53,53", "255,255,255", "42,130,218",
                                             "255,255,255"});
        QTest::newRow("high contrast")
                << kdeglobals({"0,0,0", "255,255,255", "0,0,0", "255,255,255", "0,0,0",
                               "255,255,255", "255,255,0", "0,0,0"});
    }

    void textsReadable()
    {
        QFETCH(QByteArray, scheme);
        Desktop &d = *m_desk;
        QStringList wrapper;
        if (!scheme.isEmpty()) {
            QVERIFY(testsupport::writeFile(d.scratchPath(QStringLiteral("home/.config/kdeglobals")),
                                           scheme));
            wrapper = {QStringLiteral("/usr/bin/env"), QStringLiteral("XDG_CURRENT_DESKTOP=KDE"),
                       QStringLiteral("KDE_SESSION_VERSION=5")};
        }
        const QString fixpack = d.copySamples();
        d.writeSettings(false, QStringLiteral("A:"), fixpack + u'/');
        QVERIFY2(d.startProgram(wrapper), qPrintable(d.error()));
        const QImage before = atRest(d);
        QVERIFY2(!before.isNull(), "the window does not come to rest");
        const QRect findCaption = captionOf(before, layout::find);
        QVERIFY2(findCaption.isValid(), "no picture on Find");

        // The list filled, Extract enabled and Find disabled.
        const QString found
                = findSet(d, fixpack + QStringLiteral("/XR_S001.1DK"), QStringLiteral("03"));
        QVERIFY2(found.isEmpty(), qPrintable(found));
        const QImage shown = atRest(d);
        QVERIFY2(!shown.isNull(), "the window does not come to rest");

        struct Text
        {
            const char *what;
            QRect area; // in the window's client area
            double needed;
        };
        const int row = 16; // the list's rows
        const QRect &list = layout::list;
        const Text texts[] = {
                {"the status line", QRect(6, 3, 265, 17), 4.5},
                {"the credit", QRect(172, 299, 87, 17), 4.5},
                {"the version", QRect(102, 288, 61, 27), 4.5},
                {"the drive field", layout::drive.adjusted(3, 3, -3, -3), 4.5},
                {"the list's second entry",
                 QRect(list.left() + 4, list.top() + 2 + row, list.width() - 24, row - 2), 4.5},
                {"Extract", captionOf(shown, layout::extract), 4.5},
                {"Reset", captionOf(shown, layout::reset), 4.5},
                {"Exit", captionOf(shown, layout::exitButton), 4.5},
                // Disabled: it may look fainter, yet still be read.
                {"Find, disabled", findCaption, 3.0},
        };
        for (const Text &t : texts) {
            QVERIFY2(t.area.isValid(), t.what);
            const double c = testsupport::textContrast(shown, t.area);
            QVERIFY2(c >= t.needed,
                     qPrintable(QStringLiteral("%1: contrast %2, at least %3 needed")
                                        .arg(QLatin1String(t.what))
                                        .arg(c, 0, 'f', 2)
                                        .arg(t.needed)));
        }
        // Find enabled, before the search.
        const double find = testsupport::textContrast(before, findCaption);
        QVERIFY2(find >= 4.5, qPrintable(QStringLiteral("Find: contrast %1").arg(find)));

        d.click(d.at(layout::exitButton));
        QCOMPARE(d.program().waitExit(Desktop::defaultWaitMs), std::optional<int>(0));
    }
};

QTEST_GUILESS_MAIN(TestPalette)
#include "tst_e2e_palette.moc"

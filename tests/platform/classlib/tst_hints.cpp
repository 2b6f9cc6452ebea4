/*
 * Drives the application-wide hint manager with real widgets and checks which control's hint
 * appears, how its window is drawn and placed, and what takes it away. Each test builds a fresh
 * Window and sets ShowHint on the top-level control. It then sends a tooltip event through restOn,
 * or really moves the mouse, and reads the result from currentHintWindow(). That current hint
 * outlives a single test, so cleanup hides it. The hint manager must be installed before any of
 * this works, which initTestCase does once for the whole run.
 */
#include "platform/classlib/tballoonhint.h"
#include "platform/classlib/tbitbtn.h"
#include "platform/classlib/thint.h"
#include "platform/classlib/tled.h"
#include "platform/classlib/tlistbox.h"
#include "platform/classlib/tonoffswitch.h"
#include "platform/classlib/tpanel.h"

#include <QApplication>
#include <QHelpEvent>
#include <QScreen>
#include <QStyle>
#include <QTest>
#include <QToolTip>

#include <memory>
#include <optional>

namespace {

// A top-level control standing in for the window: it decides for every control whose
// ParentShowHint is on.
class TTestWindow : public QWidget, public TControl
{
public:
    TTestWindow() : TControl(this) { }
};

// Only the top-level widget is owned here. The raw pointers are its descendants, which Qt deletes
// with their parent, so they must not be used or deleted once the window is gone.
struct Window
{
    std::unique_ptr<TTestWindow> window = std::make_unique<TTestWindow>();
    TPanel *panel = nullptr;
    TBitBtn *find = nullptr;
    TOnOffSwitch *hintSwitch = nullptr;
    TListBox *list = nullptr;
    TLed *led = nullptr;

    explicit Window(bool balloon)
    {
        window->resize(277, 333);
        window->move(300, 200);
        panel = new TPanel(window.get());
        panel->setGeometry(5, 150, 266, 111);
        // The style object is a child of the panel and is kept nowhere else. Without it the same
        // controls give plain hints, which plainHintWithoutBalloonStyle relies on.
        if (balloon)
            new TBalloonHint(panel);
        find = new TBitBtn(panel);
        find->setGeometry(10, 11, 81, 30);
        find->setText(QStringLiteral("Find"));
        find->setHint(QStringLiteral("Find FixPack Files"));
        // This does not detach the button from its parent: with the window's ShowHint off,
        // whoShowsAHint expects no hint here.
        find->setShowHint(true);
        // Qt's own tooltip must never show over a control.
        find->setToolTip(QStringLiteral("a Qt tooltip"));
        hintSwitch = new TOnOffSwitch(panel);
        hintSwitch->setGeometry(170, 10, 31, 51);
        hintSwitch->setHint(QStringLiteral("Enable/Disable Hint"));
        // With ParentShowHint off the switch's own ShowHint counts, so its hint appears even when
        // the window's flag is off.
        hintSwitch->setParentShowHint(false);
        hintSwitch->setShowHint(true);
        // The lamp gets no ShowHint of its own, so the window alone decides for it.
        led = new TLed(panel);
        led->setGeometry(205, 16, 15, 15);
        led->setHint(QStringLiteral("i'm working..."));
        list = new TListBox(window.get());
        list->setGeometry(15, 10, 246, 130);
        list->setHint(QStringLiteral("List of files to extract"));
        list->setShowHint(true);
        window->show();
        window->activateWindow();
    }
};

// What Qt sends a widget once the mouse has rested on it.
void restOn(QWidget *w, std::optional<QPoint> globalPos = std::nullopt)
{
    const QPoint local(w->width() / 2, w->height() / 2);
    // A given globalPos replaces only the screen position; the local one stays in the middle of
    // the widget. So a test can put the pointer at a screen edge without moving the window.
    QHelpEvent e(QEvent::ToolTip, local, globalPos.value_or(w->mapToGlobal(local)));
    QApplication::sendEvent(w, &e);
}

// The match is exact, with no tolerance for blended edge pixels. Converting a pixel value to
// QColor drops its alpha, so only red, green and blue count.
bool isYellow(const QColor &c)
{
    return c == QColor(255, 255, 0);
}

} // namespace

class tst_Hints : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void whoShowsAHint_data();
    void whoShowsAHint();
    void balloonAfterRest();
    void balloonLook();
    void balloonFlipsAtScreenEdge();
    void longHintWraps();
    void plainHintWithoutBalloonStyle();
    void hintGoesAway_data();
    void hintGoesAway();
};

void tst_Hints::initTestCase()
{
    installHintManager(qApp);
    // A second call changes nothing.
    installHintManager(qApp);
}

// Qt Test runs this after every data row, also after a failed check, so a hint left showing cannot
// pass for the next row's result.
void tst_Hints::cleanup()
{
    if (THintWindow *h = currentHintWindow())
        h->hideHint();
}

void tst_Hints::whoShowsAHint_data()
{
    // The flag is set on the window, the target names the widget the mouse rests on, and an empty
    // expected text means that no hint window may exist at all.
    QTest::addColumn<bool>("windowShowHint");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");

    QTest::newRow("button, hints on") << true << "find"
                                      << "Find FixPack Files";
    QTest::newRow("button, hints off") << false << "find"
                                       << "";
    QTest::newRow("switch, hints on") << true << "switch"
                                      << "Enable/Disable Hint";
    QTest::newRow("switch, hints off: its own setting decides") << false << "switch"
                                                                << "Enable/Disable Hint";
    QTest::newRow("lamp follows the window") << true << "led"
                                             << "i'm working...";
    QTest::newRow("lamp, hints off") << false << "led"
                                     << "";
    QTest::newRow("list viewport shows the list's hint") << true << "viewport"
                                                         << "List of files to extract";
    QTest::newRow("list viewport, hints off") << false << "viewport"
                                              << "";
    QTest::newRow("panel without a hint") << true << "panel"
                                          << "";
}

void tst_Hints::whoShowsAHint()
{
    QFETCH(bool, windowShowHint);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    Window w(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.window->setShowHint(windowShowHint);
    // The casts give all branches the common type QWidget *, which the conditional operator needs.
    // A name not listed falls through to the panel.
    QWidget *on = target == "find" ? static_cast<QWidget *>(w.find)
            : target == "switch"   ? static_cast<QWidget *>(w.hintSwitch)
            : target == "led"      ? static_cast<QWidget *>(w.led)
            : target == "viewport" ? w.list->viewport()
                                   : static_cast<QWidget *>(w.panel);
    restOn(on);
    THintWindow *hint = currentHintWindow();
    QVERIFY(!QToolTip::isVisible());
    if (expected.isEmpty()) {
        QVERIFY(!hint);
        return;
    }
    QVERIFY(hint);
    QCOMPARE(hint->text(), expected);
    QVERIFY(hint->isBalloon());
    // Below the mouse pointer, never under it.
    const QPoint pointer = on->mapToGlobal(QPoint(on->width() / 2, on->height() / 2));
    QVERIFY(!hint->geometry().contains(pointer));
}

void tst_Hints::balloonAfterRest()
{
    // The hint relies on Qt's own tooltip delay, so the style in use must report HintPause. Tests
    // using restOn skip this delay by sending the event themselves.
    QCOMPARE(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), HintPause);
    Window w(true);
    w.window->setShowHint(true);
    // Being exposed is not enough here: by default Qt sends tooltip events only to widgets of the
    // active window.
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    QTest::mouseMove(w.find, QPoint(40, 15));
    QVERIFY(!currentHintWindow());
    QTRY_VERIFY_WITH_TIMEOUT(currentHintWindow(), 5000);
    QCOMPARE(currentHintWindow()->text(), QStringLiteral("Find FixPack Files"));
    QCOMPARE(currentHintWindow()->control(), w.find);
    QVERIFY(!QToolTip::isVisible());
}

void tst_Hints::balloonLook()
{
    Window w(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.window->setShowHint(true);
    restOn(w.find);
    THintWindow *hint = currentHintWindow();
    QVERIFY(hint);
    QTRY_VERIFY(hint->isVisible());
    const QImage img = hint->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The grab shows the colours as painted, while the hint's own image keeps the alpha that tells
    // which pixels are left out of the shape.
    const QImage shape = hint->image();
    const QRect body = hint->bodyRect();
    const int s = hint->shadowSize();
    QCOMPARE(s, 3);
    // The shadow adds to the width: a body 120 pixels wide needs a window 123 wide. The height is
    // that of the whole image, because the pointer takes rows outside the body.
    QCOMPARE(hint->size(), QSize(body.width() + s, shape.height()));
    QVERIFY(body.width() <= THintWindow::MaxWidth);
    const int midY = body.center().y();

    // Black outline, yellow inside, grey shadow 3 pixels wide to the right and below.
    QCOMPARE(QColor(img.pixel(body.left(), midY)), QColor(Qt::black));
    QCOMPARE(QColor(img.pixel(body.right(), midY)), QColor(Qt::black));
    QVERIFY(isYellow(img.pixel(body.left() + 2, midY)));
    QVERIFY(isYellow(img.pixel(body.right() - 2, midY)));
    // QRect::right() is the last column inside the box. With columns 0 to 119, the outline is at
    // 119 and the shadow at 120, 121 and 122.
    for (int i = 1; i <= s; ++i) {
        QCOMPARE(QColor(img.pixel(body.right() + i, midY)), QColor(128, 128, 128));
        QCOMPARE(QColor(img.pixel(body.center().x(), body.bottom() + i)), QColor(128, 128, 128));
    }
    // Curved corners: the very corner of the box is not drawn.
    QCOMPARE(qAlpha(shape.pixel(body.topLeft())), 0);
    QCOMPARE(qAlpha(shape.pixel(body.left(), body.bottom())), 0);
    QCOMPARE(qAlpha(shape.pixel(body.right(), body.top())), 0);
    // The pointer stands out of the box on the side of the mouse pointer.
    QVERIFY(hint->pointsUp());
    bool pointer = false;
    // The rows above the body can hold only the pointer, so one yellow pixel there proves that it
    // is drawn and filled.
    for (int y = 0; y < body.top(); ++y) {
        for (int x = 0; x < shape.width(); ++x)
            pointer = pointer || isYellow(shape.pixel(x, y));
    }
    QVERIFY(pointer);
}

void tst_Hints::balloonFlipsAtScreenEdge()
{
    Window w(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.window->setShowHint(true);
    const QRect avail = w.window->screen()->availableGeometry();
    // On a free area of 1920 by 1080 starting at 0, 0, bottomRight() is 1919, 1079 and the pointer
    // lands on 1914, 1074.
    const QPoint pointer = avail.bottomRight() - QPoint(5, 5);
    restOn(w.find, pointer);
    THintWindow *hint = currentHintWindow();
    QVERIFY(hint);
    // No room below or to the right: the balloon stands above the mouse pointer, on screen.
    QVERIFY(!hint->pointsUp());
    QVERIFY(avail.contains(hint->geometry()));
    QVERIFY(hint->geometry().bottom() < pointer.y());
    const QImage shape = hint->image();
    bool below = false;
    // The shadow also lies below the body, but it is grey, so looking for yellow finds the pointer
    // alone.
    for (int y = hint->bodyRect().bottom() + 1; y < shape.height(); ++y) {
        for (int x = 0; x < shape.width(); ++x)
            below = below || isYellow(shape.pixel(x, y));
    }
    QVERIFY(below);
}

void tst_Hints::longHintWraps()
{
    Window w(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.window->setShowHint(true);
    w.led->setHint(QStringLiteral("a rather long hint that cannot stand on one line of a balloon "
                                  "two hundred pixels wide"));
    restOn(w.led);
    THintWindow *hint = currentHintWindow();
    QVERIFY(hint);
    QVERIFY(hint->bodyRect().width() <= THintWindow::MaxWidth);
    // With a font 15 pixels high the body must be taller than 30, which a single line with small
    // margins does not reach.
    QVERIFY(hint->bodyRect().height() > 2 * QFontMetrics(QApplication::font()).height());
}

void tst_Hints::plainHintWithoutBalloonStyle()
{
    Window w(false);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.window->setShowHint(true);
    restOn(w.find);
    THintWindow *hint = currentHintWindow();
    QVERIFY(hint);
    QVERIFY(!hint->isBalloon());
    QCOMPARE(hint->shadowSize(), 0);
    // With no shadow and no pointer, the body fills the whole window.
    QCOMPARE(hint->bodyRect(), QRect(QPoint(0, 0), hint->size()));
    const QImage img = hint->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A plain hint has square corners and an outline one pixel wide: the corner itself is black,
    // and the next pixel along the diagonal is already yellow.
    QCOMPARE(QColor(img.pixel(0, 0)), QColor(Qt::black));
    QVERIFY(isYellow(img.pixel(1, 1)));
}

void tst_Hints::hintGoesAway_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("mouse press") << "press";
    QTest::newRow("key press") << "key";
    QTest::newRow("pointer leaves the control") << "leave";
    QTest::newRow("control hidden") << "hide";
}

void tst_Hints::hintGoesAway()
{
    QFETCH(QString, what);
    Window w(true);
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    w.window->setShowHint(true);
    restOn(w.find);
    QVERIFY(currentHintWindow());
    if (what == "press") {
        // The press goes to the list, not to the button that owns the hint, so a click anywhere in
        // the window has to end it. The release leaves no button held down for later tests.
        QTest::mousePress(w.list->viewport(), Qt::LeftButton);
        QTest::mouseRelease(w.list->viewport(), Qt::LeftButton);
    } else if (what == "key") {
        // The key goes to the window itself, again not to the hint's control.
        QTest::keyClick(w.window.get(), Qt::Key_A);
    } else if (what == "leave") {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w.find, &leave);
    } else {
        w.find->hide();
    }
    // Checked without a retry loop: the hint must be gone by the time the triggering call returns.
    QVERIFY(!currentHintWindow());
}

QTEST_MAIN(tst_Hints)
#include "tst_hints.moc"

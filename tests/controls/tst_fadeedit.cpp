/*
 * Checks that a TFadeEdit pulses while it holds the focus or the pointer, and that ending the
 * pulse puts the field back as it was. Before each test, init shows a window with the field and a
 * plain line edit that holds the focus; the test then moves the focus or the pointer to start and
 * stop fades. Fade threads report their steps through a hook to a StepLog, which the tests poll
 * from the GUI thread. A stop must be complete when the focus change returns, so most checks
 * follow at once without waiting. The later tests slip events into a stop that is still waiting,
 * or destroy the field in mid-fade.
 */
#include "controls/fdedit.h"
#include "controls/modules.h"
#include "platform/classlib/tpaintbox.h"
#include "platform/classlib/tregistry.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Collects the steps that fade threads report, from any thread.
class StepLog
{
public:
    // The returned function holds a plain pointer to this log and runs on fade threads, so the log
    // must stay alive until the last fade has ended.
    TFadeEdit::TStepHook hook()
    {
        return [this](const TFadeStep &s) {
            std::lock_guard lock(m_mutex);
            // A fade with no pause steps very fast; the tests need only the first ones.
            if (m_steps.size() < 400)
                m_steps.push_back(s);
            // Counted past the 400 kept steps too, so that a test can still see whether a long,
            // fast fade has gone on stepping.
            ++m_count;
            m_threads.insert(std::this_thread::get_id());
        };
    }
    // Stops growing at 400, so a wait for more than that would time out; the longest wait here is
    // for 28 + 26 = 54 steps.
    int size() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_steps.size());
    }
    long count() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    // Returns a copy made under the lock, so that a test can index it while a fade thread goes on
    // appending to the original.
    std::vector<TFadeStep> steps() const
    {
        std::lock_guard lock(m_mutex);
        return m_steps;
    }
    // Counts distinct thread ids. An id may be given again to a later thread once its first owner
    // has ended, so this is a lower bound on the threads started.
    int threads() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_threads.size());
    }

private:
    // Mutable because the const readers must lock it as well: the GUI thread reads while a fade
    // thread writes.
    mutable std::mutex m_mutex;
    std::vector<TFadeStep> m_steps;
    long m_count = 0;
    std::set<std::thread::id> m_threads;
};

QList<int> levels(std::initializer_list<int> l)
{
    return QList<int>(l);
}

// The first 28 levels with a step of 20: a full swing of 26 steps and the start of the next.
const QList<int> swing20
        = levels({255, 235, 215, 195, 175, 155, 135, 115, 95,  75,  55,  35,  15,  0,
                  20,  40,  60,  80,  100, 120, 140, 160, 180, 200, 220, 240, 255, 235});

} // namespace

class TstFadeEdit : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void registersKind();
    void properties_data();
    void properties();

    void levelSequence_data();
    void levelSequence();
    void directionSurvivesStop();

    void barGeometry_data();
    void barGeometry();
    void barShowsPulse();
    void curtainText_data();
    void curtainText();
    void colorRestoredBeforeOnExit();

    void focusFadeFollowsFocus();
    void mouseFadeBounds_data();
    void mouseFadeBounds();
    void focusEndsMouseFade_data();
    void focusEndsMouseFade();
    void plainField_data();
    void plainField();

    void mouseMoveDuringStop();
    void focusLeavesDuringStop();
    void focusReturnsDuringStop();
    void secondFocusGainStartsNothing();
    void destroyWhileFading_data();
    void destroyWhileFading();

private:
    void focusField();
    void focusOther();
    // Moves the pointer to a point given in the field's own widget coordinates.
    void pointerAt(QPoint p);
    // In Qt's coordinates, with y growing downwards: (60, 12) for the 120 by 24 field that init
    // makes.
    QPoint inside() const { return QPoint(m_field->width() / 2, m_field->height() / 2); }

    // Parent of both edits, so deleting it deletes them. A test that deletes it must also set it
    // to null, or cleanup would delete it a second time.
    QWidget *m_window = nullptr;
    TFadeEdit *m_field = nullptr;
    QLineEdit *m_other = nullptr;
    StepLog *m_log = nullptr;
};

// Leaves the field unfocused and the pointer away from it, so that no fade runs until the test
// itself starts one. The hook is set before the window is shown, so even the first step is logged.
void TstFadeEdit::init()
{
    m_log = new StepLog;
    m_window = new QWidget;
    m_window->resize(320, 140);
    m_other = new QLineEdit(m_window);
    m_other->setGeometry(40, 90, 120, 24);
    m_field = new TFadeEdit(m_window);
    m_field->setGeometry(40, 30, 120, 24);
    m_field->setStepHook(m_log->hook());
    m_other->setFocus();
    m_window->show();
    QApplication::setActiveWindow(m_window);
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QTRY_VERIFY(m_other->hasFocus());
    // Park the pointer on the window, away from the field.
    QCursor::setPos(m_window->mapToGlobal(QPoint(300, 5)));
    // Delivers the events of the pointer move now, before the test changes any fade setting.
    QCoreApplication::processEvents();
}

void TstFadeEdit::cleanup()
{
    // The window goes first: its field may still be fading, and the fade thread writes to the log
    // until the field's destruction has stopped it. Deleting a null window, as destroyWhileFading
    // leaves it, does nothing.
    delete m_window;
    m_window = nullptr;
    m_field = nullptr;
    delete m_log;
    m_log = nullptr;
}

// setFocus delivers the focus events before it returns, so a fade started by the focus is already
// running when the caller goes on.
void TstFadeEdit::focusField()
{
    m_field->setFocus(Qt::OtherFocusReason);
    QVERIFY(m_field->hasFocus());
}

// Returns only after the field has handled its focus loss. That includes waiting for the fade
// thread, so the call can take about one pause, and the field may be examined straight afterwards.
void TstFadeEdit::focusOther()
{
    m_other->setFocus(Qt::OtherFocusReason);
    QVERIFY(m_other->hasFocus());
}

void TstFadeEdit::pointerAt(QPoint p)
{
    QTest::mouseMove(m_field, p);
}

void TstFadeEdit::registersKind()
{
    FDEditInitialize();
    QWidget parent;
    // The object is made from its class name alone, as registered by the call above. The parent on
    // the stack owns it and deletes it at the end of the test.
    QObject *o = TClassRegistry::Create(QStringLiteral("TFadeEdit"), &parent);
    auto *field = qobject_cast<TFadeEdit *>(o);
    QVERIFY(field);
    QCOMPARE(field->objectName(), QStringLiteral("FadeEdit"));
    QCOMPARE(field->parentWidget(), &parent);
}

void TstFadeEdit::properties_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("readBack");

    // Whole numbers are given as qint64 in the written column, so that the test has to convert
    // them to the type of the property before writing.
    auto row = [](const char *tag, const char *name, QVariant def, QVariant w, QVariant r) {
        QTest::newRow(tag) << QString::fromLatin1(name) << def << w << r;
    };
    row("FdFadeEnabled", "FdFadeEnabled", true, false, false);
    row("FdStep", "FdStep", 20, qint64(7), 7);
    // FdStep is held to the range 0 to 255, so 300 reads back as 255 and -4 as 0. FdPause has no
    // such lower limit: -3 stays -3.
    row("FdStep above 255", "FdStep", 20, qint64(300), 255);
    row("FdStep below 0", "FdStep", 20, qint64(-4), 0);
    row("FdPause", "FdPause", 50, qint64(-3), -3);
    row("FdClrFadeR", "FdClrFadeR", 255, qint64(17), 17);
    row("FdClrFadeG", "FdClrFadeG", 255, qint64(18), 18);
    row("FdClrFadeB", "FdClrFadeB", 255, qint64(19), 19);
    row("FdDecr", "FdDecr", int(fcGreenBlue), qint64(fcAll), int(fcAll));
    row("FdFocusFadeType", "FdFocusFadeType", int(ftUnderline), qint64(ftCurtain), int(ftCurtain));
    row("FdMMoveFadeType", "FdMMoveFadeType", int(ftColor), qint64(ftUnderline), int(ftUnderline));
    row("FdWhenFade", "FdWhenFade", int(wfFocus), qint64(wfBoth), int(wfBoth));
}

void TstFadeEdit::properties()
{
    QFETCH(QString, name);
    QFETCH(QVariant, defaultValue);
    QFETCH(QVariant, written);
    QFETCH(QVariant, readBack);

    TFadeEdit field;
    const QByteArray prop = name.toLatin1();
    QCOMPARE(field.property(prop), defaultValue);
    // As a layout writes it: a whole number converted to the property's type.
    const int index = field.metaObject()->indexOfProperty(prop);
    // setProperty with an undeclared name would merely add a dynamic property, so the index proves
    // that the class declares this one. It must also be valid before it is used to look up the
    // type.
    QVERIFY(index >= 0);
    QVariant v = written;
    QVERIFY(v.convert(field.metaObject()->property(index).metaType()));
    QVERIFY(field.setProperty(prop, v));
    QCOMPARE(field.property(prop), readBack);
    QCOMPARE(field.objectName(), QStringLiteral("FadeEdit"));
}

void TstFadeEdit::levelSequence_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("pause");
    QTest::addColumn<int>("decr");
    // Per component, 'L' follows the level and 'F' is the fixed component; empty: no painting.
    QTest::addColumn<QString>("channels");
    QTest::addColumn<QList<int>>("expected");
    // The steps among the expected ones that clamp and paint nothing.
    QTest::addColumn<QList<int>>("clamps");
    // The number of steps after which levels and painting repeat.
    QTest::addColumn<int>("period");

    // Indexes into swing20: 0 is the opening 255, 13 is where 15 - 20 is held at 0, and 26 is
    // where 240 + 20 is held at 255.
    const QList<int> swingClamps = levels({0, 13, 26});
    // The rows share one list of levels because neither the pause nor the choice of components
    // changes the sequence; only the painted colours differ.
    auto swing = [&](const char *tag, int pause, int decr, const char *channels) {
        QTest::newRow(tag) << 20 << pause << decr << QString::fromLatin1(channels) << swing20
                           << swingClamps << 26;
    };
    swing("fcGreenBlue (default)", 1, fcGreenBlue, "FLL");
    swing("fcRed", 1, fcRed, "LFF");
    swing("fcGreen", 1, fcGreen, "FLF");
    swing("fcBlue", 1, fcBlue, "FFL");
    swing("fcAll", 1, fcAll, "LLL");
    swing("fcRedGreen", 1, fcRedGreen, "LLF");
    swing("fcRedBlue", 1, fcRedBlue, "LFL");
    // 7 and -1 select no components: the level must swing on as usual while no step paints.
    swing("channels 7", 1, 7, "");
    swing("channels -1", 1, -1, "");
    swing("negative pause", -1, fcGreenBlue, "FLL");
    // With step 0 the level stays at 255. Only the first step clamps; the later ones paint the
    // same colour again, which gives a period of 1.
    QTest::newRow("step 0") << 0 << 1 << int(fcGreenBlue) << "FLL" << QList<int>(28, 255)
                            << levels({0}) << 1;
    QList<int> alternating, all;
    for (int i = 0; i < 28; ++i) {
        alternating << (i % 2 ? 0 : 255);
        all << i;
    }
    // Steps this large jump from end to end. 255 - 245 would be 10, but the row expects 0, so each
    // step is a clamp and nothing is ever painted.
    QTest::newRow("step 245") << 245 << 1 << int(fcGreenBlue) << "" << alternating << all << 2;
    QTest::newRow("step 255") << 255 << 1 << int(fcGreenBlue) << "" << alternating << all << 2;
}

void TstFadeEdit::levelSequence()
{
    QFETCH(int, step);
    QFETCH(int, pause);
    QFETCH(int, decr);
    QFETCH(QString, channels);
    QFETCH(QList<int>, expected);
    QFETCH(QList<int>, clamps);
    QFETCH(int, period);

    // Three different values, none of them a level of swing20 (17, 34 and 51 in decimal), so a
    // swapped component or a level in the wrong place shows up.
    const int fixed[3] = {0x11, 0x22, 0x33};
    m_field->setFdStep(step);
    m_field->setFdPause(pause);
    m_field->setFdDecr(decr);
    m_field->setFdClrFadeR(fixed[0]);
    m_field->setFdClrFadeG(fixed[1]);
    m_field->setFdClrFadeB(fixed[2]);
    const TColor own = m_field->Color();

    focusField();
    // The 28 expected steps and one more period of 26, so that the repetition can be compared over
    // 54 steps.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->size() >= int(expected.size()) + 26, 10000);
    QVERIFY(m_field->Overlay());
    // A fast fade can log every step before the GUI thread has taken its first change.
    if (!channels.isEmpty())
        QTRY_VERIFY(m_field->Overlay()->Color() != own);
    // Has to be read before the focus leaves, because the stop removes the bar.
    const TColor onBar = m_field->Overlay()->Color();
    focusOther();

    // Taken after the stop, when the fade thread adds nothing more.
    const std::vector<TFadeStep> steps = m_log->steps();
    QList<TColor> painted;
    for (int i = 0; i < expected.size(); ++i) {
        const TFadeStep &s = steps[size_t(i)];
        QCOMPARE(s.Level, expected[i]);
        // A clamping step reports its level but paints nothing, whichever components are selected.
        const bool paints = !channels.isEmpty() && !clamps.contains(i);
        QCOMPARE(s.Painted, paints);
        if (paints) {
            // For fcRed, channels "LFF", the step at level 235 must give the colour (235, 0x22,
            // 0x33).
            int rgb[3];
            for (int c = 0; c < 3; ++c)
                rgb[c] = channels[c] == u'L' ? s.Level : fixed[c];
            QCOMPARE(s.Color, rgbColor(rgb[0], rgb[1], rgb[2]));
            painted << s.Color;
        }
    }
    // Starts at 1 because the opening clamp need not recur: with step 0, step 0 paints nothing
    // while step 1 does. With a period of 26, step 1 is compared with step 27, both at 235.
    for (int i = 1; i + period < int(steps.size()) && i < 40; ++i) {
        QCOMPARE(steps[size_t(i + period)].Level, steps[size_t(i)].Level);
        QCOMPARE(steps[size_t(i + period)].Painted, steps[size_t(i)].Painted);
    }
    // What reached the bar on the GUI thread: a painted colour, or the field's own colour
    // when nothing is ever painted.
    if (channels.isEmpty())
        QCOMPARE(onBar, own);
    else
        QVERIFY2(painted.contains(onBar), qPrintable(QString::number(onBar, 16)));
}

// The direction belongs to the field and not to a single fade, so a second fade goes on downwards
// instead of opening with the clamp at 255.
void TstFadeEdit::directionSurvivesStop()
{
    // Slow enough that the stop comes well before the level turns upwards again.
    m_field->setFdPause(80);
    QCOMPARE(m_field->Descending(), 0);
    focusField();
    // The first step of a new field clamps at 255 and turns the level downwards.
    QTRY_VERIFY(m_log->size() >= 1);
    focusOther();
    QCOMPARE(m_field->Descending(), 1);
    // Read after the stop, so that a step logged while the stop was waiting is not taken for the
    // first one of the next fade.
    const int before = m_log->size();

    focusField();
    QTRY_VERIFY(m_log->size() > before);
    focusOther();
    // Falling on from 255, not clamping again as a fresh field would.
    const TFadeStep first = m_log->steps()[size_t(before)];
    QCOMPARE(first.Level, 235);
    QVERIFY(first.Painted);
}

void TstFadeEdit::barGeometry_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("bottom");
    QTest::addColumn<int>("inset");
    QTest::addColumn<bool>("followsWidth");

    // In the 120 by 24 field the underline is 112 wide from x = 4, on rows 21 and 22; the
    // curtain's bar is 116 wide from x = 2, on rows 20 and 21.
    QTest::newRow("underline") << int(ftUnderline) << 4 << 1 << 8 << true;
    QTest::newRow("curtain") << int(ftCurtain) << 2 << 2 << 4 << false;
}

void TstFadeEdit::barGeometry()
{
    QFETCH(int, kind);
    QFETCH(int, left);
    QFETCH(int, bottom);
    QFETCH(int, inset);
    QFETCH(bool, followsWidth);

    m_field->setFdFocusFadeType(kind);
    m_field->setColor(rgbColor(1, 2, 3));
    focusField();
    TPaintBox *bar = m_field->Overlay();
    QVERIFY(bar);
    QCOMPARE(bar->parentWidget(), m_field);
    QVERIFY(bar->isVisible());
    // Geometry in Qt's terms, so that the lower-left conversion is checked too.
    const int w = m_field->width();
    const int h = m_field->height();
    QCOMPARE(bar->geometry(), QRect(left, h - bottom - 2, w - inset, 2));
    QCOMPARE(bar->Bottom(), bottom);
    QCOMPARE(bar->Height(), 2);
    // Created in the field's colour; the first change takes two pauses.
    QCOMPARE(bar->Color(), rgbColor(1, 2, 3));

    m_field->resize(w + 30, h + 6);
    // At the new width of 150 the underline grows to 142, while the curtain's bar keeps its 116.
    // Both stay at the same distance from the lower edge.
    QCOMPARE(bar->Width(), followsWidth ? w + 30 - 8 : w - inset);
    QCOMPARE(bar->Bottom(), bottom);

    focusOther();
    QVERIFY(!m_field->Overlay());
    // Shows that the bar is really gone when the stop returns, not just forgotten by Overlay() and
    // left to be deleted later.
    QVERIFY(m_field->findChildren<TPaintBox *>().isEmpty());
    QCOMPARE(m_field->Color(), rgbColor(1, 2, 3));
}

void TstFadeEdit::barShowsPulse()
{
    // A constant pulse colour: level 255 with the fixed red at 0.
    m_field->setFdStep(0);
    m_field->setFdPause(1);
    m_field->setFdClrFadeR(0);
    m_field->setColor(rgbColor(200, 200, 200));
    focusField();
    const int x = m_field->width() / 2;
    const int h = m_field->height();
    // Grabs again until the pulse colour has reached the bar, since the fade thread's first paint
    // comes a little after the focus.
    QTRY_COMPARE(m_field->grab().toImage().pixelColor(x, h - 2), QColor(0, 255, 255));
    const QImage shot = m_field->grab().toImage();
    // The bar covers rows h - 3 and h - 2 only, so the row above it must not have the colour. Nor
    // must x = 2 and x = 117, because the bar runs from 4 to 115.
    QCOMPARE(shot.pixelColor(x, h - 3), QColor(0, 255, 255));
    QVERIFY(shot.pixelColor(x, h - 4) != QColor(0, 255, 255));
    QVERIFY(shot.pixelColor(2, h - 2) != QColor(0, 255, 255));
    QVERIFY(shot.pixelColor(m_field->width() - 3, h - 2) != QColor(0, 255, 255));
    focusOther();
    QVERIFY(m_field->grab().toImage().pixelColor(x, h - 2) != QColor(0, 255, 255));
}

void TstFadeEdit::curtainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("restored");

    QTest::newRow("drive") << "E:"
                           << "E:";
    QTest::newRow("empty") << ""
                           << "";
    // The text put back is cut to 255 characters, so a longer one does not survive a curtain fade
    // whole.
    QTest::newRow("300 characters") << QString(300, u'x') << QString(255, u'x');
}

void TstFadeEdit::curtainText()
{
    QFETCH(QString, text);
    QFETCH(QString, restored);

    m_field->setFdFocusFadeType(ftCurtain);
    m_field->setFdPause(5);
    m_field->setText(text);
    focusField();
    // The curtain overwrites the field's own text while it runs, so the field must remember what
    // stood there before.
    QTRY_COMPARE(m_field->text(), QString::fromLatin1(TFadeEdit::CurtainText));
    QCOMPARE(QString::fromLatin1(TFadeEdit::CurtainText),
             QStringLiteral("Curtain Method does not work !"));
    focusOther();
    // Back before the stop returns, not some time later.
    QCOMPARE(m_field->text(), restored);
}

// An OnExit handler must find the field's own colour, not one from the pulse, and a colour that it
// sets must last. A restore made after OnExit would overwrite the host's choice.
void TstFadeEdit::colorRestoredBeforeOnExit()
{
    const TColor own = rgbColor(10, 20, 30);
    const TColor hosts = rgbColor(40, 50, 60);
    m_field->setFdFocusFadeType(ftColor);
    m_field->setFdPause(1);
    m_field->setColor(own);
    QList<TColor> atExit;
    connect(m_field, &TEdit::OnExit, this, [&](TObject *) {
        atExit << m_field->Color();
        m_field->setColor(hosts);
    });
    focusField();
    // ftColor pulses the field's background itself, so there is no bar.
    QVERIFY(!m_field->Overlay());
    QTRY_VERIFY(m_field->Color() != own);
    focusOther();
    QCOMPARE(atExit, QList<TColor> {own});
    // The host has the last word: nothing from the fade arrives after OnExit.
    QCoreApplication::processEvents();
    QCOMPARE(m_field->Color(), hosts);
    // The palette is checked as well as the property, because it is what the field is drawn with.
    QCOMPARE(m_field->palette().color(QPalette::Base), resolveColor(hosts));
}

void TstFadeEdit::focusFadeFollowsFocus()
{
    // wfFocus: the pointer over the unfocused field starts nothing.
    pointerAt(inside());
    pointerAt(inside() + QPoint(3, 1));
    QVERIFY(!m_field->Fading());
    QCOMPARE(QWidget::mouseGrabber(), nullptr);

    focusField();
    QVERIFY(m_field->FocusFading());
    QVERIFY(!m_field->HoverFading());
    QVERIFY(m_field->Fading());
    QTRY_VERIFY(m_log->size() >= 2);
    QCOMPARE(QWidget::mouseGrabber(), nullptr);

    focusOther();
    QVERIFY(!m_field->FocusFading());
    QVERIFY(!m_field->Fading());
    QVERIFY(!m_field->Overlay());
    // count() is used and not size(), which could hide further steps once the log is full.
    const long steps = m_log->count();
    QTest::qWait(3 * m_field->FdPause());
    QCOMPARE(m_log->count(), steps);
}

void TstFadeEdit::mouseFadeBounds_data()
{
    QTest::addColumn<QPoint>("to"); // in the field's lower-left coordinates
    QTest::addColumn<bool>("stops");

    // Both ends belong to the field: 0 to 120 across and 0 to 24 up keep the fade going, although
    // the last pixel column is 119. One beyond either end stops it.
    QTest::newRow("X = -1") << QPoint(-1, 10) << true;
    QTest::newRow("X = 0") << QPoint(0, 10) << false;
    QTest::newRow("X = Width") << QPoint(120, 10) << false;
    QTest::newRow("X = Width + 1") << QPoint(121, 10) << true;
    QTest::newRow("Y = -1") << QPoint(50, -1) << true;
    QTest::newRow("Y = Height") << QPoint(50, 24) << false;
    QTest::newRow("Y = Height + 1") << QPoint(50, 25) << true;
}

void TstFadeEdit::mouseFadeBounds()
{
    QFETCH(QPoint, to);
    QFETCH(bool, stops);

    QCOMPARE(m_field->size(), QSize(120, 24));
    m_field->setFdWhenFade(wfMouseMove);
    m_field->setFdPause(5);
    pointerAt(inside());
    QVERIFY(m_field->HoverFading());
    // The grab is what brings moves outside the field to it, so that it can notice the pointer
    // leaving.
    QCOMPARE(QWidget::mouseGrabber(), m_field);
    QTRY_VERIFY(m_field->Color() != clEntryField);

    QList<QPoint> seen;
    connect(m_field, &TEdit::OnMouseMove, this,
            [&](TObject *, Qt::KeyboardModifiers, int x, int y) { seen << QPoint(x, y); });
    // Turns a lower-left y into Qt's: with height 24, Y = 24 becomes -1 and Y = -1 becomes 24.
    pointerAt(QPoint(to.x(), m_field->height() - 1 - to.y()));
    // value(0) gives (0, 0) when no move arrived, which matches no row, so a missing event fails
    // here instead of reading past the end.
    QCOMPARE(seen.value(0), to);
    QCOMPARE(m_field->HoverFading(), !stops);
    QCOMPARE(m_field->Fading(), !stops);
    QCOMPARE(QWidget::mouseGrabber(), stops ? nullptr : m_field);
    if (stops)
        QCOMPARE(m_field->Color(), TColor(clEntryField));
}

void TstFadeEdit::focusEndsMouseFade_data()
{
    QTest::addColumn<int>("when");
    QTest::addColumn<bool>("focusFade");

    // In both rows the focus ends the mouse fade. Only wfBoth then starts a focus fade in its
    // place.
    QTest::newRow("wfMouseMove") << int(wfMouseMove) << false;
    QTest::newRow("wfBoth") << int(wfBoth) << true;
}

void TstFadeEdit::focusEndsMouseFade()
{
    QFETCH(int, when);
    QFETCH(bool, focusFade);

    m_field->setFdWhenFade(when);
    m_field->setFdPause(5);
    pointerAt(inside());
    QVERIFY(m_field->HoverFading());
    QTRY_VERIFY(m_log->size() >= 1);

    // A click focuses the field.
    QTest::mouseClick(m_field, Qt::LeftButton, {}, inside());
    QVERIFY(m_field->hasFocus());
    QVERIFY(!m_field->HoverFading());
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
    QCOMPARE(m_field->FocusFading(), focusFade);
    QCOMPARE(m_field->Fading(), focusFade);
    // The focus fade is the default underline, so it shows as a bar.
    QCOMPARE(m_field->Overlay() != nullptr, focusFade);
    // Equal in both rows: the mouse fade's colour has been taken back, and an underline leaves the
    // field's own colour alone.
    QCOMPARE(m_field->Color(), TColor(clEntryField));

    // While focused, the mouse starts and stops nothing, over the field or away from it.
    pointerAt(inside() + QPoint(5, 0));
    pointerAt(QPoint(-20, -20));
    pointerAt(inside());
    QVERIFY(!m_field->HoverFading());
    QCOMPARE(m_field->FocusFading(), focusFade);
    QCOMPARE(QWidget::mouseGrabber(), nullptr);

    focusOther();
    QVERIFY(!m_field->Fading());
}

void TstFadeEdit::plainField_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("designing");

    QTest::newRow("FdFadeEnabled False") << false << false;
    QTest::newRow("design mode") << true << true;
}

void TstFadeEdit::plainField()
{
    QFETCH(bool, enabled);
    QFETCH(bool, designing);

    m_field->setFdFadeEnabled(enabled);
    m_field->setDesigning(designing);
    m_field->setFdWhenFade(wfBoth);
    m_field->setFdFocusFadeType(ftCurtain);
    m_field->setText(QStringLiteral("E:"));
    // OnEnter must still fire in a field that does not fade.
    int enters = 0;
    connect(m_field, &TEdit::OnEnter, this, [&] { ++enters; });

    // Run after each change of pointer and focus. The curtain type set above would show in the
    // text if a fade had started.
    auto plain = [&] {
        QVERIFY(!m_field->Fading());
        QVERIFY(!m_field->FocusFading());
        QVERIFY(!m_field->HoverFading());
        QVERIFY(m_field->findChildren<TPaintBox *>().isEmpty());
        QCOMPARE(QWidget::mouseGrabber(), nullptr);
        QCOMPARE(m_field->text(), QStringLiteral("E:"));
    };
    pointerAt(inside());
    plain();
    // A failed QVERIFY inside the lambda leaves only the lambda, so the test itself has to ask
    // whether to go on.
    if (QTest::currentTestFailed())
        return;
    focusField();
    QCOMPARE(enters, 1);
    plain();
    if (QTest::currentTestFailed())
        return;
    pointerAt(inside() + QPoint(4, 0));
    plain();
    if (QTest::currentTestFailed())
        return;
    focusOther();
    pointerAt(inside() + QPoint(8, 0));
    plain();
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(20);
    QCOMPARE(m_log->count(), 0L);
}

void TstFadeEdit::mouseMoveDuringStop()
{
    // Stopping the focus fade waits up to one pause, dispatching events. The pointer moving
    // over the field, now unfocused, must not start a mouse fade in the middle of that stop.
    m_field->setFdWhenFade(wfBoth);
    m_field->setFdPause(100);
    focusField();
    QTRY_VERIFY(m_log->size() >= 1);

    // Queues the moves when it sees the focus loss, before the field handles it. They then run
    // from the event loop inside the stop, which is the moment under test.
    struct FocusOutHook : QObject
    {
        TFadeEdit *field;
        int moves = 0;
        explicit FocusOutHook(TFadeEdit *f) : field(f) { }
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::FocusOut) {
                QTimer::singleShot(0, field, [this] {
                    for (QPoint p : {QPoint(10, 10), QPoint(-5, 10), QPoint(12, 8)}) {
                        QMouseEvent move(QEvent::MouseMove, p, field->mapToGlobal(p), Qt::NoButton,
                                         Qt::NoButton, Qt::NoModifier);
                        // Sent straight to the field, so that the moves arrive wherever the real
                        // pointer is. The middle one lies outside, at x = -5, so both entering and
                        // leaving are tried.
                        QCoreApplication::sendEvent(field, &move);
                        ++moves;
                    }
                });
            }
            return false;
        }
    } hook(m_field);
    m_field->installEventFilter(&hook);

    focusOther();
    m_field->removeEventFilter(&hook);
    QCOMPARE(hook.moves, 3); // they did arrive during the stop
    QVERIFY(!m_field->Fading());
    QVERIFY(!m_field->HoverFading());
    QVERIFY(!m_field->Overlay());
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
    const long steps = m_log->count();
    // Two and a half pauses, long enough for a thread that was still running to log another step.
    QTest::qWait(250);
    QCOMPARE(m_log->count(), steps);
    QCOMPARE(m_log->threads(), 1);

    // Afterwards the pointer starts a mouse fade as usual.
    pointerAt(inside());
    QVERIFY(m_field->HoverFading());
}

void TstFadeEdit::focusLeavesDuringStop()
{
    m_field->setFdWhenFade(wfBoth);
    m_field->setFdPause(100);
    pointerAt(inside());
    QVERIFY(m_field->HoverFading());

    // Queues the move of the focus to the other edit when the field gains it. The gain makes the
    // field stop its mouse fade, and the queued call runs during that wait.
    struct FocusInHook : QObject
    {
        QWidget *other;
        explicit FocusInHook(QWidget *o) : other(o) { }
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::FocusIn)
                QTimer::singleShot(0, other, [o = other] { o->setFocus(Qt::OtherFocusReason); });
            // Returning false lets the field handle the event itself; the filter only watches.
            return false;
        }
    } hook(m_other);
    m_field->installEventFilter(&hook);

    m_field->setFocus(Qt::MouseFocusReason);
    // The hook is removed before the checks so that no later focus change sets it off again.
    m_field->removeEventFilter(&hook);
    // The focus moved on while the mouse fade was being stopped: nothing runs now.
    QVERIFY(!m_field->hasFocus());
    QVERIFY(!m_field->HoverFading());
    QVERIFY(!m_field->FocusFading());
    QVERIFY(!m_field->Fading());
    QVERIFY(!m_field->Overlay());
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
}

void TstFadeEdit::focusReturnsDuringStop()
{
    // The focus leaves the pulsing field and comes back while the stop waits for the fade
    // thread (here a queued call; on a desktop, the window losing and regaining activation).
    m_field->setFdPause(100);
    QStringList reactions;
    QObject listening; // the connections end with the test, before the list goes
    connect(m_field, &TEdit::OnEnter, &listening, [&] { reactions << QStringLiteral("enter"); });
    connect(m_field, &TEdit::OnExit, &listening, [&] { reactions << QStringLiteral("exit"); });
    focusField();
    QTRY_VERIFY(m_log->size() >= 1);

    // Gives the focus back once, from inside the stop that its loss began.
    struct FocusOutHook : QObject
    {
        TFadeEdit *field;
        bool queued = false;
        explicit FocusOutHook(TFadeEdit *f) : field(f) { }
        bool eventFilter(QObject *, QEvent *e) override
        {
            // The flag limits this to one return of the focus, and it also tells the test that the
            // loss was seen at all.
            if (e->type() == QEvent::FocusOut && !queued) {
                queued = true;
                QTimer::singleShot(0, field, [f = field] { f->setFocus(Qt::OtherFocusReason); });
            }
            return false;
        }
    } hook(m_field);
    m_field->installEventFilter(&hook);
    m_other->setFocus(Qt::OtherFocusReason);
    m_field->removeEventFilter(&hook);

    QVERIFY(hook.queued);
    QVERIFY(m_field->hasFocus());
    // The loss's reaction comes first, then the gain's, and the field pulses again.
    QCOMPARE(reactions,
             QStringList(
                     {QStringLiteral("enter"), QStringLiteral("exit"), QStringLiteral("enter")}));
    QVERIFY(m_field->FocusFading());
    QVERIFY(m_field->Overlay());
    // The first fade's thread has ended with its stop: the steps come from a new one.
    const long steps = m_log->count();
    // Steps beyond those logged so far prove that the second gain started a working fade, not just
    // that its flag and its bar are there.
    QTRY_VERIFY(m_log->count() > steps);

    // The next loss stops it as usual.
    focusOther();
    QVERIFY(!m_field->Fading());
    QVERIFY(!m_field->Overlay());
    // One exit more than the three above: the gain during the stop left no reaction pending that
    // would now be reported twice.
    QCOMPARE(reactions.size(), 4);
    QCOMPARE(reactions.last(), QStringLiteral("exit"));
}

void TstFadeEdit::secondFocusGainStartsNothing()
{
    m_field->setFdPause(5);
    focusField();
    QTRY_VERIFY(m_log->size() >= 1);
    TPaintBox *bar = m_field->Overlay();
    // Sent without a focus loss before it, so the field gets a second gain while its first fade is
    // running. A second thread started here would be missed by the stop and go on stepping.
    QFocusEvent again(QEvent::FocusIn, Qt::OtherFocusReason);
    QCoreApplication::sendEvent(m_field, &again);
    // The same pointer means that the bar was neither replaced nor doubled.
    QCOMPARE(m_field->Overlay(), bar);
    QTRY_VERIFY(m_log->size() >= 4);

    focusOther();
    QVERIFY(!m_field->Fading());
    const long steps = m_log->count();
    QTest::qWait(30);
    QCOMPARE(m_log->count(), steps);
    QCOMPARE(m_log->threads(), 1);
}

void TstFadeEdit::destroyWhileFading_data()
{
    QTest::addColumn<int>("when");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("withWindow");

    QTest::newRow("focus underline") << int(wfFocus) << int(ftUnderline) << false;
    QTest::newRow("focus curtain, with its window") << int(wfFocus) << int(ftCurtain) << true;
    QTest::newRow("mouse colour") << int(wfMouseMove) << int(ftColor) << false;
    QTest::newRow("mouse underline, with its window")
            << int(wfMouseMove) << int(ftUnderline) << true;
}

void TstFadeEdit::destroyWhileFading()
{
    QFETCH(int, when);
    QFETCH(int, kind);
    QFETCH(bool, withWindow);

    m_field->setFdWhenFade(when);
    m_field->setFdFocusFadeType(kind);
    // Both types get the same kind, so each row's kind applies whether focus or pointer starts the
    // fade.
    m_field->setFdMMoveFadeType(kind);
    m_field->setFdPause(20);
    if (when == wfFocus)
        focusField();
    else
        pointerAt(inside());
    QVERIFY(m_field->Fading());
    // Makes sure the thread has begun stepping before the field goes. A curtain fade is let
    // through without a logged step.
    QTRY_VERIFY(m_log->size() >= 1 || kind == ftCurtain);

    if (withWindow) {
        delete m_window;
        m_window = nullptr;
    } else {
        delete m_field;
    }
    m_field = nullptr;
    QCOMPARE(QWidget::mouseGrabber(), nullptr);
    // The log outlives the field here, because only cleanup deletes it. Three pauses of 20 ms
    // without a new step show that the destruction ended the thread.
    const long steps = m_log->count();
    QTest::qWait(60);
    QCOMPARE(m_log->count(), steps);
}

// The tests need widgets, focus and a pointer, so this main function sets up a full QApplication.
QTEST_MAIN(TstFadeEdit)
#include "tst_fadeedit.moc"

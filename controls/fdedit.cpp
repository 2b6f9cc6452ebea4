#include "controls/fdedit.h"

#include "controls/modules.h"
#include "platform/classlib/tpaintbox.h"
#include "platform/classlib/tregistry.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>

#include <algorithm>
#include <functional>

namespace {

QEvent::Type fadeEventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

// The event that carries a fade's changes to the GUI thread. A fade posts one nearly every
// step; they come from a small fixed pool, so that a step allocates nothing. At most two are
// on their way per field (one being delivered, one posted since); the heap takes over beyond.
class TFadeEvent : public QEvent
{
public:
    TFadeEvent() : QEvent(fadeEventType()) { }
    static void *operator new(std::size_t size);
    // Unsized, so that every compiler takes it without sized deallocation switched on.
    static void operator delete(void *p) noexcept;
};

struct TFadeEventSlot
{
    alignas(TFadeEvent) unsigned char bytes[sizeof(TFadeEvent)];
};
constexpr int FadeEventSlots = 16;
TFadeEventSlot fadeEventPool[FadeEventSlots];
std::atomic<bool> fadeEventUsed[FadeEventSlots];

void *TFadeEvent::operator new(std::size_t size)
{
    if (size == sizeof(TFadeEvent)) {
        for (int i = 0; i < FadeEventSlots; ++i) {
            if (!fadeEventUsed[i].load(std::memory_order_relaxed)
                && !fadeEventUsed[i].exchange(true, std::memory_order_acquire))
                return fadeEventPool[i].bytes;
        }
    }
    return ::operator new(size);
}

void TFadeEvent::operator delete(void *p) noexcept
{
    const std::less<const void *> before;
    if (!before(p, fadeEventPool) && before(p, fadeEventPool + FadeEventSlots)) {
        const auto slot = static_cast<TFadeEventSlot *>(p) - fadeEventPool;
        fadeEventUsed[slot].store(false, std::memory_order_release);
        return;
    }
    ::operator delete(p);
}

void sleepMs(int64_t ms)
{
    DosSleep(ULONG(std::clamp<int64_t>(ms, 0, UINT32_MAX)));
}

// The colour that the channel selection gives for a level; false when it selects nothing.
// The components are added without masking: one out of 0..255 spills into its neighbours.
bool composeColor(int32_t decr, int32_t l, int32_t r, int32_t g, int32_t b, TColor &out)
{
    uint32_t red = uint32_t(r), green = uint32_t(g), blue = uint32_t(b);
    switch (decr) {
    case fcRed:
        red = uint32_t(l);
        break;
    case fcGreen:
        green = uint32_t(l);
        break;
    case fcBlue:
        blue = uint32_t(l);
        break;
    case fcAll:
        red = green = blue = uint32_t(l);
        break;
    case fcRedGreen:
        red = green = uint32_t(l);
        break;
    case fcGreenBlue:
        green = blue = uint32_t(l);
        break;
    case fcRedBlue:
        red = blue = uint32_t(l);
        break;
    default:
        return false;
    }
    out = TColor(red * 65536u + green * 256u + blue);
    return true;
}

} // namespace

const char *const TFadeEdit::CurtainText = "Curtain Method does not work !";

void FDEditInitialize()
{
    RegisterClass<TFadeEdit>(QStringLiteral("TFadeEdit"));
}

void TFadeThread::Execute()
{
    (FFadeProc.Self->*FFadeProc.Code)(*this);
    std::lock_guard lock(FDoneMutex);
    FDone = true;
    FDoneCond.notify_all();
    // Wakes the dispatching wait without posting anything: no event is made on this thread.
    if (FWaker)
        FWaker->wakeUp();
}

void TFadeThread::WaitForProc(bool dispatch)
{
    if (Suspended())
        Resume();
    std::unique_lock lock(FDoneMutex);
    if (!dispatch) {
        FDoneCond.wait(lock, [this] { return FDone; });
        return;
    }
    FWaker = QAbstractEventDispatcher::instance();
    while (!FDone) {
        lock.unlock();
        // Posted events (the fade's last change among them) and window system events, but no
        // user input: the stop runs inside the reaction to an input (the press that moved the
        // focus), and an input handled in here would overtake it. Qt keeps the input back and
        // delivers it afterwards, in order.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents
                                        | QEventLoop::WaitForMoreEvents);
        lock.lock();
    }
    // The event loop looks at the input it kept back only when it is woken: wake it, or that
    // input would wait for the next event to come.
    if (FWaker)
        FWaker->wakeUp();
    FWaker = nullptr;
}

TFadeEdit::TFadeEdit(QWidget *parent) : TEdit(parent)
{
    setObjectName(QStringLiteral("FadeEdit"));
}

TFadeEdit::~TFadeEdit()
{
    if (!FThread)
        return;
    // No nested event loop here: the parent may be half destroyed. The fade never waits for
    // this thread, so a plain wait ends within one pause.
    if (FHoverFading)
        releaseMouse();
    FThread->SetFreeOnTerminate(false);
    FThread->Terminate();
    FThread->WaitForProc(false);
    delete FThread;
    FThread = nullptr;
    freeBar();
}

void TFadeEdit::FadeColor(TFadeThread &thread)
{
    fadeLevels(thread, pbField);
}

void TFadeEdit::FadeUnderline(TFadeThread &thread)
{
    fadeLevels(thread, pbBar);
}

void TFadeEdit::fadeLevels(TFadeThread &thread, TPendingBit target)
{
    FLevel.store(255);
    // Color() is an atomic read; the bar lives until this procedure has returned.
    const TColor saved = target == pbBar ? FOverlay.load()->Color() : Color();
    FSavedColor.store(saved);
    bool painted = false;
    TColor last = 0;
    while (!thread.Terminated()) {
        sleepMs(FFdPause.load());
        const int32_t step = FFdStep.load();
        int32_t level = FLevel.load();
        bool paint = false;
        if (FDescending.load() == 0) {
            level += step;
            if (level >= 245) {
                level = 255;
                FDescending.store(1);
            } else {
                paint = true;
            }
        } else {
            level -= step;
            if (level <= 10) {
                level = 0;
                FDescending.store(0);
            } else {
                paint = true;
            }
        }
        FLevel.store(level);
        TColor c = 0;
        if (paint)
            paint = composeColor(FFdDecr.load(), level, FFdClrFadeR.load(), FFdClrFadeG.load(),
                                 FFdClrFadeB.load(), c);
        // Setting the colour it already has changes nothing on screen: post only changes.
        if (paint && (!painted || c != last)) {
            postColor(target, c);
            painted = true;
            last = c;
        }
        if (FStepHook)
            FStepHook(TFadeStep {level, paint, c});
    }
    postColor(pbField, FSavedColor.load());
}

void TFadeEdit::FadeCurtain(TFadeThread &thread)
{
    postText(ptCurtain);
    while (!thread.Terminated())
        sleepMs(2 * int64_t(FFdPause.load()));
    postText(ptSaved);
}

void TFadeEdit::postColor(TPendingBit target, TColor c)
{
    (target == pbBar ? FPendingBar : FPendingField).store(c);
    post(target);
}

void TFadeEdit::postText(TPendingText which)
{
    FPendingText.store(which);
    post(pbText);
}

void TFadeEdit::post(TPendingBit bit)
{
    // One event carries every change made until the GUI thread takes them, so a slow GUI
    // thread never piles up events and always ends with the latest values.
    if (FPending.fetch_or(bit) == 0) {
        auto *e = new TFadeEvent;
        // Qt's queue lock orders the event's making before its delivery, but race detectors
        // cannot see that lock; event() acquires this instead.
        FPosted.fetch_add(1, std::memory_order_release);
        QCoreApplication::postEvent(this, e);
    }
}

void TFadeEdit::applyPending()
{
    const unsigned bits = FPending.exchange(0);
    if (bits & pbBar) {
        if (TPaintBox *bar = FOverlay.load())
            bar->setColor(FPendingBar.load());
    }
    if (bits & pbField)
        setColor(FPendingField.load());
    if (bits & pbText)
        setText(FPendingText.load() == ptCurtain ? QString::fromLatin1(CurtainText) : FSavedText);
}

bool TFadeEdit::event(QEvent *e)
{
    // Any event may be one the fade thread made; see post().
    FPosted.load(std::memory_order_acquire);
    if (e->type() == fadeEventType()) {
        applyPending();
        return true;
    }
    return TEdit::event(e);
}

void TFadeEdit::createBar(int left, int bottom, int width)
{
    auto *bar = new TPaintBox(nullptr);
    bar->setParent(this);
    bar->setHeight(2);
    bar->setWidth(width);
    bar->setLeft(left);
    bar->setBottom(bottom);
    bar->setColor(Color());
    // Clicks and moves over the bar belong to the field.
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    bar->show();
    FOverlay.store(bar);
}

void TFadeEdit::freeBar()
{
    delete FOverlay.exchange(nullptr);
}

void TFadeEdit::startFade(bool hover, int kind)
{
    TFadeProc proc {this, nullptr};
    switch (kind) {
    case ftColor:
        proc.Code = &TFadeEdit::FadeColor;
        break;
    case ftUnderline:
        proc.Code = &TFadeEdit::FadeUnderline;
        break;
    case ftCurtain:
        proc.Code = &TFadeEdit::FadeCurtain;
        break;
    default:
        // An unknown kind starts nothing: a fade without a procedure would end by itself.
        return;
    }
    if (hover) {
        grabMouse();
        FHoverFading = true;
    } else {
        FFocusFading = true;
    }
    FRunningKind = kind;
    FThread = new TFadeThread;
    FThread->SetFreeOnTerminate(true);
    if (kind == ftUnderline) {
        createBar(4, 1, width() - 8);
    } else if (kind == ftCurtain) {
        createBar(2, 2, width() - 4);
        FSavedText = cutText(text());
    }
    FThread->FFadeProc = proc;
    FThread->Resume();
}

void TFadeEdit::stopFade()
{
    if (!FThread)
        return;
    if (FHoverFading)
        releaseMouse();
    FStopping = true;
    // The stop frees the thread object itself, so the thread must not free itself first.
    FThread->SetFreeOnTerminate(false);
    FThread->Terminate();
    // Keeps dispatching events, the fade's last change among them. The thread is past its
    // procedure then, so deleting it joins at once.
    FThread->WaitForProc(true);
    delete FThread;
    FThread = nullptr;
    // The wait may end before the last change's event is dispatched: carry it out now, so
    // that it comes before the bar goes and before the platform's reaction.
    applyPending();
    FFocusFading = false;
    FHoverFading = false;
    FRunningKind = -1;
    freeBar();
    FStopping = false;
}

void TFadeEdit::FocusGained()
{
    // Inside a stop's wait the focus may come and go; where it ends up is taken up after the
    // stop, so that the reactions keep the order of the changes.
    if (FStopping) {
        FNotedReason = FocusEventReason();
        return;
    }
    // One fade at a time: a mouse fade always gives way to the focus.
    if (FHoverFading)
        stopFade();
    // A focus that moved on during that stop no longer asks for a fade.
    if (FFdFadeEnabled && !Designing() && (FFdWhenFade == wfFocus || FFdWhenFade == wfBoth)
        && !FThread && hasFocus())
        startFade(false, FFdFocusFadeType);
    FEntered = true;
    TEdit::FocusGained();
    followFocus();
}

void TFadeEdit::FocusLost()
{
    if (FStopping) {
        FNotedReason = FocusEventReason();
        return;
    }
    // A running focus fade always stops here, whatever the settings say by now, so that no
    // thread is left without a way to end.
    if (FFocusFading)
        stopFade();
    FEntered = false;
    TEdit::FocusLost();
    followFocus();
}

void TFadeEdit::followFocus()
{
    if (FStopping || FFollowing)
        return;
    // The focus changed while a stop waited: run the reaction that brings the field to where
    // the focus is now. A focus that came back pulses again, after the loss's OnExit.
    FFollowing = true;
    while (FEntered != hasFocus()) {
        QFocusEvent change(FEntered ? QEvent::FocusOut : QEvent::FocusIn, FNotedReason);
        if (FEntered)
            focusOutEvent(&change);
        else
            focusInEvent(&change);
    }
    FFollowing = false;
}

void TFadeEdit::MouseMove(Qt::KeyboardModifiers shift, int x, int y)
{
    if (!FStopping) {
        if (FHoverFading) {
            if (x < 0 || y < 0 || x > Width() || y > Height() || hasFocus())
                stopFade();
        } else if (FFdFadeEnabled && !Designing()
                   && (FFdWhenFade == wfMouseMove || FFdWhenFade == wfBoth) && !FThread
                   && !hasFocus()) {
            startFade(true, FFdMMoveFadeType);
        }
    }
    TEdit::MouseMove(shift, x, y);
    followFocus();
}

void TFadeEdit::Resized()
{
    if (TPaintBox *bar = FOverlay.load()) {
        if (FRunningKind == ftUnderline)
            bar->setWidth(Width() - 8);
        // Keep the bar's distance from the bottom edge when the height changes.
        bar->setBottom(FRunningKind == ftUnderline ? 1 : 2);
    }
    TEdit::Resized();
}

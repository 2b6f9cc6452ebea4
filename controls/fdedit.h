// The fade entry field: an entry field that pulses a colour while it holds the focus, while the
// mouse rests on it, or both. Each running pulse has a thread of its own, which never touches a
// widget: its colour and text changes travel to the GUI thread through the event queue.
#pragma once

#include "platform/classlib/tedit.h"
#include "platform/classlib/tthread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class QAbstractEventDispatcher;
class TPaintBox;
class TFadeEdit;
class TFadeThread;

// Layouts store these by number.
enum TWhenFade : int32_t { wfFocus = 0, wfMouseMove = 1, wfBoth = 2 };
enum TFadeType : int32_t { ftColor = 0, ftUnderline = 1, ftCurtain = 2 };
enum TFadeChannels : int32_t {
    fcRed = 0,
    fcGreen = 1,
    fcBlue = 2,
    fcAll = 3,
    fcRedGreen = 4,
    fcGreenBlue = 5,
    fcRedBlue = 6,
};

// One fade procedure together with the field it works on.
struct TFadeProc
{
    TFadeEdit *Self = nullptr;
    void (TFadeEdit::*Code)(TFadeThread &) = nullptr;
};

class TFadeThread : public TThread
{
public:
    TFadeThread() : TThread(true) { }

    // Bound before Resume.
    TFadeProc FFadeProc;

    // Blocks until the fade procedure has returned. With dispatch, the calling thread keeps
    // dispatching its events meanwhile (the fade's last change arrives through them), woken
    // by the procedure's end; user input is kept back until the wait is over. Without, it
    // only waits: the procedure never waits for another thread, so this ends within one
    // pause; for where re-entering the event loop is unsafe.
    // Unlike WaitFor, the end wakes the waiter without making an event on the fade thread.
    void WaitForProc(bool dispatch);

protected:
    void Execute() override;

private:
    std::mutex FDoneMutex;
    std::condition_variable FDoneCond;
    bool FDone = false;
    // The waiting thread's event dispatcher, woken when the procedure is done.
    QAbstractEventDispatcher *FWaker = nullptr;
};

// What one step of a colour fade did; reported to the step hook on the fade thread.
struct TFadeStep
{
    int Level;
    bool Painted;
    TColor Color;
};

class TFadeEdit : public TEdit
{
    Q_OBJECT
    Q_PROPERTY(bool FdFadeEnabled READ FdFadeEnabled WRITE setFdFadeEnabled)
    Q_PROPERTY(int FdStep READ FdStep WRITE setFdStep)
    Q_PROPERTY(int FdPause READ FdPause WRITE setFdPause)
    Q_PROPERTY(int FdClrFadeR READ FdClrFadeR WRITE setFdClrFadeR)
    Q_PROPERTY(int FdClrFadeG READ FdClrFadeG WRITE setFdClrFadeG)
    Q_PROPERTY(int FdClrFadeB READ FdClrFadeB WRITE setFdClrFadeB)
    Q_PROPERTY(int FdDecr READ FdDecr WRITE setFdDecr)
    Q_PROPERTY(int FdFocusFadeType READ FdFocusFadeType WRITE setFdFocusFadeType)
    Q_PROPERTY(int FdMMoveFadeType READ FdMMoveFadeType WRITE setFdMMoveFadeType)
    Q_PROPERTY(int FdWhenFade READ FdWhenFade WRITE setFdWhenFade)
public:
    explicit TFadeEdit(QWidget *parent = nullptr);
    ~TFadeEdit() override;

    static const char *const CurtainText;

    // The trigger and kind settings are read when a fade starts and stops; change them while
    // no fade runs. Step, pause, channels and colour components take effect at the next step.
    bool FdFadeEnabled() const { return FFdFadeEnabled; }
    void setFdFadeEnabled(bool on) { FFdFadeEnabled = on; }
    int FdStep() const { return FFdStep.load(); }
    // 0 to 255; a value outside is taken as the nearest end.
    void setFdStep(int v) { FFdStep.store(uint8_t(qBound(0, v, 255))); }
    int FdPause() const { return FFdPause.load(); }
    // Milliseconds; a negative pause sleeps 0.
    void setFdPause(int v) { FFdPause.store(v); }
    int FdClrFadeR() const { return FFdClrFadeR.load(); }
    void setFdClrFadeR(int v) { FFdClrFadeR.store(v); }
    int FdClrFadeG() const { return FFdClrFadeG.load(); }
    void setFdClrFadeG(int v) { FFdClrFadeG.store(v); }
    int FdClrFadeB() const { return FFdClrFadeB.load(); }
    void setFdClrFadeB(int v) { FFdClrFadeB.store(v); }
    int FdDecr() const { return FFdDecr.load(); }
    void setFdDecr(int v) { FFdDecr.store(v); }
    int FdFocusFadeType() const { return FFdFocusFadeType; }
    void setFdFocusFadeType(int v) { FFdFocusFadeType = v; }
    int FdMMoveFadeType() const { return FFdMMoveFadeType; }
    void setFdMMoveFadeType(int v) { FFdMMoveFadeType = v; }
    int FdWhenFade() const { return FFdWhenFade; }
    void setFdWhenFade(int v) { FFdWhenFade = v; }

    // The running state, for hosts and tests (GUI thread).
    bool FocusFading() const { return FFocusFading; }
    bool HoverFading() const { return FHoverFading; }
    bool Fading() const { return FThread != nullptr; }
    TPaintBox *Overlay() const { return FOverlay.load(); }
    int Level() const { return FLevel.load(); }
    int Descending() const { return FDescending.load(); }
    TColor SavedColor() const { return FSavedColor.load(); }

    // Called on the fade thread after every step of a colour fade. Set it only while no fade
    // runs; it must not touch widgets.
    using TStepHook = std::function<void(const TFadeStep &)>;
    void setStepHook(TStepHook hook) { FStepHook = std::move(hook); }

protected:
    void MouseMove(Qt::KeyboardModifiers shift, int x, int y) override;
    void Resized() override;
    void FocusGained() override;
    void FocusLost() override;
    bool event(QEvent *e) override;

private:
    enum TPendingBit : unsigned { pbField = 1, pbBar = 2, pbText = 4 };
    enum TPendingText : int { ptCurtain = 0, ptSaved = 1 };

    void FadeColor(TFadeThread &thread);
    void FadeUnderline(TFadeThread &thread);
    void FadeCurtain(TFadeThread &thread);
    void fadeLevels(TFadeThread &thread, TPendingBit target);

    void startFade(bool hover, int kind);
    void stopFade();
    // Catches up with focus changes that a stop's wait only noted.
    void followFocus();
    void createBar(int left, int bottom, int width);
    void freeBar();

    // Fade thread: hands a change to the GUI thread, posting at most one event at a time.
    void postColor(TPendingBit target, TColor c);
    void postText(TPendingText which);
    void post(TPendingBit bit);
    // GUI thread: carries out the changes handed over since the last call.
    void applyPending();

    std::atomic<TPaintBox *> FOverlay {nullptr};
    std::atomic<TColor> FSavedColor {0};
    std::atomic<int32_t> FLevel {0};
    bool FFdFadeEnabled = true;
    bool FFocusFading = false;
    bool FHoverFading = false;
    int32_t FFdWhenFade = wfFocus;
    std::atomic<uint8_t> FFdStep {20};
    std::atomic<int32_t> FFdPause {50};
    std::atomic<int32_t> FFdClrFadeR {255};
    std::atomic<int32_t> FFdClrFadeG {255};
    std::atomic<int32_t> FFdClrFadeB {255};
    std::atomic<int32_t> FFdDecr {fcGreenBlue};
    int32_t FFdFocusFadeType = ftUnderline;
    int32_t FFdMMoveFadeType = ftColor;
    std::atomic<int32_t> FDescending {0};
    TFadeThread *FThread = nullptr;

    // The kind of the running fade, and whether a fade is being stopped (a nested wait runs,
    // and the reactions it dispatches must not start or stop another fade).
    int FRunningKind = -1;
    bool FStopping = false;
    // Whether the platform's reaction last reported a focus gain; the reason of the last focus
    // change that a stop's wait noted.
    bool FEntered = false;
    bool FFollowing = false;
    Qt::FocusReason FNotedReason = Qt::OtherFocusReason;
    // Recorded on the GUI thread before a curtain fade resumes its thread; the fade thread
    // never reads the field's text itself.
    QString FSavedText;
    // Changes on their way from the fade thread.
    std::atomic<unsigned> FPending {0};
    std::atomic<unsigned> FPosted {0};
    std::atomic<TColor> FPendingField {0};
    std::atomic<TColor> FPendingBar {0};
    std::atomic<int> FPendingText {ptCurtain};
    TStepHook FStepHook;
};

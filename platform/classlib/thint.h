// The hint display. A control's hint shows once the pointer has rested on it for HintPause ms,
// when hints are on for the application and the control's effective hint switch is on. A
// window that holds a TBalloonHint shows its hints as balloons; otherwise they are plain boxes.
#pragma once

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QApplication;
class TBalloonHint;

constexpr int HintPause = 1000;
// A hint left alone goes away after this long.
constexpr int HintHidePause = 10000;

class THintWindow : public QWidget
{
    Q_OBJECT
public:
    explicit THintWindow(QWidget *parent);

    // Shows `text` for `control`, pointing at `pointer` (global coordinates); `balloon` null
    // gives a plain box.
    void showHint(QWidget *control, const QString &text, const QPoint &pointer,
                  const TBalloonHint *balloon);
    void hideHint();

    QString text() const { return m_text; }
    QWidget *control() const { return m_control; }
    bool isBalloon() const { return m_balloon; }
    // The box with its outline, in the window's own coordinates; the pointer and the shadow
    // lie outside it.
    QRect bodyRect() const { return m_body; }
    int shadowSize() const { return m_shadowSize; }
    // True when the pointer sits on the box's top edge (the hint lies below the mouse pointer).
    bool pointsUp() const { return m_pointsUp; }
    // The hint as drawn.
    const QImage &image() const { return m_image; }

    static constexpr int MaxWidth = 200;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void render(const QString &text, const QPoint &pointer, const TBalloonHint *balloon);

    QString m_text;
    QPointer<QWidget> m_control;
    bool m_balloon = false;
    bool m_pointsUp = true;
    QRect m_body;
    int m_shadowSize = 0;
    QImage m_image;
    QTimer m_hideTimer;
};

// Installs the hint display for the whole application, once. It also re-applies every control's
// colour when the application palette changes, so system colours follow the colour scheme.
void installHintManager(QApplication *app);

// The hint shown now, or nullptr.
THintWindow *currentHintWindow();

// A round indicator lamp, lit or unlit.
#pragma once

#include "platform/classlib/tcontrol.h"

enum TLedColor { lcGreen = 0, lcRed = 1, lcYellow = 2, lcBlue = 3 };

class TLed : public QWidget, public TControl
{
    Q_OBJECT
    PM_CONTROL_PROPERTIES
    Q_PROPERTY(int LedColor READ LedColor WRITE setLedColor)
    Q_PROPERTY(bool LedCondition READ LedCondition WRITE setLedCondition)
public:
    explicit TLed(QWidget *parent = nullptr);

    int LedColor() const { return m_ledColor; }
    void setLedColor(int color);
    // True: the lamp is lit.
    bool LedCondition() const { return m_lit; }
    void setLedCondition(bool lit);

    // The lamp's colour when lit and when unlit.
    static QColor litColor(int ledColor);
    static QColor unlitColor(int ledColor);

    QSize sizeHint() const override { return QSize(15, 15); }

protected:
    void paintEvent(QPaintEvent *event) override;
    QPalette::ColorRole colorRole() const override { return QPalette::NoRole; }

private:
    int m_ledColor = lcGreen;
    bool m_lit = false;
};

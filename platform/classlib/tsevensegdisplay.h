// A row of seven-segment figures showing a short text, on a black ground.
#pragma once

#include "platform/classlib/tcontrol.h"

class TSevenSegDisplay : public QWidget, public TControl
{
    Q_OBJECT
    PM_CONTROL_PROPERTIES
    Q_PROPERTY(QString Digits READ Digits WRITE setDigits)
public:
    explicit TSevenSegDisplay(QWidget *parent = nullptr);

    // One figure per character; the figures share the width inside the margin, however many.
    QString Digits() const { return m_digits; }
    void setDigits(const QString &digits);

    static constexpr int Margin = 5;
    static QColor segmentColor() { return QColor(255, 0, 0); }
    // The segments (bit 0 = top, then clockwise, bit 6 = middle) that show a character;
    // characters without a figure show none.
    static int segmentsOf(QChar c);

protected:
    void paintEvent(QPaintEvent *event) override;
    QPalette::ColorRole colorRole() const override { return QPalette::NoRole; }

private:
    QString m_digits;
};

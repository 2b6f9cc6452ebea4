// A panel: a background with up to two bevels and a caption.
#pragma once

#include "platform/classlib/tcontrol.h"

#include <QFrame>

// The setters for both bevels turn a value outside this list into bvNone.
enum TBevelCut { bvNone = 0, bvLowered = 1, bvRaised = 2 };
// Any value other than left or right is stored as taCenter.
enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

class TPanel : public QFrame, public TControl
{
    Q_OBJECT
    PM_CONTROL_PROPERTIES
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int Alignment READ Alignment WRITE setAlignment)
    Q_PROPERTY(int BevelOuter READ BevelOuter WRITE setBevelOuter)
    Q_PROPERTY(int BevelInner READ BevelInner WRITE setBevelInner)
    Q_PROPERTY(int BevelWidth READ BevelWidth WRITE setBevelWidth)
    Q_PROPERTY(int PenColor READ PenColor WRITE setPenColor)
public:
    explicit TPanel(QWidget *parent = nullptr);

    QString Caption() const { return m_caption; }
    void setCaption(const QString &caption);
    int Alignment() const { return m_alignment; }
    void setAlignment(int alignment);
    int BevelOuter() const { return m_bevelOuter; }
    void setBevelOuter(int cut);
    int BevelInner() const { return m_bevelInner; }
    void setBevelInner(int cut);
    int BevelWidth() const { return m_bevelWidth; }
    // Kept within 1 to 100, so that a bevel that is on has at least one pixel.
    void setBevelWidth(int width);
    // The caption's colour.
    TColor PenColor() const { return m_penColor; }
    void setPenColor(TColor color);

protected:
    // A caption wider than its room is condensed, but not below 75 percent: 90 pixels of room for
    // 100 give 90 percent.
    void paintEvent(QPaintEvent *event) override;

private:
    // Must follow each change of a bevel: two bevels of width 3 give margins of 6.
    void bevelsChanged();

    QString m_caption;
    int m_alignment = taCenter;
    int m_bevelOuter = bvRaised;
    int m_bevelInner = bvNone;
    int m_bevelWidth = 1;
    TColor m_penColor = clWindowText;
};

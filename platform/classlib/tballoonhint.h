// The balloon hint style: a window that holds one shows every hint as a balloon with a shadow.
// It draws nothing itself; the hint display reads its settings.
#pragma once

#include "platform/classlib/ttypes.h"

#include <QObject>

class QWidget;

enum THintShadowStyle { hsNone = 0, hsSolid = 1 };

class TBalloonHint : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int ShadowSize READ ShadowSize WRITE setShadowSize)
    Q_PROPERTY(int ShadowStyle READ ShadowStyle WRITE setShadowStyle)
    Q_PROPERTY(int ShadowColor READ ShadowColor WRITE setShadowColor)
public:
    explicit TBalloonHint(QWidget *parent = nullptr);

    // Pixels below and to the right of the balloon.
    int ShadowSize() const { return m_shadowSize; }
    void setShadowSize(int size) { m_shadowSize = qBound(0, size, 32); }
    int ShadowStyle() const { return m_shadowStyle; }
    void setShadowStyle(int style) { m_shadowStyle = style == hsNone ? hsNone : hsSolid; }
    TColor ShadowColor() const { return m_shadowColor; }
    void setShadowColor(TColor color) { m_shadowColor = color; }

    // The balloon style that applies to a control: the first one its window holds.
    static TBalloonHint *findFor(const QWidget *control);

private:
    int m_shadowSize = 3;
    int m_shadowStyle = hsSolid;
    TColor m_shadowColor = clGray;
};

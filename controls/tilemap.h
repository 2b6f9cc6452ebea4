// The module TILEMAP: a paint area covered with copies of one bitmap, laid edge to edge from its
// lower-left corner.
#pragma once

#include "platform/classlib/tbitmap.h"
#include "platform/classlib/tpaintbox.h"

#include <memory>

class TTiledBitmap : public TPaintBox
{
    Q_OBJECT
    // Lower-case names for the position and size; `top` is measured down from the parent's top.
    Q_PROPERTY(int top READ Top WRITE setTop)
    Q_PROPERTY(int left READ Left WRITE setLeft)
    Q_PROPERTY(int width READ Width WRITE setWidth)
    Q_PROPERTY(int height READ Height WRITE setHeight)
    // The tile. A layout gives it as the "rnBitmap" data block; in code, assign through this.
    Q_PROPERTY(TBitmap *BitMap READ BitMap WRITE setBitMap)
public:
    explicit TTiledBitmap(QWidget *parent = nullptr);
    ~TTiledBitmap() override;

    int Top() const { return pmgeom::top(this); }
    void setTop(int v) { pmgeom::setTop(this, v); }

    // Never nil: owned by the control from its construction to its destruction.
    TBitmap *BitMap() const { return FBitmap.get(); }
    // Copies `bitmap`'s image and repaints; the control's own bitmap changes nothing.
    void setBitMap(const TBitmap *bitmap);

    void ReadSCUResource(const QString &name, const QByteArray &data) override;
    bool WriteSCUResource(TResourceWriter &writer) override;

protected:
    void Redraw(QPainter &painter, const QRect &updateRect) override;
    void paintEvent(QPaintEvent *event) override;

private:
    std::unique_ptr<TBitmap> FBitmap;
};

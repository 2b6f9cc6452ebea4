#include "controls/tilemap.h"

#include "controls/modules.h"
#include "platform/classlib/tregistry.h"

#include <QPaintEvent>
#include <QPainter>

TTiledBitmap::TTiledBitmap(QWidget *parent) : TPaintBox(parent), FBitmap(new TBitmap)
{
    setWidth(65);
    setHeight(65);
}

TTiledBitmap::~TTiledBitmap() = default;

void TTiledBitmap::setBitMap(const TBitmap *bitmap)
{
    if (!bitmap || bitmap == FBitmap.get())
        return;
    FBitmap->Assign(*bitmap);
    update();
}

void TTiledBitmap::ReadSCUResource(const QString &name, const QByteArray &data)
{
    if (name == QLatin1String("rnBitmap")) {
        if (!data.isEmpty())
            FBitmap->ReadSCUResource(name, data);
        return;
    }
    TPaintBox::ReadSCUResource(name, data);
}

bool TTiledBitmap::WriteSCUResource(TResourceWriter &writer)
{
    if (!TPaintBox::WriteSCUResource(writer))
        return false;
    return FBitmap->WriteSCUResource(writer, QStringLiteral("rnBitmap"));
}

// Whole tiles from the lower-left corner, columns left to right and each bottom to top, one
// past the last that fits each way so the edges are always reached; the window system clips.
// The background is left alone and no paint event is raised.
void TTiledBitmap::Redraw(QPainter &painter, const QRect &)
{
    if (FBitmap->Empty())
        return;
    const QPixmap &tile = FBitmap->pixmap();
    if (tile.isNull())
        return;
    const int bw = tile.width(), bh = tile.height();
    // 16-bit counts, saturated rather than wrapped for absurd sizes; the loops stop on the
    // count itself, so even the largest one ends.
    const qint16 nx = qint16(qMin(Width() / bw, int(INT16_MAX)));
    const qint16 ny = qint16(qMin(Height() / bh, int(INT16_MAX)));
    const QPainter::CompositionMode mode = painter.compositionMode();
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (qint16 i = 0;; ++i) {
        for (qint16 j = 0;; ++j) {
            // (i·bw, j·bh) is the tile's lower-left corner, y measured upwards.
            painter.drawPixmap(i * bw, Height() - (j + 1) * bh, tile);
            if (j == ny)
                break;
        }
        if (i == nx)
            break;
    }
    painter.setCompositionMode(mode);
}

// The area to paint is what the controls on top leave free, many rectangles. Through such a clip
// each tile goes line by line, and Qt splits that work over helper threads that it first has to
// start, several milliseconds before the window's first paint. One rectangle at a time, each
// tile is a plain copy; the pixels are the same.
void TTiledBitmap::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    for (const QRect &r : event->region()) {
        painter.setClipRect(r);
        Redraw(painter, r);
    }
}

void TILEMAPInitialize()
{
    RegisterClass<TTiledBitmap>(QStringLiteral("TTiledBitmap"));
}

// A bitmap decoded from an OS/2 bitmap file (1.x or 2.x headers) or an OS/2 colour icon file
// (a bitmap array with AND/XOR masks). Empty until data has been decoded successfully.
#pragma once

#include "platform/classlib/tcontrol.h"

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QPixmap>

class EInvalidBitmap : public EPakError
{
public:
    using EPakError::EPakError;
};

class TBitmap
{
public:
    TBitmap() = default;

    bool Empty() const { return m_pixmap.isNull(); }
    int Width() const { return m_pixmap.width(); }
    int Height() const { return m_pixmap.height(); }

    // Decoded once, when the data is read; painting uses these as they are.
    const QPixmap &pixmap() const { return m_pixmap; }
    QImage image() const { return m_pixmap.toImage(); }
    // Every image of an icon file (one per size); a bitmap file gives one.
    const QIcon &icon() const { return m_icon; }
    const QByteArray &data() const { return m_data; }

    // Takes over a copy of another bitmap's image data; an empty source changes nothing.
    void Assign(const TBitmap &other);

    // Decodes a bitmap file ("rnBitmap", "rnGlyph") or an icon file ("rnIcon") and keeps a copy
    // of the data. Malformed data throws EInvalidBitmap and leaves the bitmap empty.
    void ReadSCUResource(const QString &name, const QByteArray &data);
    // Writes the data back under `name`; a bitmap that holds no data writes nothing and succeeds.
    bool WriteSCUResource(TResourceWriter &writer, const QString &name) const;

    void LoadFromBitmapFile(const QByteArray &data);
    void LoadFromIconFile(const QByteArray &data);
    void Clear();

private:
    QByteArray m_data;
    QPixmap m_pixmap;
    QIcon m_icon;
};

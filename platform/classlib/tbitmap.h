// A bitmap decoded from an OS/2 bitmap file (1.x or 2.x headers) or an OS/2 colour icon file
// (a bitmap array with AND/XOR masks). Empty until data has been decoded successfully.
#pragma once

#include "platform/classlib/tcontrol.h"

#include <QByteArray>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QPixmap>

class EInvalidBitmap : public EError
{
public:
    using EError::EError;
};

class TBitmap
{
public:
    TBitmap() = default;

    bool Empty() const { return m_image.isNull(); }
    int Width() const { return m_image.width(); }
    int Height() const { return m_image.height(); }

    // Decoded once, when the data is read; painting uses these as they are. The pixmap and the
    // icon need the GUI thread of a QGuiApplication: they are made at read time when one exists.
    const QPixmap &pixmap() const;
    // The picture itself; of an icon file, its largest image.
    const QImage &image() const { return m_image; }
    // Every image of an icon file (one per size); a bitmap file gives one.
    const QList<QImage> &images() const { return m_images; }
    const QIcon &icon() const;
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
    void take(const QByteArray &data, const QList<QImage> &images, qsizetype main);
    void makeGuiForms() const;

    QByteArray m_data;
    QImage m_image;
    QList<QImage> m_images;
    mutable QPixmap m_pixmap;
    mutable QIcon m_icon;
};

/*
 * Decodes bitmap and icon data into images and keeps them in forms ready for painting. Both
 * loaders decode before they change anything, then hand the bytes, the images and the index of the
 * main one to take(); if decoding throws, the object is cleared before the error goes on. The
 * pixmap and icon are derived from the images by makeGuiForms(), called from take() and again from
 * the getters.
 */
#include "platform/classlib/tbitmap.h"

#include "platform/classlib/os2bitmap.h"

#include <QGuiApplication>
#include <QThread>

// The class library's own pictures (the switch's) live in a static library: register them
// whenever the bitmap code is linked in.
static void initClasslibResources()
{
    // The macro declares an outside function, so it must be expanded outside a namespace.
    Q_INIT_RESOURCE(classlib);
}
Q_CONSTRUCTOR_FUNCTION(initClasslibResources)

namespace {

bool canMakePixmaps()
{
    const auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    return app && QThread::currentThread() == app->thread();
}

} // namespace

const QPixmap &TBitmap::pixmap() const
{
    makeGuiForms();
    return m_pixmap;
}

const QIcon &TBitmap::icon() const
{
    makeGuiForms();
    return m_icon;
}

// Made at read time where possible; only data read before the application existed, or on
// another thread, gets them later, on first use on the GUI thread.
void TBitmap::makeGuiForms() const
{
    // A filled pixmap marks the work as done, so code that replaces m_image must reset m_pixmap as
    // well.
    if (!m_pixmap.isNull() || m_image.isNull() || !canMakePixmaps())
        return;
    m_pixmap = QPixmap::fromImage(m_image);
    m_icon = QIcon();
    // Copies of a QImage share their cache key, which lets the main image reuse its pixmap instead
    // of being converted twice.
    for (const QImage &image : m_images)
        m_icon.addPixmap(image.cacheKey() == m_image.cacheKey() ? m_pixmap
                                                                : QPixmap::fromImage(image));
}

void TBitmap::Assign(const TBitmap &other)
{
    if (&other == this || other.Empty())
        return;
    *this = other;
}

void TBitmap::ReadSCUResource(const QString &name, const QByteArray &data)
{
    if (name == QLatin1String("rnIcon"))
        LoadFromIconFile(data);
    else
        LoadFromBitmapFile(data);
}

bool TBitmap::WriteSCUResource(TResourceWriter &writer, const QString &name) const
{
    if (m_data.isEmpty())
        return true;
    return writer.writeBlock(name, m_data);
}

void TBitmap::LoadFromBitmapFile(const QByteArray &data)
{
    QImage image;
    try {
        image = os2bmp::decodeBitmapFile(data);
    } catch (...) {
        Clear();
        throw;
    }
    take(data, {image}, 0);
}

void TBitmap::LoadFromIconFile(const QByteArray &data)
{
    QList<QImage> images;
    try {
        images = os2bmp::decodeIconFile(data);
    } catch (...) {
        Clear();
        throw;
    }
    // Areas are compared in 64 bits; on a tie the earlier image stays, so 32x32, 64x64, 64x64
    // gives index 1.
    qsizetype largest = 0;
    for (qsizetype i = 1; i < images.size(); ++i) {
        if (qint64(images[i].width()) * images[i].height()
            > qint64(images[largest].width()) * images[largest].height())
            largest = i;
    }
    take(data, images, largest);
}

void TBitmap::take(const QByteArray &data, const QList<QImage> &images, qsizetype main)
{
    m_data = data;
    m_images = images;
    m_image = images[main];
    m_pixmap = QPixmap();
    m_icon = QIcon();
    makeGuiForms();
}

void TBitmap::Clear()
{
    m_data.clear();
    m_image = QImage();
    m_images.clear();
    m_pixmap = QPixmap();
    m_icon = QIcon();
}

/*
 * Checks the control by the pixels it leaves in an image, the draw calls it issues and the paint
 * events it asks for. Tiles are made as an image, encoded to a bitmap file and handed in through
 * ReadSCUResource, so the decoder takes part; the expected pixels come from the image before
 * encoding. Draw calls are caught by giving Redraw a painter on a device that just keeps a list,
 * which also shows tiles lying outside the control.
 */
#include "controls/modules.h"
#include "controls/tilemap.h"
#include "platform/classlib/tregistry.h"
#include "tools/os2bitmapwriter/os2bitmapwriter.h"

#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

namespace {

// No tile pixel can have this colour, since tileImage gives each of them a blue of 77 and this has
// 255. A pixel that still holds it was not painted.
const QRgb Untouched = qRgb(255, 0, 255);

// Every pixel of the tile differs from every other, so a pixel of the result tells which tile
// pixel landed there.
QImage tileImage(int w, int h)
{
    // Red grows with x and green with y, in steps that stay distinct up to 256 pixels a side: at
    // width 128, x = 1 gives 255 / 127 = 2. The qMax keeps a side of one pixel from dividing by
    // zero.
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 255 / qMax(1, w - 1), y * 255 / qMax(1, h - 1), 77));
    return img;
}

QByteArray tileFile(int w, int h)
{
    return os2bmp::writeBitmapFile2(tileImage(w, h));
}

// Paints the control into an image filled beforehand, without its background.
QImage rendered(TTiledBitmap &tb)
{
    QImage target(tb.Width(), tb.Height(), QImage::Format_RGB32);
    target.fill(Untouched);
    // An empty region stands for the whole widget. The flags are given because the default ones
    // would draw the window background first and hide what was left unpainted.
    tb.render(&target, QPoint(), QRegion(), QWidget::RenderFlags());
    return target;
}

// Exposes the redraw reaction to a painter of the test's choosing.
struct Probe : TTiledBitmap
{
    using TTiledBitmap::Redraw;
};

// One recorded pixmap draw. QCOMPARE needs the equality operator to compare lists of these and
// finds toString by its argument type to describe the first entry that differs.
struct Draw
{
    QRect target;
    QRect source;
    QPainter::CompositionMode mode;
    bool operator==(const Draw &o) const
    {
        return target == o.target && source == o.source && mode == o.mode;
    }
};

char *toString(const Draw &d)
{
    return qstrdup(QStringLiteral("(%1,%2 %3x%4 from %5,%6 %7x%8 mode %9)")
                           .arg(d.target.x())
                           .arg(d.target.y())
                           .arg(d.target.width())
                           .arg(d.target.height())
                           .arg(d.source.x())
                           .arg(d.source.y())
                           .arg(d.source.width())
                           .arg(d.source.height())
                           .arg(int(d.mode))
                           .toUtf8());
}

// A paint device that records the pixmaps drawn on it, in order.
class RecordingEngine : public QPaintEngine
{
public:
    RecordingEngine() : QPaintEngine(AllFeatures) { }
    QList<Draw> draws;
    int otherDrawing = 0;

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        // The mode reaches the engine as a state change ahead of the draws it applies to. It is
        // kept here and stamped on each later draw; the starting value is QPainter's own default.
        if (state.state() & DirtyCompositionMode)
            m_mode = state.compositionMode();
    }
    void drawPixmap(const QRectF &r, const QPixmap &, const QRectF &sr) override
    {
        draws.append({r.toRect(), sr.toRect(), m_mode});
    }
    // Drawing in one of these other ways is counted, so a test can show that tiles go out as
    // pixmaps with no fill or image beside them.
    void drawRects(const QRect *, int) override { ++otherDrawing; }
    void drawRects(const QRectF *, int) override { ++otherDrawing; }
    void drawPath(const QPainterPath &) override { ++otherDrawing; }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { ++otherDrawing; }
    void drawImage(const QRectF &, const QImage &, const QRectF &,
                   Qt::ImageConversionFlags) override
    {
        ++otherDrawing;
    }
    Type type() const override { return User; }

private:
    QPainter::CompositionMode m_mode = QPainter::CompositionMode_SourceOver;
};

class RecordingDevice : public QPaintDevice
{
public:
    explicit RecordingDevice(QSize size) : m_size(size) { }
    RecordingEngine engine;
    QPaintEngine *paintEngine() const override { return const_cast<RecordingEngine *>(&engine); }

protected:
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // This metric is the ratio multiplied by a fixed scale, so returning the scale itself
            // says 1.0, in line with the plain ratio above.
            return int(devicePixelRatioFScale());
        default:
            return 0;
        }
    }

private:
    QSize m_size;
};

struct Writer : TResourceWriter
{
    QStringList names;
    QList<QByteArray> blocks;
    bool failAll = false;
    bool writeBlock(const QString &name, const QByteArray &data) override
    {
        // The name is recorded before the answer, so a refused block shows up in the list too and
        // tells where the writing stopped.
        names.append(name);
        blocks.append(data);
        return !failAll;
    }
};

QString pixelDiffers(const QImage &out, int x, int y, QRgb want)
{
    return QStringLiteral("pixel %1,%2 is %3, expected %4")
            .arg(x)
            .arg(y)
            .arg(out.pixel(x, y), 8, 16)
            .arg(want, 8, 16);
}

// Counts the control's paint events and keeps the area of the last one.
struct PaintWatch : QObject
{
    int paints = 0;
    QRect last;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            ++paints;
            last = static_cast<QPaintEvent *>(e)->rect();
        }
        return false;
    }
};

} // namespace

class TestTiledBitmap : public QObject
{
    Q_OBJECT

private slots:
    void newControl();
    void tilesFromTheLowerLeftCorner_data();
    void tilesFromTheLowerLeftCorner();
    void paintsEveryPartOfTheRegion_data();
    void paintsEveryPartOfTheRegion();
    void drawsWholeTilesInColumns_data();
    void drawsWholeTilesInColumns();
    void emptyBitmapPaintsNothing_data();
    void emptyBitmapPaintsNothing();
    void assigningBitMap_data();
    void assigningBitMap();
    void resourceBlocks();
    void writesResources();
    void positionProperties();
    void registersItsKind();
};

void TestTiledBitmap::newControl()
{
    TTiledBitmap tb;
    QCOMPARE(tb.Width(), 65);
    QCOMPARE(tb.Height(), 65);
    // A control without a tile has an empty bitmap object and not a null pointer; other tests rely
    // on that when they follow BitMap() unchecked.
    QVERIFY(tb.BitMap());
    QVERIFY(tb.BitMap()->Empty());
    QCOMPARE(tb.property("BitMap").value<TBitmap *>(), tb.BitMap());
}

void TestTiledBitmap::tilesFromTheLowerLeftCorner_data()
{
    QTest::addColumn<QSize>("control");
    QTest::addColumn<QSize>("tile");
    // The window's background: the right column shows 21 pixels of each tile's left part, the
    // top row 77 pixels of each tile's bottom part.
    QTest::newRow("277 x 333, 128 tile") << QSize(277, 333) << QSize(128, 128);
    QTest::newRow("exact multiple") << QSize(256, 256) << QSize(128, 128);
    // One tile, cut at the top and right: the 50 rows shown are the tile's rows 78 to 127.
    QTest::newRow("narrower and lower than the tile") << QSize(100, 50) << QSize(128, 128);
    QTest::newRow("tile wider than high") << QSize(277, 333) << QSize(50, 30);
    QTest::newRow("one pixel") << QSize(1, 1) << QSize(128, 128);
}

void TestTiledBitmap::tilesFromTheLowerLeftCorner()
{
    QFETCH(QSize, control);
    QFETCH(QSize, tile);
    TTiledBitmap tb;
    tb.setWidth(control.width());
    tb.setHeight(control.height());
    tb.ReadSCUResource(QStringLiteral("rnBitmap"), tileFile(tile.width(), tile.height()));
    const QImage t = tileImage(tile.width(), tile.height());

    const QImage out = rendered(tb);
    const int h = control.height();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < control.width(); ++x) {
            // Counted from the lower-left corner, the pixel is (x, h-1-y); within its tile that is
            // (x mod bw, (h-1-y) mod bh) from the tile's own lower-left corner.
            const int up = (h - 1 - y) % tile.height();
            // With height 333 and a 128 tile, y = 0 gives up = 332 % 128 = 76 and so tile row 127
            // - 76 = 51; y = 332 gives up = 0 and tile row 127, the tile's lowest.
            const QRgb want = t.pixel(x % tile.width(), tile.height() - 1 - up);
            if (out.pixel(x, y) != want)
                QFAIL(qPrintable(pixelDiffers(out, x, y, want)));
        }
    }
}

void TestTiledBitmap::paintsEveryPartOfTheRegion_data()
{
    QTest::addColumn<QRegion>("region");
    const QRegion whole(0, 0, 277, 333);
    QTest::newRow("one rectangle") << QRegion(10, 20, 200, 150);
    // The area left free by a control on top: a ring of four rectangles across tile edges.
    QTest::newRow("around a control") << whole.subtracted(QRegion(100, 100, 60, 180));
    QRegion columns;
    for (int x = 0; x < 277; x += 40)
        columns += QRect(x, 0, 20, 333);
    QTest::newRow("many columns") << columns;
}

// What the window system asks for is painted, every part of it, and nothing beside it.
void TestTiledBitmap::paintsEveryPartOfTheRegion()
{
    QFETCH(QRegion, region);
    TTiledBitmap tb;
    tb.setWidth(277);
    tb.setHeight(333);
    tb.ReadSCUResource(QStringLiteral("rnBitmap"), tileFile(128, 128));
    // The full picture serves as the expectation. Its size and tile are those of the first row of
    // tilesFromTheLowerLeftCorner, where it is checked against the tile itself.
    QImage full(277, 333, QImage::Format_RGB32);
    full.fill(Untouched);
    tb.render(&full, QPoint(), QRegion(), QWidget::RenderFlags());
    QImage out(277, 333, QImage::Format_RGB32);
    out.fill(Untouched);
    // The region's bounding corner goes to the offset given: the same place as the control's.
    tb.render(&out, region.boundingRect().topLeft(), region, QWidget::RenderFlags());

    for (int y = 0; y < 333; ++y) {
        for (int x = 0; x < 277; ++x) {
            // Redraw draws whole tiles whatever area it is given, so it is the clip to the region
            // that keeps the other pixels untouched.
            const QRgb want = region.contains(QPoint(x, y)) ? full.pixel(x, y) : Untouched;
            if (out.pixel(x, y) != want)
                QFAIL(qPrintable(pixelDiffers(out, x, y, want)));
        }
    }
}

void TestTiledBitmap::drawsWholeTilesInColumns_data()
{
    // The columns equal width / tile width + 1 with the fraction dropped: 277 / 128 + 1 = 3 and
    // 100 / 128 + 1 = 1. No case here has a height that is a multiple of the tile's, so the number
    // of rows for that is left open.
    QTest::addColumn<QSize>("control");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::newRow("277 x 333") << QSize(277, 333) << QSize(128, 128) << 3 << 3;
    // The third column lies wholly outside.
    QTest::newRow("256 wide") << QSize(256, 200) << QSize(128, 128) << 3 << 2;
    QTest::newRow("narrower than the tile") << QSize(100, 150) << QSize(128, 128) << 1 << 2;
    QTest::newRow("tile wider than high") << QSize(120, 100) << QSize(50, 30) << 3 << 4;
}

void TestTiledBitmap::drawsWholeTilesInColumns()
{
    QFETCH(QSize, control);
    QFETCH(QSize, tile);
    QFETCH(int, columns);
    QFETCH(int, rows);
    Probe tb;
    tb.setWidth(control.width());
    tb.setHeight(control.height());
    tb.ReadSCUResource(QStringLiteral("rnBitmap"), tileFile(tile.width(), tile.height()));
    QSignalSpy onPaint(&tb, &TPaintBox::OnPaint);

    // A small update area changes nothing: every tile is drawn, whole.
    RecordingDevice dev(control);
    {
        QPainter p(&dev);
        tb.Redraw(p, QRect(3, 3, 1, 1));
    }
    // The order counts too: columns from left to right, each from the bottom up. For 277 x 333
    // that is (0,205), (0,77), (0,-51), then (128,205) and so on. The Source mode replaces what
    // was there instead of blending over it.
    QList<Draw> want;
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < rows; ++j)
            want.append({QRect(i * tile.width(), control.height() - (j + 1) * tile.height(),
                               tile.width(), tile.height()),
                         QRect(QPoint(0, 0), tile), QPainter::CompositionMode_Source});
    QCOMPARE(dev.engine.draws, want);
    QCOMPARE(dev.engine.otherDrawing, 0);
    QCOMPARE(onPaint.count(), 0);
}

void TestTiledBitmap::emptyBitmapPaintsNothing_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QByteArray>("data");
    // An empty block name tells the test to read nothing at all.
    QTest::newRow("new control") << QString() << QByteArray();
    QTest::newRow("rnBitmap of length 0") << QStringLiteral("rnBitmap") << QByteArray();
    QTest::newRow("undecodable rnBitmap")
            << QStringLiteral("rnBitmap") << tileFile(16, 16).left(100);
}

void TestTiledBitmap::emptyBitmapPaintsNothing()
{
    QFETCH(QString, block);
    QFETCH(QByteArray, data);
    TTiledBitmap tb;
    tb.setWidth(90);
    tb.setHeight(70);
    if (!block.isEmpty()) {
        try {
            tb.ReadSCUResource(block, data);
        } catch (const EInvalidBitmap &) {
            // A block of length 0 must pass without an exception. For the broken file one is
            // accepted but not demanded; resourceBlocks is the test that demands it for bad data.
            QVERIFY(!data.isEmpty());
        }
    }
    QVERIFY(tb.BitMap()->Empty());
    QSignalSpy onPaint(&tb, &TPaintBox::OnPaint);

    const QImage out = rendered(tb);
    QImage untouched(out.size(), QImage::Format_RGB32);
    untouched.fill(Untouched);
    QCOMPARE(out, untouched);
    QCOMPARE(onPaint.count(), 0);
}

void TestTiledBitmap::assigningBitMap_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("repaints");
    QTest::addColumn<int>("widthAfter");
    QTest::newRow("its own bitmap") << "own" << false << 32;
    // An empty source is not taken over: the 32 pixel tile stays, yet the control is still
    // repainted.
    QTest::newRow("an empty bitmap") << "empty" << true << 32;
    QTest::newRow("another bitmap") << "other" << true << 20;
}

void TestTiledBitmap::assigningBitMap()
{
    QFETCH(QString, source);
    QFETCH(bool, repaints);
    QFETCH(int, widthAfter);
    TTiledBitmap tb;
    tb.setWidth(100);
    tb.setHeight(100);
    tb.ReadSCUResource(QStringLiteral("rnBitmap"), tileFile(32, 32));
    const QByteArray before = tb.BitMap()->data();
    TBitmap empty, other;
    other.LoadFromBitmapFile(tileFile(20, 10));

    PaintWatch watch;
    tb.installEventFilter(&watch);
    tb.show();
    // The first paint and the events still queued are let through before counting starts, so that
    // what comes later follows from the assignment or the marker.
    QVERIFY(QTest::qWaitForWindowExposed(&tb));
    QTRY_VERIFY(watch.paints > 0);
    QCoreApplication::processEvents();

    const int paints = watch.paints;
    tb.setBitMap(source == QLatin1String("own")             ? tb.BitMap()
                         : source == QLatin1String("empty") ? &empty
                                                            : &other);
    // A one-pixel update of our own follows: had the assignment asked for a repaint, the two
    // merge into one of the whole control.
    const QRect marker(0, 0, 1, 1);
    tb.update(marker);
    QTRY_VERIFY(watch.paints > paints);
    // The marker gives the test an event to wait for in either case, so a missing repaint shows
    // without waiting out a time limit.
    QCOMPARE(watch.last, repaints ? tb.rect() : marker);
    QCOMPARE(tb.BitMap()->Width(), widthAfter);
    if (source != QLatin1String("other"))
        QCOMPARE(tb.BitMap()->data(), before);
}

void TestTiledBitmap::resourceBlocks()
{
    TTiledBitmap tb;
    const QByteArray file = tileFile(24, 24);
    tb.ReadSCUResource(QStringLiteral("rnBitmap"), file);
    QCOMPARE(tb.BitMap()->Width(), 24);
    // A block of length 0 leaves the loaded tile alone, whereas the undecodable one below clears
    // it.
    tb.ReadSCUResource(QStringLiteral("rnBitmap"), QByteArray());
    QCOMPARE(tb.BitMap()->data(), file);

    tb.ReadSCUResource(QStringLiteral("rnFont"), "12.Helv");
    QCOMPARE(tb.font().pointSize(), 12);
    QVERIFY_THROWS_EXCEPTION(EError, tb.ReadSCUResource(QStringLiteral("rnGlyph"), file));

    // A bitmap that cannot be decoded reports itself and leaves the control without a tile.
    QVERIFY_THROWS_EXCEPTION(EInvalidBitmap,
                             tb.ReadSCUResource(QStringLiteral("rnBitmap"), "BMxx"));
    QVERIFY(tb.BitMap()->Empty());
}

void TestTiledBitmap::writesResources()
{
    TTiledBitmap tb;
    Writer plain;
    QVERIFY(tb.WriteSCUResource(plain));
    // An empty bitmap writes no block, not even one of length 0.
    QCOMPARE(plain.names, QStringList {QStringLiteral("rnFont")});

    const QByteArray file = tileFile(8, 8);
    tb.ReadSCUResource(QStringLiteral("rnBitmap"), file);
    Writer w;
    QVERIFY(tb.WriteSCUResource(w));
    QCOMPARE(w.names, (QStringList {QStringLiteral("rnFont"), QStringLiteral("rnBitmap")}));
    QCOMPARE(w.blocks[1], file);

    Writer failing;
    failing.failAll = true;
    QVERIFY(!tb.WriteSCUResource(failing));
    // The bitmap is loaded, so two blocks were due; the first refusal ends the writing and the
    // result is false.
    QCOMPARE(failing.names, QStringList {QStringLiteral("rnFont")});
}

void TestTiledBitmap::positionProperties()
{
    QWidget parent;
    parent.resize(300, 280);
    auto *tb = new TTiledBitmap(&parent);
    // setProperty returns false for a name the class does not declare, so these checks also prove
    // that the properties exist.
    QVERIFY(tb->setProperty("height", 50));
    QVERIFY(tb->setProperty("width", 120));
    QVERIFY(tb->setProperty("left", 7));
    tb->setBottom(10);
    QCOMPARE(tb->Height(), 50);
    QCOMPARE(tb->Width(), 120);
    QCOMPARE(tb->Left(), 7);
    // Bottom counts upwards from the parent's lower edge and top downwards from its upper one: 280
    // - 10 - 50 = 220.
    QCOMPARE(tb->property("top").toInt(), 280 - 10 - 50);
    QCOMPARE(tb->property("left").toInt(), 7);
    QCOMPARE(tb->property("width").toInt(), 120);
    QCOMPARE(tb->property("height").toInt(), 50);

    // Setting top moves the control and keeps its height, so Bottom takes up the difference: 230
    // for top 0 and 130 for top 100.
    QVERIFY(tb->setProperty("top", 0));
    QCOMPARE(tb->Bottom(), 280 - 50);
    QCOMPARE(tb->Left(), 7);
    QCOMPARE(tb->Width(), 120);
    QCOMPARE(tb->Height(), 50);
    QCOMPARE(tb->property("top").toInt(), 0);

    QVERIFY(tb->setProperty("top", 100));
    QCOMPARE(tb->Bottom(), 280 - 50 - 100);
}

void TestTiledBitmap::registersItsKind()
{
    // This has to come before Create, which finds the class by its name among the registered ones.
    TILEMAPInitialize();
    QWidget parent;
    QObject *made = TClassRegistry::Create(QStringLiteral("TTiledBitmap"), &parent);
    auto *tb = qobject_cast<TTiledBitmap *>(made);
    QVERIFY(tb);
    QCOMPARE(tb->parentWidget(), &parent);
    QCOMPARE(tb->Width(), 65);
}

// The generated main creates the QApplication that widgets need. The moc file is included because
// the class with Q_OBJECT is declared in this source.
QTEST_MAIN(TestTiledBitmap)
#include "tst_tiledbitmap.moc"

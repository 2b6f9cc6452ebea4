/*
 * Checks reading and writing of OS/2 bitmap and icon files by building them in memory and
 * comparing the result with colours computed from the same description. Bmp gives both the bytes
 * of one bitmap and its expected pixels; Icon derives a mask and a colour Bmp; iconFile() chains
 * such entries and returns the offsets of their headers, where the rejection tables patch fields.
 * The _data functions prepare files, and the tests of the same name feed them to TBitmap and look
 * at the picture or the error text. The last two tests cover the writer and stored pictures.
 */
#include "platform/classlib/os2bitmap.h"
#include "platform/classlib/tbitmap.h"
#include "tests/support/files.h"
#include "tools/os2bitmapwriter/os2bitmapwriter.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

#include <functional>

using testsupport::readAll;

namespace {

// Appends the value low byte first whatever the byte order of the machine: 0x1234 becomes 34 12.
void put16(QByteArray &b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void put32(QByteArray &b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

// Overwrites two bytes in place and does not grow the array, so they have to lie inside it
// already. data() detaches first, so other copies of the same QByteArray keep their bytes.
void patch16(QByteArray &b, qsizetype at, quint16 v)
{
    qToLittleEndian(v, b.data() + at);
}

void patch32(QByteArray &b, qsizetype at, quint32 v)
{
    qToLittleEndian(v, b.data() + at);
}

// The first letter goes into the low byte, so that put16() and patch16() store the letters in
// reading order: "BM" gives 0x4D42, written as 42 4D.
quint16 type(const char t[2])
{
    return quint16(uchar(t[0]) | uchar(t[1]) << 8);
}

// Palette entry i of the test files: every entry a different colour.
QRgb paletteColor(int i)
{
    // The red part alone keeps the entries apart, for i from 0 to 255. The product is cut to a
    // byte: entry 10 is (10, 245, 370 & 255 = 114).
    return qRgb(i, 255 - i, (i * 37) & 0xFF);
}

// One bitmap, laid out field by field as the OS/2 headers have it, so that a test can bend any
// field. Rows count from the bottom, as they are stored.
struct Bmp
{
    int headerSize = 64; // 12: 1.x; 16..64: 2.x
    quint32 width = 5;
    quint32 height = 3;
    quint16 planes = 1;
    quint16 bits = 4;
    quint32 compression = 0;
    // 0 stands for the full table of the depth, 16 entries for 4 bits. Another count also sets how
    // many entries table() writes, so that field and bytes agree.
    quint32 colorsUsed = 0;
    // An index, or 0xRRGGBB for 24 bits; unset: a pattern using every colour.
    std::function<quint32(int x, int row)> pixel;

    // rows(), which encodes, and expected(), which predicts, both ask here for the pixel, so the
    // two cannot drift apart.
    quint32 value(int x, int row) const
    {
        if (pixel)
            return pixel(x, row);
        // Column 2 of row 1 gives red 80, green 60, blue 200. Red follows the column and green the
        // row, so a mirrored or flipped picture shows up in the comparison.
        if (bits == 24)
            return quint32(x * 40) << 16 | quint32(row * 60) << 8 | 200;
        // The index wraps at the end of the table: with 5 entries, column 4 of row 2 gives 10 % 5
        // = 0. qMax() keeps the divisor above zero for depths without a table, such as 16.
        return quint32(x + 3 * row) % quint32(qMax(1, tableEntries()));
    }

    bool v1() const { return headerSize == 12; }
    int entrySize() const { return v1() ? 3 : 4; }
    int tableEntries() const
    {
        // Deeper pixels hold their colour themselves. Below that a count too large for the depth
        // is kept as it is; 0xFFFFFFFF becomes -1 as an int, so table() writes no entry for it.
        if (bits > 8)
            return 0;
        return colorsUsed ? int(colorsUsed) : 1 << bits;
    }
    // Rows fill whole 32-bit words: 5 pixels of 4 bits are 20 bits and take 4 bytes, 5 of 24 bits
    // are 120 bits and take 16. The width is widened first, as the tests go up to 0xFFFFFFFF.
    qint64 rowBytes() const { return (qint64(width) * bits + 31) / 32 * 4; }

    // The 2.x header is built to its full 64 bytes and then cut to headerSize, so a short one
    // simply ends before the later fields: 16 bytes end after the bit count, and the colour count
    // needs at least 36.
    QByteArray info() const
    {
        QByteArray b;
        put32(b, quint32(headerSize));
        if (v1()) {
            put16(b, quint16(width));
            put16(b, quint16(height));
            put16(b, planes);
            put16(b, bits);
            return b;
        }
        put32(b, width);
        put32(b, height);
        put16(b, planes);
        put16(b, bits);
        put32(b, compression);
        put32(b, quint32(rowBytes() * height));
        put32(b, 0);
        put32(b, 0);
        put32(b, colorsUsed);
        b.append(64 - b.size(), '\0');
        return b.left(headerSize);
    }
    // Entries are stored blue first, and 2.x adds a fourth byte: 16 colours take 48 bytes in a 1.x
    // file and 64 in a 2.x one.
    QByteArray table() const
    {
        QByteArray b;
        for (int i = 0; i < tableEntries(); ++i) {
            const QRgb c = paletteColor(i);
            b.append(char(qBlue(c)));
            b.append(char(qGreen(c)));
            b.append(char(qRed(c)));
            if (!v1())
                b.append('\0');
        }
        return b;
    }
    // A line starts out as zeros, which serve as the padding and let the depths below a byte put
    // in their bits with an OR.
    QByteArray rows() const
    {
        QByteArray b;
        for (quint32 row = 0; row < height; ++row) {
            QByteArray line(rowBytes(), '\0');
            for (quint32 x = 0; x < width; ++x) {
                const quint32 v = value(int(x), int(row));
                switch (bits) {
                case 1:
                    // The leftmost pixel takes the highest bit: column 0 is bit 7 of byte 0,
                    // column 9 is bit 6 of byte 1.
                    line[x / 8] = char(line[x / 8] | (v & 1) << (7 - x % 8));
                    break;
                case 4:
                    // Even columns take the high half of a byte, odd ones the low half.
                    line[x / 2] = char(line[x / 2] | (v & 15) << (x % 2 ? 0 : 4));
                    break;
                case 8:
                    line[x] = char(v);
                    break;
                case 24:
                    line[3 * x] = char(v);
                    line[3 * x + 1] = char(v >> 8);
                    line[3 * x + 2] = char(v >> 16);
                    break;
                default:
                    break; // a depth no decoder takes: the rows stay blank
                }
            }
            b.append(line);
        }
        return b;
    }
    // The colour that the pixel at (x, y from the top) must decode to.
    QRgb expected(int x, int y) const
    {
        // Stored rows run upwards, so with a height of 3 the top line y = 0 is row 2.
        const quint32 v = value(x, int(height) - 1 - y);
        return bits == 24 ? QRgb(0xFF000000u | v) : paletteColor(int(v));
    }
    // With -1 the data offset is the true one: 14 + 64 + 64 = 142 for the default bitmap, whose
    // file is 154 bytes long. Another value goes into the field while the pixels stay where they
    // are.
    QByteArray file(qint64 offBits = -1) const
    {
        const QByteArray head = info() + table();
        QByteArray b;
        put16(b, type("BM"));
        put32(b, quint32(14 + info().size()));
        put32(b, 0);
        put32(b, quint32(offBits >= 0 ? offBits : 14 + head.size()));
        // A header that claims gigabytes comes without them.
        return b + head + (rowBytes() * height <= 1 << 20 ? rows() : QByteArray(64, '\x55'));
    }
};

// Builds the reference picture from the top down; expected() does the flip, so nothing here
// depends on the decoder.
QImage expectedImage(const Bmp &bmp)
{
    QImage img(int(bmp.width), int(bmp.height), QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, bmp.expected(x, y));
    return img;
}

// A colour icon entry: the mask bitmap (1 bit, double height: XOR rows, then AND rows) and the
// colour bitmap, with the headers of one version.
struct Icon
{
    int headerSize = 64;
    quint32 size = 4;
    quint16 colorBits = 24;
    // Set where the picture is transparent; x, y from the top.
    std::function<bool(int x, int y)> clear = [](int x, int y) { return (x + y) % 3 == 0; };

    // The returned Bmp holds a function bound to this Icon, so the Icon has to outlive it.
    Bmp mask() const
    {
        Bmp m;
        m.headerSize = headerSize;
        m.width = size;
        m.height = 2 * size;
        m.bits = 1;
        m.pixel = [this](int x, int row) -> quint32 {
            if (row < int(size))
                return 0; // XOR mask
            // A set bit marks a transparent pixel. With size 4, row 4 is the bottom line y = 3 and
            // row 7 the top line y = 0.
            return clear(x, int(size) - 1 - (row - int(size))) ? 1 : 0;
        };
        return m;
    }
    // Keeps the default pattern, so there are colours under the transparent pixels too.
    Bmp color() const
    {
        Bmp c;
        c.headerSize = headerSize;
        c.width = c.height = size;
        c.bits = colorBits;
        return c;
    }
};

// Where the fields of one entry of a built icon file lie.
struct EntryAt
{
    qsizetype array = 0; // the "BA" header, or -1 for a bare entry
    qsizetype mask = 0; // the mask's file header
    qsizetype color = 0; // the colour bitmap's file header
};

struct IconFile
{
    QByteArray bytes;
    QList<EntryAt> at;
};

// Every entry's headers first, chained through offNext, then the pixels.
IconFile iconFile(const QList<Icon> &icons, bool array = true)
{
    // Two passes are needed: the pixels follow the last header, so the length of all headers has
    // to be known before the first data offset can be written.
    IconFile f;
    QList<QByteArray> heads;
    qsizetype headBytes = 0;
    for (const Icon &ic : icons) {
        EntryAt e;
        e.array = array ? headBytes : -1;
        e.mask = headBytes + (array ? 14 : 0);
        // With 2.x headers and 24-bit colour, the first mask header is at 14 and the colour header
        // at 14 + 14 + 64 + 8 = 100, where 8 is the mask's two-colour table. The entry ends at
        // 178.
        e.color = e.mask + 14 + ic.mask().info().size() + ic.mask().table().size();
        f.at.append(e);
        headBytes = e.color + 14 + ic.color().info().size() + ic.color().table().size();
    }
    QByteArray pixels;
    for (qsizetype i = 0; i < icons.size(); ++i) {
        const Icon &ic = icons[i];
        QByteArray h;
        if (array) {
            put16(h, type("BA"));
            put32(h, 14 + 14 + quint32(ic.mask().info().size()));
            // Offsets count from the start of the file. This field lies 6 bytes into the array
            // header, which is where the rejection rows patch it.
            put32(h, i + 1 < icons.size() ? quint32(f.at[i + 1].array) : 0);
            put32(h, 0);
        }
        auto fileHeader = [&](const Bmp &b, qsizetype offBits) {
            put16(h, type("CI"));
            put32(h, 14 + quint32(b.info().size()));
            put32(h, 0);
            put32(h, quint32(offBits));
            h += b.info() + b.table();
        };
        // The offset is the size of the pixel buffer before the mask's rows go in, so the header
        // has to be written first; the same holds for the colour bitmap.
        fileHeader(ic.mask(), headBytes + pixels.size());
        pixels += ic.mask().rows();
        fileHeader(ic.color(), headBytes + pixels.size());
        pixels += ic.color().rows();
        heads.append(h);
    }
    for (const QByteArray &h : heads)
        f.bytes += h;
    f.bytes += pixels;
    return f;
}

// Gives an empty string when nothing is thrown, so a bad file that is accepted fails the callers'
// check of the message. Exceptions of other types pass through.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const EInvalidBitmap &e) {
        return e.text();
    }
    return QString();
}

struct RecordingWriter : TResourceWriter
{
    QList<QPair<QString, QByteArray>> blocks;
    bool writeBlock(const QString &name, const QByteArray &data) override
    {
        blocks.append({name, data});
        return true;
    }
};

// The area has to lie within the image. bottom() and right() of a QRect are the last row and
// column inside it, hence the <=. Alpha is forced to 255 on both sides, so only the RGB part
// counts.
int countColor(const QImage &img, QRgb c, const QRect &area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += (img.pixel(x, y) | 0xFF000000u) == (c | 0xFF000000u);
    return n;
}

} // namespace

// Qt Test runs the private slots in the order declared and fills a test's table from the slot of
// the same name with _data added, so the two have to be renamed together.
class TestBitmap : public QObject
{
    Q_OBJECT

private slots:
    void decodesBitmapFiles_data();
    void decodesBitmapFiles();
    void rejectsBadBitmapFiles_data();
    void rejectsBadBitmapFiles();
    void decodesIconFiles_data();
    void decodesIconFiles();
    void rejectsBadIconFiles_data();
    void rejectsBadIconFiles();
    void assignment();
    void writesItsDataBack();
    void writerRoundTrips();
    void programPictures();
};

void TestBitmap::decodesBitmapFiles_data()
{
    QTest::addColumn<int>("headerSize");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("colorsUsed");
    // Width 5 leaves padding in every row and an odd nibble for 4 bits.
    for (int bits : {1, 4, 8, 24}) {
        for (int hs : {12, 16, 40, 64})
            QTest::addRow("%d-byte header, %d bits", hs, bits) << hs << bits << 0;
    }
    QTest::newRow("short colour table of 2.x") << 64 << 4 << 5;
    // The test raises this header to 36 bytes, the shortest that contains the colour count at
    // offset 32.
    QTest::newRow("short colour table, 24-byte header") << 24 << 8 << 7;
}

void TestBitmap::decodesBitmapFiles()
{
    QFETCH(int, headerSize);
    QFETCH(int, bits);
    QFETCH(int, colorsUsed);
    Bmp bmp;
    bmp.headerSize = headerSize;
    bmp.bits = quint16(bits);
    bmp.colorsUsed = quint32(colorsUsed);
    // A field that a 16-byte or 24-byte header has no room for cannot hold a short table.
    if (colorsUsed && headerSize < 36)
        bmp.headerSize = 36;
    const QByteArray file = bmp.file();

    TBitmap b;
    b.ReadSCUResource(QStringLiteral("rnBitmap"), file);
    QVERIFY(!b.Empty());
    QCOMPARE(b.Width(), 5);
    QCOMPARE(b.Height(), 3);
    // QImage compares the format as well, so the decoded picture is brought to that of the
    // reference.
    QCOMPARE(b.image().convertToFormat(QImage::Format_RGB32), expectedImage(bmp));
    QCOMPARE(b.data(), file);
    QCOMPARE(b.pixmap().size(), QSize(5, 3));
    QCOMPARE(b.images().size(), 1);
}

void TestBitmap::rejectsBadBitmapFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");

    const Bmp good;
    // Headers and table end at 142 and 12 bytes of pixels follow; the cuts and offsets below are
    // measured against this file of 154 bytes.
    const QByteArray ok = good.file();
    // Changes the description before the file is built, so table and rows follow the change. A
    // patched copy of ok keeps its length instead, and its bytes contradict the header.
    auto with = [](std::function<void(Bmp &)> change, qint64 offBits = -1) {
        Bmp b;
        change(b);
        return b.file(offBits);
    };

    QTest::newRow("empty") << QByteArray() << "empty";
    QTest::newRow("wrong type") << QByteArray("XX" + ok.mid(2)) << "not a bitmap file";
    QTest::newRow("one byte") << QByteArray("B") << "not a bitmap file";
    QTest::newRow("cut in the file header") << ok.left(10) << "cut off";
    QTest::newRow("cut in the info header") << ok.left(30) << "info header";
    QTest::newRow("cut in the colour table") << ok.left(14 + 64 + 20) << "colour table";
    QTest::newRow("cut in the last row") << ok.left(ok.size() - 1) << "pixel data needs";
    QTest::newRow("zero width") << with([](Bmp &b) { b.width = 0; }) << "empty";
    QTest::newRow("zero height") << with([](Bmp &b) { b.height = 0; }) << "empty";
    QTest::newRow("1.x zero height")
            << with([](Bmp &b) { b.headerSize = 12, b.height = 0; }) << "empty";
    // Sizes that would take gigabytes if anything were allocated for them.
    QTest::newRow("huge 2.x") << with([](Bmp &b) { b.width = b.height = 0x7FFFFFFF; }) << "64 M";
    // The pixel count of the largest sizes does not fit a signed 64-bit number.
    QTest::newRow("4 G - 1 by 4 G - 1")
            << with([](Bmp &b) { b.width = b.height = 0xFFFFFFFF; }) << "64 M";
    // This is one row of 65536 pixels above 65536 x 1024 = 64 M. file() puts 64 filler bytes in
    // place of such rows, so the size has to be refused before the length of the pixel data is
    // looked at.
    QTest::newRow("just over 64 M pixels")
            << with([](Bmp &b) { b.width = 65536, b.height = 1025; }) << "64 M";
    QTest::newRow("huge 1.x") << with([](Bmp &b) {
        b.headerSize = 12, b.width = b.height = 0xFFFF;
    }) << "64 M";
    QTest::newRow("height with the top bit set")
            << with([](Bmp &b) { b.height = 0xFFFFFFFD; }) << "64 M";
    QByteArray tall = ok;
    // The height lies 8 bytes into the info header. 3000 rows of 4 bytes need 12000 bytes, and the
    // file has 12.
    patch32(tall, 14 + 8, 3000);
    QTest::newRow("claims more rows than it holds") << tall << "pixel data needs";
    for (int bits : {0, 2, 16, 32, 0xFFFF}) {
        QTest::addRow("bit count %d", bits)
                << with([bits](Bmp &b) { b.bits = quint16(bits); }) << "unsupported bit count";
    }
    QTest::newRow("2 planes") << with([](Bmp &b) { b.planes = 2; }) << "planes";
    // All 17 entries are really written, so the count is refused just for exceeding the 16 that 4
    // bits can address.
    QTest::newRow("17 colours for 4 bits")
            << with([](Bmp &b) { b.colorsUsed = 17; }) << "colour table of 17";
    QTest::newRow("3 colours for 1 bit")
            << with([](Bmp &b) { b.bits = 1, b.colorsUsed = 3; }) << "colour table of 3";
    QTest::newRow("colour table of 4 G entries")
            << with([](Bmp &b) { b.bits = 8, b.colorsUsed = 0xFFFFFFFF; }) << "colour table of";
    QTest::newRow("data offset past the end") << good.file(ok.size() + 1) << "past the end";
    QTest::newRow("data offset far past the end") << good.file(0xFFFFFFF0) << "past the end";
    // The end itself, 154, still passes as an offset and fails for want of pixel bytes; 155 above
    // is already past the end.
    QTest::newRow("data offset at the end") << good.file(ok.size()) << "pixel data needs";
    QTest::newRow("data offset inside the headers") << good.file(20) << "inside the headers";
    for (int hs : {0, 8, 15, 65, 108, 124}) {
        QByteArray b = ok;
        // 15 and 65 lie right outside the 2.x range of 16 to 64, and 8 is below the 12 of 1.x.
        patch32(b, 14, quint32(hs));
        QTest::addRow("header size %d", hs) << b << "header size";
    }
    QTest::newRow("compressed") << with([](Bmp &b) { b.bits = 8, b.compression = 1; })
                                << "compression";
}

void TestBitmap::rejectsBadBitmapFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    TBitmap b;
    // A good picture is loaded first, so that the checks after the error prove it gone: a failed
    // read leaves the bitmap empty.
    b.ReadSCUResource(QStringLiteral("rnBitmap"), Bmp().file());
    QVERIFY(!b.Empty());

    const QString error = errorOf([&] { b.ReadSCUResource(QStringLiteral("rnBitmap"), file); });
    QVERIFY2(error.startsWith(QLatin1String("Invalid bitmap: ")), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(b.Empty());
    QCOMPARE(b.Width(), 0);
    QVERIFY(b.data().isEmpty());
    QVERIFY(b.pixmap().isNull());
    RecordingWriter w;
    // An empty bitmap has nothing to write, which counts as success.
    QVERIFY(b.WriteSCUResource(w, QStringLiteral("rnBitmap")));
    QVERIFY(w.blocks.isEmpty());
}

void TestBitmap::decodesIconFiles_data()
{
    QTest::addColumn<QList<int>>("headerSizes");
    QTest::addColumn<QList<int>>("colorBits");
    QTest::addColumn<bool>("array");
    QTest::newRow("2.x array, 24 bits") << QList<int> {64, 64} << QList<int> {24, 24} << true;
    QTest::newRow("1.x array, 4 and 8 bits") << QList<int> {12, 12} << QList<int> {4, 8} << true;
    QTest::newRow("mixed headers") << QList<int> {12, 40, 16} << QList<int> {1, 24, 4} << true;
    // Without the array the file starts right at the mask's CI header.
    QTest::newRow("bare colour icon") << QList<int> {64} << QList<int> {24} << false;
}

void TestBitmap::decodesIconFiles()
{
    QFETCH(QList<int>, headerSizes);
    QFETCH(QList<int>, colorBits);
    QFETCH(bool, array);
    QList<Icon> icons;
    for (qsizetype i = 0; i < headerSizes.size(); ++i) {
        Icon ic;
        ic.headerSize = headerSizes[i];
        ic.colorBits = quint16(colorBits[i]);
        ic.size = quint32(3 + 4 * i); // 3, 7, 11: odd widths, so the mask rows are padded
        icons.append(ic);
    }
    const IconFile f = iconFile(icons, array);

    TBitmap b;
    b.ReadSCUResource(QStringLiteral("rnIcon"), f.bytes);
    QCOMPARE(b.images().size(), icons.size());
    for (qsizetype i = 0; i < icons.size(); ++i) {
        const Icon &ic = icons[i];
        const QImage img = b.images()[i];
        QCOMPARE(img.size(), QSize(int(ic.size), int(ic.size)));
        const Bmp color = ic.color();
        for (int y = 0; y < img.height(); ++y) {
            for (int x = 0; x < img.width(); ++x) {
                const QRgb got = img.pixel(x, y);
                // The colour under a transparent pixel is free. A visible one has to match in
                // alpha as well, since expected() returns opaque values.
                if (ic.clear(x, y))
                    QVERIFY2(qAlpha(got) == 0, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                else
                    QCOMPARE(got, color.expected(x, y));
            }
        }
    }
    // The largest image is the picture; the icon offers every size.
    QCOMPARE(b.Width(), int(icons.last().size));
    QCOMPARE(b.icon().availableSizes().size(), icons.size());
    QCOMPARE(b.data(), f.bytes);
}

void TestBitmap::rejectsBadIconFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");

    const Icon small;
    Icon large;
    large.size = 9;
    // Entry 0 starts at 0, entry 1 at 178, the pixels at 356, and the file has 760 bytes.
    const IconFile good = iconFile({small, large});
    const EntryAt e0 = good.at[0], e1 = good.at[1];
    // Patches a copy, so that the rows do not affect one another.
    auto bent = [&](std::function<void(QByteArray &)> change) {
        QByteArray b = good.bytes;
        change(b);
        return b;
    };

    QTest::newRow("empty") << QByteArray() << "empty";
    QTest::newRow("a bitmap file") << Bmp().file() << "not an icon file";
    QTest::newRow("cut in the first array header") << good.bytes.left(9) << "outside the data";
    QTest::newRow("cut in the second entry")
            << good.bytes.left(int(e1.mask) + 20) << "past the end";
    QTest::newRow("cut in the pixels")
            << good.bytes.left(good.bytes.size() - 1) << "pixel data needs";
    QTest::newRow("next entry past the end")
            << bent([&](QByteArray &b) { patch32(b, e0.array + 6, quint32(b.size() + 100)); })
            << "outside the data";
    // Adding a header's length to this offset in 32 bits would wrap round and seem to lie inside
    // the file.
    QTest::newRow("next entry at 4 G")
            << bent([&](QByteArray &b) { patch32(b, e0.array + 6, 0xFFFFFFFF); })
            << "outside the data";
    // The offset is inside the file, but the 14 bytes of an array header do not fit after it.
    QTest::newRow("next entry in the last bytes")
            << bent([&](QByteArray &b) { patch32(b, e0.array + 6, quint32(b.size() - 4)); })
            << "outside the data";
    QTest::newRow("entry pointing at itself")
            << bent([&](QByteArray &b) { patch32(b, e1.array + 6, quint32(e1.array)); }) << "loop";
    // The data offset lies 10 bytes into a file header. Set to the file size it is not yet past
    // the end, but no bytes follow.
    QTest::newRow("mask pixels outside")
            << bent([&](QByteArray &b) { patch32(b, e1.mask + 10, quint32(b.size())); })
            << "pixel data needs";
    QTest::newRow("colour pixels outside")
            << bent([&](QByteArray &b) { patch32(b, e0.color + 10, 0x7FFFFFFF); })
            << "past the end";
    // 14 bytes of file header and 14 more into the info header lead to the bit count.
    QTest::newRow("mask of 4 bits")
            << bent([&](QByteArray &b) { patch16(b, e0.mask + 14 + 14, 4); }) << "not 1 bit";
    QTest::newRow("colour bitmap of another size")
            << bent([&](QByteArray &b) { patch32(b, e1.color + 14 + 4, 8); }) << "mask";
    QTest::newRow("colour bitmap of type BM")
            << bent([&](QByteArray &b) { patch16(b, e1.color, type("BM")); }) << "has type";
    QTest::newRow("entry of unknown type")
            << bent([&](QByteArray &b) { patch16(b, e1.mask, type("XY")); }) << "not a colour icon";
    QTest::newRow("second header not an array header")
            << bent([&](QByteArray &b) { patch16(b, e1.array, type("CI")); }) << "has type";
    QTest::newRow("mask header size 200")
            << bent([&](QByteArray &b) { patch32(b, e0.mask + 14, 200); }) << "header size";
    QTest::newRow("only a monochrome icon") << bent([&](QByteArray &b) {
        patch16(b, e0.mask, type("IC"));
        patch16(b, e1.mask, type("IC"));
    }) << "no colour icon";

    // Entries may share their pixels, but what they add up to still counts: two 1-bit icons of
    // 4096 x 4096 (with their masks 48 M pixels each) over the same 6 MB of data.
    Icon tiny;
    tiny.colorBits = 1;
    IconFile shared = iconFile({tiny, tiny});
    const quint32 pixelsAt = quint32(shared.bytes.size());
    // A width divisible by 32 needs no padding: 512 bytes x 8192 rows are 4 MB of mask, and 512 x
    // 4096 are 2 MB of colour.
    constexpr quint32 maskBytes = 4096 / 8 * 8192;
    shared.bytes.append(maskBytes + 4096 / 8 * 4096, '\0');
    for (const EntryAt &e : shared.at) {
        // The headers were built for size 4 but have the same length for any size, so patching
        // offsets, widths and heights is enough. The mask stays twice as high as the colour
        // bitmap.
        patch32(shared.bytes, e.mask + 10, pixelsAt);
        patch32(shared.bytes, e.mask + 14 + 4, 4096);
        patch32(shared.bytes, e.mask + 14 + 8, 8192);
        patch32(shared.bytes, e.color + 10, pixelsAt + maskBytes);
        patch32(shared.bytes, e.color + 14 + 4, 4096);
        patch32(shared.bytes, e.color + 14 + 8, 4096);
    }
    QTest::newRow("shared pixels over 64 M") << shared.bytes << "64 M";

    // offNext 0 ends the chain, so a loop needs a later entry to point back.
    IconFile three = iconFile({small, large, small});
    // The chain runs 0, 1, 2 and back to 1. No entry points at itself, so comparing with the
    // current offset alone would not find the loop.
    patch32(three.bytes, three.at[2].array + 6, quint32(three.at[1].array));
    QTest::newRow("chain back to an earlier entry") << three.bytes << "loop";
}

void TestBitmap::rejectsBadIconFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    TBitmap b;
    b.ReadSCUResource(QStringLiteral("rnIcon"), iconFile({Icon()}).bytes);
    QVERIFY(!b.Empty());

    const QString error = errorOf([&] { b.ReadSCUResource(QStringLiteral("rnIcon"), file); });
    QVERIFY2(error.startsWith(QLatin1String("Invalid bitmap: ")), qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(b.Empty());
    QVERIFY(b.images().isEmpty());
    QVERIFY(b.data().isEmpty());
    QVERIFY(b.icon().isNull());
}

void TestBitmap::assignment()
{
    Bmp first, second;
    second.bits = 24;
    second.width = 7;
    TBitmap a, b, empty;
    a.ReadSCUResource(QStringLiteral("rnBitmap"), first.file());
    b.ReadSCUResource(QStringLiteral("rnBitmap"), second.file());

    // Assigning an empty bitmap leaves the target's picture and data as they were.
    a.Assign(empty);
    QCOMPARE(a.image().convertToFormat(QImage::Format_RGB32), expectedImage(first));
    QCOMPARE(a.data(), first.file());
    // Assigning to itself must not clear the picture before it is copied.
    a.Assign(a);
    QCOMPARE(a.Width(), 5);
    a.Assign(b);
    QCOMPARE(a.image().convertToFormat(QImage::Format_RGB32), expectedImage(second));
    QCOMPARE(a.data(), second.file());
    QCOMPARE(a.pixmap().size(), QSize(7, 3));
    // A copy, not a link: clearing the source leaves the target as it is.
    b.Clear();
    QCOMPARE(a.Width(), 7);
}

void TestBitmap::writesItsDataBack()
{
    const QByteArray file = Bmp().file();
    TBitmap b;
    RecordingWriter none;
    QVERIFY(b.WriteSCUResource(none, QStringLiteral("rnGlyph")));
    QVERIFY(none.blocks.isEmpty());

    b.ReadSCUResource(QStringLiteral("rnGlyph"), file);
    RecordingWriter w;
    QVERIFY(b.WriteSCUResource(w, QStringLiteral("rnGlyph")));
    QCOMPARE(w.blocks.size(), 1);
    QCOMPARE(w.blocks[0].first, QStringLiteral("rnGlyph"));
    QCOMPARE(w.blocks[0].second, file);

    // Refuses the block, to show that WriteSCUResource() hands the writer's result on.
    struct FailingWriter : TResourceWriter
    {
        bool writeBlock(const QString &, const QByteArray &) override { return false; }
    } failing;
    QVERIFY(!b.WriteSCUResource(failing, QStringLiteral("rnGlyph")));
}

void TestBitmap::writerRoundTrips()
{
    // 16 colours.
    QImage indexed(7, 5, QImage::Format_Indexed8);
    QList<QRgb> table;
    for (int i = 0; i < 16; ++i)
        table.append(paletteColor(i * 13));
    indexed.setColorTable(table);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            indexed.setPixel(x, y, uint((x * 5 + y * 3) % 16));
    const QByteArray v1 = os2bmp::writeBitmapFile1(indexed);
    QCOMPARE(qFromLittleEndian<quint32>(v1.constData() + 14), 12u);
    QCOMPARE(os2bmp::decodeBitmapFile(v1), indexed.convertToFormat(QImage::Format_RGB32));

    // 24 bits, 2.x: exactly 78 bytes of headers and no colour table.
    QImage rgb(128, 128, QImage::Format_RGB32);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x)
            rgb.setPixel(x, y, qRgb(x * 2, y * 2, (x ^ y) & 0xFF));
    const QByteArray v2 = os2bmp::writeBitmapFile2(rgb);
    // A row of 128 pixels is 384 bytes, a multiple of 4, so there is no padding in the 49152 bytes
    // of pixels.
    QCOMPARE(v2.size(), 78 + 128 * 128 * 3);
    QCOMPARE(v2.left(2), QByteArray("BM"));
    QCOMPARE(qFromLittleEndian<quint32>(v2.constData() + 10), 78u);
    QCOMPARE(qFromLittleEndian<quint32>(v2.constData() + 14), 64u);
    QCOMPARE(qFromLittleEndian<quint16>(v2.constData() + 14 + 14), quint16(24));
    // The first stored pixel is the lower-left one, blue first.
    QCOMPARE(uchar(v2[78]), uchar(qBlue(rgb.pixel(0, 127))));
    // At (0, 127) red is 0 and blue is 127, so swapped channels would be noticed.
    QCOMPARE(uchar(v2[78 + 2]), uchar(qRed(rgb.pixel(0, 127))));
    QCOMPARE(os2bmp::decodeBitmapFile(v2), rgb);

    // An icon array: alpha becomes the AND mask.
    QList<QImage> sizes;
    // Pixels are either 0 or fully opaque, since a one-bit mask has no steps between. The final
    // comparison covers the whole images, so transparent pixels have to come back as 0, without a
    // leftover colour.
    for (int s : {5, 12}) {
        QImage img(s, s, QImage::Format_ARGB32);
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x)
                img.setPixel(x, y, (x + 2 * y) % 4 ? qRgba(x * 20, y * 20, 90, 255) : 0u);
        sizes.append(img);
    }
    const QList<QImage> back = os2bmp::decodeIconFile(os2bmp::writeColorIconFile(sizes));
    QCOMPARE(back.size(), 2);
    for (int i = 0; i < 2; ++i)
        QCOMPARE(back[i], sizes[i]);
}

// The pictures the program ships, as the generator wrote them.
void TestBitmap::programPictures()
{
    const QRgb lightGrey = qRgb(204, 204, 204);
    for (const char *name : {"find.bmp", "extract.bmp", "exit.bmp", "reset.bmp"}) {
        const QString path = QStringLiteral(PAKMULE_SOURCE_DIR "/app/layout/") + name;
        const QByteArray data = readAll(path);
        QVERIFY2(!data.isEmpty(), name);
        QCOMPARE(qFromLittleEndian<quint32>(data.constData() + 14), 12u); // 1.x
        // In the 12-byte header the bit count lies at offset 10, not at 14 as in the 2.x header.
        QCOMPARE(qFromLittleEndian<quint16>(data.constData() + 14 + 10), quint16(4));
        TBitmap b;
        b.ReadSCUResource(QStringLiteral("rnGlyph"), data);
        QCOMPARE(QSize(b.Width(), b.Height()), QSize(20, 20));
        // More than a fifth of the 400 pixels: a loose bound, but one that a blank picture fails.
        QVERIFY2(countColor(b.image(), lightGrey, b.image().rect()) > 80, name);
    }

    const QByteArray tile = readAll(QStringLiteral(PAKMULE_SOURCE_DIR "/app/layout/tile.bmp"));
    QCOMPARE(tile.size(), 78 + 128 * 128 * 3);
    TBitmap t;
    t.ReadSCUResource(QStringLiteral("rnBitmap"), tile);
    QCOMPARE(QSize(t.Width(), t.Height()), QSize(128, 128));

    TBitmap icon;
    icon.ReadSCUResource(QStringLiteral("rnIcon"),
                         readAll(QStringLiteral(PAKMULE_SOURCE_DIR "/app/layout/pakmule.ico")));
    QList<int> sizes;
    for (const QImage &img : icon.images()) {
        sizes.append(img.width());
        QCOMPARE(img.height(), img.width());
        int clear = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                clear += qAlpha(img.pixel(x, y)) == 0;
        QVERIFY(clear > 0 && clear < img.width() * img.height());
    }
    QCOMPARE(sizes, (QList<int> {16, 20, 32, 40}));

    // The switch's pictures come with the class library: red only on the lower half of 'on'.
    const QRgb red = qRgb(220, 0, 0);
    TBitmap on, off;
    // These paths lead into Qt's resources, so the library's resources have to be linked into the
    // test. LoadFromBitmapFile() gets the bytes of the file, not its path.
    on.LoadFromBitmapFile(readAll(QStringLiteral(":/classlib/switch_on.bmp")));
    off.LoadFromBitmapFile(readAll(QStringLiteral(":/classlib/switch_off.bmp")));
    QCOMPARE(QSize(on.Width(), on.Height()), QSize(28, 40));
    QCOMPARE(QSize(off.Width(), off.Height()), QSize(28, 40));
    QVERIFY(countColor(on.image(), red, QRect(0, 20, 28, 20)) > 10);
    QCOMPARE(countColor(on.image(), red, QRect(0, 0, 28, 20)), 0);
    QCOMPARE(countColor(off.image(), red, off.image().rect()), 0);
}

// Supplies main() with the application object that QPixmap and QIcon need. The moc file is
// included because the class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestBitmap)
#include "tst_bitmap.moc"

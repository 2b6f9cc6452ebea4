// The image reader's compressed form and checksum: the loader's decoder against a slow model
// of the format's decoder, the encoder's round trip through both, damaged streams, and the
// header checks of every form.
#include "support_companions.h"

#include "disk/image.h"
#include "disk/lzw.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

using namespace comptest;
using namespace Qt::StringLiterals;

namespace {

QByteArray toBytes(const std::vector<uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), qsizetype(v.size()));
}

std::vector<uint8_t> toVector(const QByteArray &b)
{
    return std::vector<uint8_t>(b.begin(), b.end());
}

QByteArray compressed(const QByteArray &data)
{
    return toBytes(dsk::compress(reinterpret_cast<const uint8_t *>(data.constData()),
                                 size_t(data.size())));
}

QList<int> unpack(const QByteArray &stream)
{
    QList<int> codes;
    for (qsizetype at = 0; at + 2 < stream.size(); at += 3) {
        const int b0 = uchar(stream[at]), b1 = uchar(stream[at + 1]), b2 = uchar(stream[at + 2]);
        codes << (b0 << 4 | b1 >> 4) << ((b1 & 0x0F) << 8 | b2);
    }
    return codes;
}

// Decompresses with the loader's decoder into a buffer with guard bytes after the expected
// size; fails the test when the decoder writes past them.
bool decompressed(const QByteArray &stream, qsizetype expected, QByteArray &out, QString &why)
{
    QByteArray buffer(expected + 64, '\x5C');
    std::string message;
    const bool ok = dsk::decompress(
            reinterpret_cast<const uint8_t *>(stream.constData()), size_t(stream.size()),
            reinterpret_cast<uint8_t *>(buffer.data()), size_t(expected), message);
    why = QString::fromStdString(message);
    if (buffer.mid(expected) != QByteArray(64, '\x5C')) {
        why = QStringLiteral("wrote past the expected bytes");
        return false;
    }
    out = buffer.left(expected);
    return ok;
}

QString hex(quint32 v)
{
    return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(8, u'0');
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator rng(seed);
    QByteArray b(size, '\0');
    for (char &c : b)
        c = char(rng.bounded(256));
    return b;
}

QByteArray text(qsizetype size)
{
    static const char *words[]
            = {"the",    "fix",     "pack",     "diskette", "service", "level", "apar",
               "system", "update",  "install",  "kernel",   "driver",  "file",  "OS/2",
               "Warp",   "version", "corrects", "problem",  "with",    "a"};
    QRandomGenerator rng(7);
    QByteArray b;
    while (b.size() < size) {
        b += words[rng.bounded(20)];
        b += rng.bounded(12) == 0 ? "\r\n" : " ";
    }
    return b.left(size);
}

// 3840 bytes in which no two neighbours repeat a pair, then the pair of bytes 1 and 2
// again and one byte more: the encoder's longest match there is the dictionary's oldest entry.
QByteArray oldestEntryMatch()
{
    for (quint32 seed = 1;; ++seed) {
        QRandomGenerator rng(seed);
        QByteArray b(1, char(rng.bounded(256)));
        QSet<int> pairs;
        while (b.size() < 3840) {
            const int last = uchar(b.back());
            const int next = int(rng.bounded(256));
            if (!pairs.contains(last << 8 | next)) {
                pairs.insert(last << 8 | next);
                b += char(next);
            }
        }
        if (!pairs.contains(uchar(b.back()) << 8 | uchar(b[1])))
            return b + b.mid(1, 2) + 'z';
    }
}

} // namespace

class TestDskImage : public QObject
{
    Q_OBJECT

private slots:
    void checksum_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<quint32>("sum");
        QTest::newRow("nothing") << QByteArray() << 0u;
        QTest::newRow("even byte") << QByteArray("\x01", 1) << 1u;
        QTest::newRow("odd byte") << QByteArray("\x00\x01", 2) << 256u;
        QTest::newRow("words") << QByteArray("\x01\x02\x03\x04", 4) << 0x0201u + 0x0403u;
        // 65538 words of 0xFFFF: the sum wraps round 2^32.
        QTest::newRow("wraps") << QByteArray(2 * 65538, '\xFF') << 0xFFFEu;
    }

    void checksum()
    {
        QFETCH(QByteArray, data);
        QFETCH(quint32, sum);
        QCOMPARE(dsk::checksum(reinterpret_cast<const uint8_t *>(data.constData()),
                               size_t(data.size())),
                 sum);
        QCOMPARE(wordSum(data), sum);
    }

    // What the encoder makes, both decoders give back; it never makes an entry its own parent.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("data");
        // The stream may take at most this share of the data's size.
        QTest::addColumn<double>("share");
        // At least this many codes (past the 3839 entries that the dictionary holds, each code
        // reuses an entry).
        QTest::addColumn<int>("codes");
        QTest::newRow("one byte") << QByteArray("x") << 6.0 << 1;
        QTest::newRow("text") << text(300000) << 0.5 << 0;
        QTest::newRow("zeros, long repeats") << QByteArray(1474560, '\0') << 0.01 << 0;
        QByteArray periodic;
        for (int i = 0; i < 200000; ++i)
            periodic += char(i % 251);
        QTest::newRow("periodic") << periodic << 0.2 << 0;
        // Incompressible: every code a new entry, the dictionary taken over and over.
        QTest::newRow("random, a full disk") << randomBytes(1457664, 99) << 1.6 << 900000;
        QTest::newRow("oldest entry matches") << oldestEntryMatch() << 1.6 << 3840;
    }

    void roundTrip()
    {
        QFETCH(QByteArray, data);
        QFETCH(double, share);
        QFETCH(int, codes);
        const QByteArray stream = compressed(data);
        QVERIFY2(stream.size() <= data.size() * share + 3,
                 qPrintable(QString::number(stream.size())));
        QVERIFY(unpack(stream).size() >= codes);

        QByteArray out;
        QString why;
        QVERIFY2(decompressed(stream, data.size(), out, why), qPrintable(why));
        QVERIFY(out == data);
        const ModelResult model = modelDecompress(stream, data.size());
        QVERIFY2(model.ok, qPrintable(model.why));
        QVERIFY(model.data == data);
        QCOMPARE(model.selfParentsMade, 0);
    }

    // Where the longest match is the entry that the next step takes, the encoder puts out
    // one byte less.
    void encoderAvoidsSelfParent()
    {
        const QByteArray data = oldestEntryMatch();
        const QList<int> codes = unpack(compressed(data));
        for (int i = 0; i < 3840; ++i)
            QVERIFY(codes[i] == uchar(data[i]) + 1);
        // Entry 258 is (byte 1, byte 2) and the oldest: the literal byte 1 comes instead.
        QCOMPARE(codes[3840], uchar(data[1]) + 1);
    }

    // Damaged streams are refused by both decoders, and the loader's writes nothing past the
    // bytes it was asked for.
    void damagedStreams_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("why");
        const int a = 'a' + 1, b = 'b' + 1, c = 'c' + 1;
        QTest::newRow("empty") << QByteArray() << 1 << "without its end code";
        QTest::newRow("no end code") << packCodes({a, b}) << 2 << "without its end code";
        QTest::newRow("cut inside a group")
                << packCodes({a, b, c, 0}).left(4) << 3 << "without its end code";
        QTest::newRow("ends too early") << packCodes({a, 0}) << 3 << "only 1 of the 3";
        QTest::newRow("too much data") << packCodes({a, b, c, 0}) << 2 << "more than the 2";
        QTest::newRow("too much data from an entry")
                << packCodes({a, b, 257, 257, 0}) << 5 << "more than the 5";
        QTest::newRow("begins with an entry") << packCodes({257, 0}) << 1 << "begins with";
        QTest::newRow("code not defined yet") << packCodes({a, 300, 0}) << 2 << "not defined yet";
        // 3840 bytes make every entry once, in order; 258 is then the oldest. Put out as the
        // previous code, it becomes its own parent, and the stream uses it.
        QList<int> selfParent(3840, a);
        selfParent << 258 << 258 << 0;
        QTest::newRow("entry its own parent, used")
                << packCodes(selfParent) << 3840 + 2 + 3 << "its own parent";
    }

    void damagedStreams()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, expected);
        QFETCH(QString, why);
        QByteArray out;
        QString message;
        QVERIFY(!decompressed(stream, expected, out, message));
        QVERIFY2(message.contains(why), qPrintable(message));
        QVERIFY(!modelDecompress(stream, expected).ok);
    }

    // A stream may make an entry its own parent as long as it never uses that entry.
    void selfParentNotUsed()
    {
        const int a = 'a' + 1;
        QList<int> codes(3840, a);
        codes << 258 << 'b' + 1 << 257 << 0;
        const QByteArray stream = packCodes(codes);
        const ModelResult model = modelDecompress(stream, 3840 + 2 + 1 + 2);
        QVERIFY2(model.ok, qPrintable(model.why));
        QCOMPARE(model.selfParentsMade, 1);
        QByteArray out;
        QString why;
        QVERIFY2(decompressed(stream, model.data.size(), out, why), qPrintable(why));
        QVERIFY(out == model.data);
    }

    // Every form gives the disk back, checked against its checksum.
    void forms_data()
    {
        QTest::addColumn<int>("signature");
        QTest::newRow("old") << 0x58;
        QTest::newRow("plain") << 0x59;
        QTest::newRow("compressed") << 0x5A;
    }

    void forms()
    {
        QFETCH(int, signature);
        QByteArray disk = randomBytes(1474560, 5);
        disk.replace(700000, disk.size() - 700000, QByteArray(disk.size() - 700000, '\0'));
        const QByteArray image = encoded(disk, signature, "a comment");
        QCOMPARE(uchar(image[1]), uchar(signature));
        // The header's checksum is the stored sectors' sum (1368 sectors up to offset 700000).
        QCOMPARE(word(image, 0x22), 1368);
        QCOMPARE(doubleWord(image, 0x14), wordSum(disk.left(1368 * 512)));

        dsk::Decoded d = dsk::decode(toVector(image));
        QVERIFY2(!d.failure.failed(), d.failure.why.c_str());
        QVERIFY(toBytes(d.disk) == disk);
        QVERIFY(d.checksumChecked);
        QCOMPARE(d.comment, std::string("a comment"));
        QCOMPARE(d.diskBytes, size_t(1474560));
        QCOMPARE(d.trailing, size_t(0));

        QByteArray wrong = image;
        putDoubleWord(wrong, 0x14, doubleWord(image, 0x14) ^ 0x00010000);
        d = dsk::decode(toVector(wrong));
        QVERIFY(d.failure.kind == dsk::Failure::Kind::Damaged);
        const QString message = QString::fromStdString(d.failure.why);
        QVERIFY2(message.contains(hex(doubleWord(wrong, 0x14)))
                         && message.contains(hex(wordSum(disk.left(1368 * 512)))),
                 qPrintable(message));

        // An old image without a checksum (0) is read unchecked; the other forms are not.
        QByteArray unsummed = image;
        putDoubleWord(unsummed, 0x14, 0);
        d = dsk::decode(toVector(unsummed));
        QCOMPARE(!d.failure.failed(), signature == 0x58);
        QCOMPARE(d.checksumChecked, signature != 0x58);
    }

    // Bytes after an image's data: padding, taken as such in every form; other bytes only
    // where the checksum vouches for the counted sectors.
    void trailing_data()
    {
        QTest::addColumn<int>("signature"); // 0: raw
        QTest::addColumn<bool>("checksum"); // the old form: false leaves the field 0
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<int>("status"); // dsk::Failure::Kind
        QTest::addColumn<int>("trailing"); // bytes, for the loader's format
        const int ok = int(dsk::Failure::Kind::None), bad = int(dsk::Failure::Kind::Malformed);
        for (const int signature : {0x58, 0x59}) {
            const QString form = QString::number(signature, 16).toUpper();
            auto row = [&](const char *what, bool sum, const QByteArray &after, int status,
                           int trailing) {
                QTest::newRow(qPrintable(u"AA "_s + form + u", "_s + QLatin1String(what)))
                        << signature << sum << after << status << trailing;
            };
            row("Ctrl-Z inside a sector", true, QByteArray(100, 0x1A), ok, 100);
            row("a sector of zeros", true, QByteArray(512, 0), ok, 512);
            row("two sectors of text, checksum good", true, QByteArray(1024, 't'), ok, 1024);
            if (signature != 0x58)
                continue;
            // Only the old form may go without a checksum.
            row("text inside a sector, no checksum", false, QByteArray(511, 't'), ok, 511);
            row("Ctrl-Z sectors, no checksum", false, QByteArray(2048, 0x1A), ok, 2048);
            row("a sector of text, no checksum", false, QByteArray(512, 't'), bad, 512);
        }
        QTest::newRow("raw, Ctrl-Z") << 0 << false << QByteArray(4000, 0x1A) << ok << 4000;
        QTest::newRow("raw, a partial sector") << 0 << false << QByteArray(3, 'x') << ok << 3;
    }

    void trailing()
    {
        QFETCH(int, signature);
        QFETCH(bool, checksum);
        QFETCH(QByteArray, after);
        QFETCH(int, status);
        QFETCH(int, trailing);
        // A disk with a FAT boot sector: 512 bytes per sector, 18 per track, 2 heads, 2880.
        QByteArray disk = randomBytes(1474560, 9);
        disk.replace(0, 64, QByteArray(64, '\0'));
        putWord(disk, 11, 512);
        putWord(disk, 19, 2880);
        putWord(disk, 24, 18);
        putWord(disk, 26, 2);
        QByteArray image = signature ? encoded(disk, signature) : disk;
        if (!checksum && signature)
            putDoubleWord(image, 0x14, 0);
        const dsk::Decoded d = dsk::decode(toVector(image + after));
        QVERIFY2(int(d.failure.kind) == status, d.failure.why.c_str());
        if (d.failure.failed())
            return;
        QCOMPARE(d.trailing, size_t(trailing));
        QVERIFY(toBytes(d.disk) == disk);
        QCOMPARE(d.diskBytes, size_t(1474560));
    }

    // A compressed header that gives fewer or more sectors than the stream holds: the disk
    // never grows past the geometry's size, and the image is refused.
    void lyingCompressedHeader_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("why");
        QTest::newRow("fewer sectors") << 100 << "more than the 51200 bytes";
        QTest::newRow("more sectors") << 300 << "holds only 102400 of the 153600";
    }

    void lyingCompressedHeader()
    {
        QFETCH(int, stored);
        QFETCH(QString, why);
        QByteArray disk = text(200 * 512);
        disk += QByteArray(1474560 - disk.size(), '\0');
        QByteArray image = encoded(disk, 0x5A);
        QCOMPARE(word(image, 0x22), 200);
        putWord(image, 0x22, stored);
        const dsk::Decoded d = dsk::decode(toVector(image));
        QVERIFY(d.failure.kind == dsk::Failure::Kind::Damaged);
        QVERIFY2(QString::fromStdString(d.failure.why).contains(why), d.failure.why.c_str());
        QVERIFY(d.disk.empty());
    }
};

QTEST_GUILESS_MAIN(TestDskImage)
#include "tst_dskimage.moc"

// The 255-character limit of the program's texts: counted in characters (code points), cut on a
// character's boundary, and copied into byte buffers that hold all 255 of them in UTF-8; and
// names in bytes that are no UTF-8, carried byte for byte.
#include "platform/classlib/ttypes.h"

#include <QTest>

#include <cstring>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// A character outside the basic plane: two UTF-16 units, four bytes in UTF-8.
const QString kClef = QString::fromUtf8("\xF0\x9D\x84\x9E");

QString repeated(const QString &piece, int times)
{
    QString s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

bool wellFormed(const QString &s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate()) {
            if (i + 1 >= s.size() || !s.at(i + 1).isLowSurrogate())
                return false;
            ++i;
        } else if (s.at(i).isLowSurrogate()) {
            return false;
        }
    }
    return true;
}

} // namespace

class TestTexts : public QObject
{
    Q_OBJECT

private slots:
    void cut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString a255(255, u'a');
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("255 ASCII") << a255 << a255;
        QTest::newRow("256 ASCII") << a255 + u'b' << a255;
        QTest::newRow("300 two-byte letters")
                << QString(300, QChar(0xDC)) << QString(255, QChar(0xDC));
        QTest::newRow("140 two-byte letters, 280 bytes")
                << QString(140, QChar(0xDC)) << QString(140, QChar(0xDC));
        QTest::newRow("255 characters outside the basic plane")
                << repeated(kClef, 255) << repeated(kClef, 255);
        QTest::newRow("300 characters outside the basic plane")
                << repeated(kClef, 300) << repeated(kClef, 255);
        QTest::newRow("the last character outside the basic plane")
                << QString(254, u'a') + kClef + u'b' << QString(254, u'a') + kClef;
        QTest::newRow("a character outside the basic plane just past the limit")
                << a255 + kClef << a255;
    }
    void cut()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString got = cutText(text);
        QCOMPARE(got, expected);
        QVERIFY(wellFormed(got));
        QVERIFY(textLength(got) <= MaxTextLength);
        QCOMPARE(textLength(got), textLength(expected));
        // Joining cuts the same way.
        QCOMPARE(joinText(text.left(text.size() / 2), text.mid(text.size() / 2)), expected);
    }

    // Any text of 255 characters fits a buffer of MaxTextBytes whole, NUL included.
    void copyWhole_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ASCII") << QString(255, u'a');
        QTest::newRow("two bytes each") << QString(255, QChar(0xDC));
        QTest::newRow("three bytes each") << QString(255, QChar(0x20AC));
        QTest::newRow("four bytes each") << repeated(kClef, 255);
        QTest::newRow("bytes of another code page") << QString(255, QChar(0xDCE9));
    }
    void copyWhole()
    {
        QFETCH(QString, text);
        char buffer[MaxTextBytes];
        std::memset(buffer, 'x', sizeof buffer);
        copyToBuffer(buffer, sizeof buffer, text);
        QCOMPARE(QByteArray(buffer), hostBytes(text));
        QVERIFY(std::strlen(buffer) < sizeof buffer);
    }

    // A buffer too small for the text holds as many whole characters as fit.
    void copyCut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ASCII") << QStringLiteral("abcdef") << 4 << QStringLiteral("abc");
        QTest::newRow("a two-byte letter at the edge")
                << QString::fromUtf8("ab\xC3\x9C") << 4 << QStringLiteral("ab");
        QTest::newRow("a three-byte letter at the edge")
                << QString::fromUtf8("\xE2\x82\xAC\xE2\x82\xAC") << 6
                << QString::fromUtf8("\xE2\x82\xAC");
        QTest::newRow("a four-byte character at the edge")
                << QStringLiteral("a") + kClef << 5 << QStringLiteral("a");
        QTest::newRow("room for the NUL only") << QStringLiteral("abc") << 1 << QString();
        // One byte each, whatever follows.
        QTest::newRow("bytes of another code page at the edge")
                << QStringLiteral("a") + QChar(0xDCE9) + QChar(0xDCC3) + QChar(0xDCA9) << 4
                << QStringLiteral("a") + QChar(0xDCE9) + QChar(0xDCC3);
        QTest::newRow("a two-byte letter after such a byte")
                << QChar(0xDCE9) + QString::fromUtf8("\xC3\xA9") << 3 << QString(QChar(0xDCE9));
    }
    void copyCut()
    {
        QFETCH(QString, text);
        QFETCH(int, size);
        QFETCH(QString, expected);
        QByteArray buffer(size + 1, 'x'); // one byte beyond, which must stay untouched
        copyToBuffer(buffer.data(), size_t(size), text);
        QCOMPARE(QByteArray(buffer.constData()), hostBytes(expected));
        QCOMPARE(buffer.at(size), 'x');
    }

    // A name's bytes held as a text come back byte for byte: UTF-8 as its characters, every
    // other byte as a unit of its own.
    void hostNames_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const auto unit = [](int byte) { return QString(QChar(char16_t(0xDC00 + byte))); };
        QTest::newRow("ASCII") << "XR_S001.1DK"_ba << QStringLiteral("XR_S001.1DK");
        QTest::newRow("UTF-8") << "Gr\xC3\xBC\xC3\x9F"
                                  "e"_ba
                               << QString::fromUtf8("Grüße");
        QTest::newRow("four bytes") << "\xF0\x9D\x84\x9E"_ba << kClef;
        QTest::newRow("a Latin-1 letter")
                << "XR_S001\xE9.2DK"_ba << QStringLiteral("XR_S001") + unit(0xE9) + u".2DK"_s;
        QTest::newRow("between UTF-8 letters")
                << "\xC3\xA9\xE9\xC3\xA9"_ba
                << QString::fromUtf8("é") + unit(0xE9) + QString::fromUtf8("é");
        QTest::newRow("after a character outside the basic plane")
                << "\xF0\x9D\x84\x9E\xE9"_ba << kClef + unit(0xE9);
        QTest::newRow("a stray continuation byte") << "a\x80"_ba << u"a"_s + unit(0x80);
        QTest::newRow("a sequence cut at the end")
                << "a\xE2\x82"_ba << u"a"_s + unit(0xE2) + unit(0x82);
        QTest::newRow("an overlong slash") << "\xC0\xAF"_ba << unit(0xC0) + unit(0xAF);
        QTest::newRow("an overlong three-byte form")
                << "\xE0\x80\xAF"_ba << unit(0xE0) + unit(0x80) + unit(0xAF);
        // What would decode to one of the units itself stays three bytes.
        QTest::newRow("an encoded surrogate")
                << "\xED\xB3\xA9"_ba << unit(0xED) + unit(0xB3) + unit(0xA9);
        QTest::newRow("past U+10FFFF")
                << "\xF4\x90\x80\x80"_ba << unit(0xF4) + unit(0x90) + unit(0x80) + unit(0x80);
        QTest::newRow("a lead byte no sequence has") << "\xFF"_ba << unit(0xFF);
    }
    void hostNames()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(hostText(bytes), text);
        QCOMPARE(hostBytes(text), bytes);
        QCOMPARE(holdsHostBytes(text), QString::fromUtf8(bytes).toUtf8() != bytes);
        // As drawn: one replacement character a byte, the rest as it is.
        const QString shown = shownText(text);
        QVERIFY(wellFormed(shown));
        QCOMPARE(shown.size(), text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool byte
                    = text.at(i).isLowSurrogate() && !(i > 0 && text.at(i - 1).isHighSurrogate());
            QCOMPARE(shown.at(i), byte ? QChar(QChar::ReplacementCharacter) : text.at(i));
        }
    }

    // Every pair of bytes, and longer runs of random bytes, come back as they were; well-formed
    // UTF-8 among them reads as Qt reads it.
    void hostNamesRoundTrip()
    {
        for (int a = 0; a < 256; ++a) {
            for (int b = 0; b < 256; ++b) {
                const QByteArray bytes {char(a), char(b)};
                const QString text = hostText(bytes);
                if (hostBytes(text) != bytes)
                    QFAIL(qPrintable(QStringLiteral("bytes %1 do not come back")
                                             .arg(QString::fromLatin1(bytes.toHex()))));
                if (!holdsHostBytes(text) && text != QString::fromUtf8(bytes))
                    QFAIL(qPrintable(QStringLiteral("bytes %1 read otherwise than Qt reads them")
                                             .arg(QString::fromLatin1(bytes.toHex()))));
            }
        }
        std::mt19937 random(27);
        for (int i = 0; i < 20000; ++i) {
            QByteArray bytes(int(random() % 12) + 1, '\0');
            for (char &c : bytes) {
                // Mostly the bytes that begin and continue sequences.
                const unsigned r = random();
                c = char(r % 3 == 0 ? 0x80 + r % 0x40 : r % 3 == 1 ? 0xC0 + r % 0x40 : r % 256);
            }
            QCOMPARE(hostBytes(hostText(bytes)), bytes);
        }
    }
};

QTEST_APPLESS_MAIN(TestTexts)
#include "tst_texts.moc"

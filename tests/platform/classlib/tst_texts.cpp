// The 255-character limit of the program's texts: counted in characters (code points), cut on a
// character's boundary, and copied into byte buffers that hold all 255 of them in UTF-8.
#include "platform/classlib/ttypes.h"

#include <QTest>

#include <cstring>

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
    }
    void copyWhole()
    {
        QFETCH(QString, text);
        char buffer[MaxTextBytes];
        std::memset(buffer, 'x', sizeof buffer);
        copyToBuffer(buffer, sizeof buffer, text);
        QCOMPARE(QString::fromUtf8(buffer), text);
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
    }
    void copyCut()
    {
        QFETCH(QString, text);
        QFETCH(int, size);
        QFETCH(QString, expected);
        QByteArray buffer(size + 1, 'x'); // one byte beyond, which must stay untouched
        copyToBuffer(buffer.data(), size_t(size), text);
        QCOMPARE(QString::fromUtf8(buffer.constData()), expected);
        QCOMPARE(buffer.at(size), 'x');
    }
};

QTEST_APPLESS_MAIN(TestTexts)
#include "tst_texts.moc"

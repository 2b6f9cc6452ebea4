/*
 * Runs os2internal::wildMatch over a table of patterns and names and compares each answer with the
 * expected one. match_data() fills the table and QTest calls match() once per row, so a new case
 * needs just a new row. The columns are fetched by name and type, which must agree in both
 * methods. Names are UTF-8 bytes, and several rows pin how many of those bytes one question mark
 * takes.
 */
#include "platform/os2/wildcard.h"

#include <QTest>

class TestWildcard : public QObject
{
    Q_OBJECT

private slots:
    void match_data();
    void match();
};

void TestWildcard::match_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("matches");

    QTest::newRow("star matches all") << QByteArray("*") << QByteArray("a.b.c") << true;
    QTest::newRow("star dot star matches a name without a dot")
            << QByteArray("*.*") << QByteArray("NODOT") << true;
    QTest::newRow("star crosses dots") << QByteArray("a*c") << QByteArray("a.b.c") << true;
    QTest::newRow("letters in any case")
            << QByteArray("*.?DK") << QByteArray("xr_m015.2dk") << true;
    // The two names start with the small and the capital form of one letter, c3 a4 and c3 84.
    // Folding leaves bytes outside ASCII alone, so a4 and 84 differ.
    QTest::newRow("case fold is ASCII only")
            << QByteArray("\xc3\xa4*") << QByteArray("\xc3\x84rger") << false;
    QTest::newRow("question mark is one character")
            << QByteArray("XR_M01?.1DK") << QByteArray("XR_M015.1DK") << true;
    QTest::newRow("question mark is a letter outside ASCII whole")
            << QByteArray("?rger.txt") << QByteArray("\xc3\x84rger.txt") << true;
    // The first mark takes x and the second both bytes c3 84; counted in bytes, the name would
    // need three marks.
    QTest::newRow("question mark, not half of one")
            << QByteArray("??rger.txt") << QByteArray("x\xc3\x84rger.txt") << true;
    // One mark takes all four bytes. The "dk" is appended because a hex escape runs on through hex
    // digits: written in one literal, the d would become part of \x9e.
    QTest::newRow("question mark before a suffix, a character outside the basic plane")
            << QByteArray("*.?dk") << QByteArray("a.\xf0\x9d\x84\x9e").append("dk") << true;
    // c4 would open a two-byte sequence, but a dot follows, so the mark takes that byte alone and
    // leaves the dot to match.
    QTest::newRow("question mark, a byte that starts no sequence")
            << QByteArray("?.1DK") << QByteArray("\xc4.1DK") << true;
    QTest::newRow("question mark, not two")
            << QByteArray("XR_M0?.1DK") << QByteArray("XR_M015.1DK") << false;
    QTest::newRow("question marks may match nothing before a dot")
            << QByteArray("readme??.txt") << QByteArray("readme.txt") << true;
    QTest::newRow("question marks may match nothing at the end")
            << QByteArray("a.b??") << QByteArray("a.b") << true;
    QTest::newRow("question mark not nothing in the middle")
            << QByteArray("a?b") << QByteArray("ab") << false;
    QTest::newRow("trailing dot: a name without an extension")
            << QByteArray("*.") << QByteArray("NODOT") << true;
    QTest::newRow("trailing dot: not a name with one")
            << QByteArray("*.") << QByteArray("a.txt") << false;
    QTest::newRow("name.* matches the bare name")
            << QByteArray("nodot.*") << QByteArray("NODOT") << true;
    QTest::newRow("plain name") << QByteArray("README.TXT") << QByteArray("readme.txt") << true;
    QTest::newRow("plain name, other name")
            << QByteArray("README.TXT") << QByteArray("readme.txt2") << false;
    QTest::newRow("empty name") << QByteArray("?") << QByteArray() << true;
    QTest::newRow("empty name, letter") << QByteArray("a") << QByteArray() << false;
    // The name holds no b, so the match must fail; trying every split between the stars would take
    // far too long.
    QTest::newRow("many stars stay quick")
            << QByteArray("*a*a*a*a*a*a*a*a*a*a*a*a*b") << QByteArray(200, 'a') << false;
}

void TestWildcard::match()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, name);
    QFETCH(bool, matches);
    QCOMPARE(os2internal::wildMatch(std::string_view(pattern.constData(), size_t(pattern.size())),
                                    std::string_view(name.constData(), size_t(name.size()))),
             matches);
}

QTEST_APPLESS_MAIN(TestWildcard)
#include "tst_wildcard.moc"

/*
 * Feeds command-line strings to os2host::splitCommandLine and compares the arguments that come
 * back. split_data() fills the table and Qt Test runs split() once for each row. The rows cover
 * blanks and tabs, double quotes, backslashes before a quote, and text a shell would act on but
 * that must come through unchanged here.
 */
#include "platform/os2/os2host.h"

#include <QTest>

class TestCmdline : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
};

void TestCmdline::split_data()
{
    QTest::addColumn<QByteArray>("inputs");
    QTest::addColumn<QByteArrayList>("expected");

    QTest::newRow("empty") << QByteArray() << QByteArrayList {};
    QTest::newRow("blanks only") << QByteArray(" \t  ") << QByteArrayList {};
    QTest::newRow("svdc extract") << QByteArray(" /ef E:") << QByteArrayList {"/ef", "E:"};
    QTest::newRow("svdc insert") << QByteArray(" /i E:") << QByteArrayList {"/i", "E:"};
    QTest::newRow("loaddskf") << QByteArray(" D:/fix/IMAGE.1DK E: /y/q")
                              << QByteArrayList {"D:/fix/IMAGE.1DK", "E:", "/y/q"};
    QTest::newRow("tabs and runs of blanks")
            << QByteArray("\ta \t  b\t") << QByteArrayList {"a", "b"};
    QTest::newRow("quotes group") << QByteArray(" \"D:/my fix/IMAGE 1.1DK\" E:")
                                  << QByteArrayList {"D:/my fix/IMAGE 1.1DK", "E:"};
    // Quotes may open and close inside a word: they vanish, the blank between them stays, and the
    // whole remains one argument.
    QTest::newRow("quotes inside a word") << QByteArray("a\"b c\"d") << QByteArrayList {"ab cd"};
    QTest::newRow("empty quotes are an argument")
            << QByteArray("a \"\" b") << QByteArrayList {"a", "", "b"};
    QTest::newRow("unclosed quote runs to the end")
            << QByteArray("\"a b") << QByteArrayList {"a b"};
    QTest::newRow("backslashes without a quote stay")
            << QByteArray("D:\\FIXES\\IMAGE.1DK \\\\srv\\x")
            << QByteArrayList {"D:\\FIXES\\IMAGE.1DK", "\\\\srv\\x"};
    // A backslash before a quote makes the quote literal, and pairs ahead of it halve: of the
    // three in the second word, two leave one backslash and the third escapes the quote.
    QTest::newRow("odd backslashes escape a quote")
            << QByteArray("a\\\"b \\\\\\\"c") << QByteArrayList {"a\"b", "\\\"c"};
    // Two backslashes leave one and escape nothing, so the quote closes the group and b becomes an
    // argument of its own.
    QTest::newRow("even backslashes before a quote")
            << QByteArray("\"a\\\\\" b") << QByteArrayList {"a\\", "b"};
    QTest::newRow("shell text is plain text") << QByteArray(" $(touch x);* `id` E:")
                                              << QByteArrayList {"$(touch", "x);*", "`id`", "E:"};
    QTest::newRow("newline is not a separator")
            << QByteArray(" a\nb E:") << QByteArrayList {"a\nb", "E:"};
    QTest::newRow("utf-8 bytes kept")
            << QByteArray(" Fixpäck.1DK") << QByteArrayList {"Fixpäck.1DK"};
}

void TestCmdline::split()
{
    QFETCH(QByteArray, inputs);
    QFETCH(QByteArrayList, expected);
    QByteArrayList got;
    for (const std::string &a :
         os2host::splitCommandLine(std::string_view(inputs.constData(), inputs.size())))
        got << QByteArray::fromStdString(a);
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestCmdline)
#include "tst_cmdline.moc"

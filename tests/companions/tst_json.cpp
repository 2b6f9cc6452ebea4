// The JSON reader of the machine's control socket: what QEMU sends is read exactly, and
// anything else is refused with a reason, never a crash, however deep or damaged.
#include "companions/json.h"

#include <QTest>

// Holds json::parse to three things: one nested reply must come back value for value, a table of
// broken texts must fail, and a string must survive json::quote followed by parse. Qt Test runs
// refused() once per row that refused_data() adds.
class TestJson : public QObject
{
    Q_OBJECT

private slots:
    void answers()
    {
        json::Value v;
        std::string why;
        const std::string text = R"({"return": [{"device": "fd0", "removable": true,
            "inserted": {"file": "/a b/\u00e4\ud83d\ude00.img", "ro": false, "n": -1.5e2},
            "qdev": "/machine/unattached/device[13]", "x": null}], "id": "7"})";
        QVERIFY2(json::parse(text, v, why), why.c_str());
        const json::Value &entry = v["return"].items.at(0);
        QCOMPARE(entry["device"].string(), std::string("fd0"));
        QVERIFY(entry["removable"].isTrue());
        // The surrogate pair d83d de00 joins to U+1F600, four bytes in UTF-8; U+00E4 takes two.
        QCOMPARE(entry["inserted"]["file"].string(),
                 std::string("/a b/\xC3\xA4\xF0\x9F\x98\x80.img"));
        QVERIFY(entry["inserted"]["ro"].is(json::Value::Type::Bool));
        QVERIFY(!entry["inserted"]["ro"].isTrue());
        QCOMPARE(entry["inserted"]["n"].number, -150.0);
        // has() must tell a key that holds null from one that is absent.
        QVERIFY(entry.has("x") && entry["x"].is(json::Value::Type::Null));
        QVERIFY(!entry.has("missing"));
        // Lookups chained through an absent key must end in an empty string.
        QCOMPARE(entry["missing"]["deeper"].string(), std::string());
        QCOMPARE(v["id"].string(), std::string("7"));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("cut object") << QByteArray("{\"return\": {");
        QTest::newRow("cut string") << QByteArray("{\"a\": \"abc");
        QTest::newRow("cut escape") << QByteArray("\"\\u12");
        QTest::newRow("lone high surrogate") << QByteArray("\"\\ud83d\"");
        QTest::newRow("lone low surrogate") << QByteArray("\"\\ude00\"");
        QTest::newRow("unknown escape") << QByteArray("\"\\x41\"");
        QTest::newRow("control character") << QByteArray("\"a\nb\"");
        QTest::newRow("missing colon") << QByteArray("{\"a\" 1}");
        QTest::newRow("trailing comma") << QByteArray("[1,]");
        QTest::newRow("two values") << QByteArray("{} {}");
        QTest::newRow("bare word") << QByteArray("nul");
        QTest::newRow("number without digits") << QByteArray("-");
        // The brackets balance, so only a limit on nesting can refuse this row.
        QTest::newRow("too deep") << QByteArray(100000, '[') + QByteArray(100000, ']');
    }

    void refused()
    {
        QFETCH(QByteArray, text);
        json::Value v;
        // The preset text shows whether parse wrote a reason of its own.
        std::string why = "unset";
        QVERIFY(!json::parse(std::string_view(text.constData(), size_t(text.size())), v, why));
        QVERIFY(why != "unset" && !why.empty());
    }

    void quoting()
    {
        // The slash also ends the \x01 escape, which would otherwise take in any hex digits after
        // it.
        const std::string raw = std::string("a\"b\\c\n\x01/\xC3\xA4");
        json::Value v;
        std::string why;
        QVERIFY2(json::parse(json::quote(raw), v, why), why.c_str());
        QCOMPARE(v.string(), raw);
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"

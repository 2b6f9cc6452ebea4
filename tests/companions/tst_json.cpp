// The JSON reader of the machine's control socket: what QEMU sends is read exactly, and
// anything else is refused with a reason, never a crash, however deep or damaged.
#include "machine/qmp.h"

#include <QTest>

using vm::qmp::Json;
namespace qmp = vm::qmp;

class TestJson : public QObject
{
    Q_OBJECT

private slots:
    void answers()
    {
        Json v;
        std::string why;
        const std::string text = R"({"return": [{"device": "fd0", "removable": true,
            "inserted": {"file": "/a b/\u00e4\ud83d\ude00.img", "ro": false, "n": -1.5e2},
            "qdev": "/machine/unattached/device[13]", "x": null}], "id": "7"})";
        QVERIFY2(qmp::parse(text, v, why), why.c_str());
        const Json &entry = qmp::member(v, "return").at(0);
        QCOMPARE(qmp::text(qmp::member(entry, "device")), std::string("fd0"));
        QVERIFY(qmp::isTrue(qmp::member(entry, "removable")));
        const Json &inserted = qmp::member(entry, "inserted");
        QCOMPARE(qmp::text(qmp::member(inserted, "file")),
                 std::string("/a b/\xC3\xA4\xF0\x9F\x98\x80.img"));
        QVERIFY(qmp::member(inserted, "ro").is_boolean());
        QVERIFY(!qmp::isTrue(qmp::member(inserted, "ro")));
        QCOMPARE(qmp::member(inserted, "n").get<double>(), -150.0);
        QVERIFY(qmp::has(entry, "x") && qmp::member(entry, "x").is_null());
        QVERIFY(!qmp::has(entry, "missing"));
        QCOMPARE(qmp::text(qmp::member(qmp::member(entry, "missing"), "deeper")), std::string());
        QCOMPARE(qmp::text(qmp::member(v, "id")), std::string("7"));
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
        QTest::newRow("too deep") << QByteArray(100000, '[') + QByteArray(100000, ']');
        QTest::newRow("one level too deep")
                << QByteArray(qmp::kMaxDepth + 1, '[') + "1" + QByteArray(qmp::kMaxDepth + 1, ']');
        QTest::newRow("no UTF-8") << QByteArray("\"\xC3\"");
    }

    void refused()
    {
        QFETCH(QByteArray, text);
        Json v;
        std::string why = "unset";
        QVERIFY(!qmp::parse(std::string_view(text.constData(), size_t(text.size())), v, why));
        QVERIFY(why != "unset" && !why.empty());
    }

    // As deep as the reader allows, a value reads whole.
    void deepest()
    {
        const QByteArray text
                = QByteArray(qmp::kMaxDepth, '[') + "\"x\"" + QByteArray(qmp::kMaxDepth, ']');
        Json v;
        std::string why;
        QVERIFY2(qmp::parse(std::string_view(text.constData(), size_t(text.size())), v, why),
                 why.c_str());
        const Json *at = &v;
        for (int i = 0; i < qmp::kMaxDepth; ++i)
            at = &at->at(0);
        QCOMPARE(qmp::text(*at), std::string("x"));
    }

    void quoting()
    {
        const std::string raw = std::string("a\"b\\c\n\x01/\xC3\xA4");
        Json v;
        std::string why;
        QVERIFY2(qmp::parse(Json(raw).dump(), v, why), why.c_str());
        QCOMPARE(qmp::text(v), raw);
        // A name in bytes that are no UTF-8 cannot go into a command.
        QVERIFY(qmp::carries(Json {{"filename", raw}}));
        QVERIFY(!qmp::carries(Json {{"filename", std::string("/x/\xE4.img")}}));
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"

// The JSON reader of the machine's control socket: what QEMU sends is read exactly, and
// anything else is refused with a reason, never a crash, however deep or damaged; the stream
// is cut into its messages wherever the reads cut it; a TCP address is read as QEMU writes it.
#include "machine/qmp.h"

#include <QTest>

using vm::qmp::Json;
namespace qmp = vm::qmp;

// Runs the parser, the message framer and the TCP address reader of vm::qmp on fixed texts and
// compares what comes out with values written beside them. Where a slot has a twin ending in
// _data, Qt Test calls the twin first and then runs the slot once for each row, so a row's columns
// must match the QFETCH names and types. The framing tests feed a Framer and drain it, and parse
// what it cuts out, the order in which a stream becomes values. No state is kept between slots or
// rows.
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
        // The type is checked apart from the value, so that a false read as another kind of value
        // shows.
        QVERIFY(qmp::member(inserted, "ro").is_boolean());
        QVERIFY(!qmp::isTrue(qmp::member(inserted, "ro")));
        QCOMPARE(qmp::member(inserted, "n").get<double>(), -150.0);
        // A member that is null is still present: has() tells it from one that is missing.
        QVERIFY(qmp::has(entry, "x") && qmp::member(entry, "x").is_null());
        QVERIFY(!qmp::has(entry, "missing"));
        // Lookups can be chained without a check at each step: a missing member can itself be
        // asked for a member, and the text at the end is empty.
        QCOMPARE(qmp::text(qmp::member(qmp::member(entry, "missing"), "deeper")), std::string());
        QCOMPARE(qmp::text(qmp::member(v, "id")), std::string("7"));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("cut object") << QByteArray("{\"return\": {");
        QTest::newRow("cut string") << QByteArray("{\"a\": \"abc");
        // Only two of the four hex digits, then the end of the input.
        QTest::newRow("cut escape") << QByteArray("\"\\u12");
        QTest::newRow("lone high surrogate") << QByteArray("\"\\ud83d\"");
        QTest::newRow("lone low surrogate") << QByteArray("\"\\ude00\"");
        QTest::newRow("unknown escape") << QByteArray("\"\\x41\"");
        // JSON wants a newline inside a string escaped; here the byte itself stands there.
        QTest::newRow("control character") << QByteArray("\"a\nb\"");
        QTest::newRow("missing colon") << QByteArray("{\"a\" 1}");
        QTest::newRow("trailing comma") << QByteArray("[1,]");
        QTest::newRow("two values") << QByteArray("{} {}");
        QTest::newRow("bare word") << QByteArray("nul");
        QTest::newRow("number without digits") << QByteArray("-");
        // The brackets balance, so depth is the only fault. A reader that recursed without a limit
        // could run out of stack here.
        QTest::newRow("too deep") << QByteArray(100000, '[') + QByteArray(100000, ']');
        // With deepest(), which reads kMaxDepth levels, this pins the limit from both sides.
        QTest::newRow("one level too deep")
                << QByteArray(qmp::kMaxDepth + 1, '[') + "1" + QByteArray(qmp::kMaxDepth + 1, ']');
        // C3 opens a two-byte sequence, but the closing quote follows instead of a continuation
        // byte.
        QTest::newRow("no UTF-8") << QByteArray("\"\xC3\"");
    }

    void refused()
    {
        QFETCH(QByteArray, text);
        Json v;
        // Preset, so that a refusal that writes no reason is told from one that does.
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
        // Goes down one list per level; after kMaxDepth steps it must stand on the string itself.
        const Json *at = &v;
        for (int i = 0; i < qmp::kMaxDepth; ++i)
            at = &at->at(0);
        QCOMPARE(qmp::text(*at), std::string("x"));
    }

    void quoting()
    {
        // A quote, a backslash, a newline, a control character and a two-byte letter: what dump()
        // escapes, parse() must give back byte for byte.
        const std::string raw = std::string("a\"b\\c\n\x01/\xC3\xA4");
        Json v;
        std::string why;
        QVERIFY2(qmp::parse(Json(raw).dump(), v, why), why.c_str());
        QCOMPARE(qmp::text(v), raw);
        // A name in bytes that are no UTF-8 cannot go into a command.
        QVERIFY(qmp::carries(Json {{"filename", raw}}));
        QVERIFY(!qmp::carries(Json {{"filename", std::string("/x/\xE4.img")}}));
    }

    // Messages as monitors send them, fed in pieces of every size: each message whole, in
    // order, whatever whitespace stands before, between and inside them.
    void framing_data()
    {
        QTest::addColumn<QByteArray>("stream");
        // The exact bytes expected: whitespace inside a message is kept, whitespace around it
        // dropped.
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::newRow("one per line")
                << QByteArray("{\"QMP\": {}}\r\n{\"return\": {}, \"id\": \"1\"}\r\n")
                << QList<QByteArray> {"{\"QMP\": {}}", "{\"return\": {}, \"id\": \"1\"}"};
        QTest::newRow("pretty-printed, CR LF")
                << QByteArray("{\r\n    \"return\": [\r\n        {\r\n            \"device\": "
                              "\"fd0\"\r\n        }\r\n    ],\r\n    \"id\": \"2\"\r\n}\r\n")
                << QList<QByteArray> {"{\r\n    \"return\": [\r\n        {\r\n            "
                                      "\"device\": \"fd0\"\r\n        }\r\n    ],\r\n    "
                                      "\"id\": \"2\"\r\n}"};
        QTest::newRow("two on one line, tabs between")
                << QByteArray("\t{\"a\": 1}\t \t{\"b\": [2, {\"c\": 3}]}\n")
                << QList<QByteArray> {"{\"a\": 1}", "{\"b\": [2, {\"c\": 3}]}"};
        QTest::newRow("braces and quotes inside strings")
                << QByteArray("{\"desc\": \"a } ] { \\\" \\\\\"} {\"x\": \"\\\\\"}")
                << QList<QByteArray> {"{\"desc\": \"a } ] { \\\" \\\\\"}", "{\"x\": \"\\\\\"}"};
    }
    void framing()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QList<QByteArray>, messages);
        // Size 1 cuts between all bytes, the largest size hands over the whole stream at once. The
        // first row has 40 bytes: in pieces of 7 the last holds 5, hence the min below.
        for (int piece = 1; piece <= stream.size(); ++piece) {
            qmp::Framer framer;
            QList<QByteArray> got;
            for (int at = 0; at < stream.size(); at += piece) {
                framer.feed(std::string_view(stream.constData() + at,
                                             size_t(std::min<int>(piece, stream.size() - at))));
                std::string message;
                qmp::Framer::Next next;
                // Drained after each piece, as one piece can complete several messages.
                while ((next = framer.next(message)) == qmp::Framer::Next::Message)
                    got.append(QByteArray::fromStdString(message));
                // A message still incomplete is None, not Bad: more bytes may follow.
                QVERIFY(next == qmp::Framer::Next::None);
            }
            QCOMPARE(got, messages);
            for (const QByteArray &m : got) {
                Json v;
                std::string why;
                QVERIFY2(qmp::parse(m.toStdString(), v, why), why.c_str());
            }
        }
    }

    // What stands at the top of the stream and is no object: refused there, what came before
    // it still taken.
    void framingRefused_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("before");
        // What rest() must hold after the refusal, from the first byte that does not fit.
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("the human monitor") << QByteArray("QEMU 7.2.22 monitor - type 'help'") << 0
                                           << QByteArray("QEMU 7.2.22 monitor - type 'help'");
        QTest::newRow("a list at the top") << QByteArray("{}\n[1]") << 1 << QByteArray("[1]");
        // The space before x is skipped, and the object after it is not taken.
        QTest::newRow("a word between") << QByteArray("{} x {}") << 1 << QByteArray("x {}");
        // The first ] closes the list; the second meets an open object, and the rest starts there,
        // not at the object's beginning.
        QTest::newRow("an object closed as a list")
                << QByteArray("{\"a\": [1]]") << 0 << QByteArray("]");
    }
    void framingRefused()
    {
        QFETCH(QByteArray, stream);
        QFETCH(int, before);
        QFETCH(QByteArray, rest);
        qmp::Framer framer;
        framer.feed(stream.toStdString());
        std::string message;
        for (int i = 0; i < before; ++i)
            QCOMPARE(framer.next(message), qmp::Framer::Next::Message);
        QCOMPARE(framer.next(message), qmp::Framer::Next::Bad);
        QCOMPARE(QByteArray::fromStdString(std::string(framer.rest())), rest);
    }

    // QEMU's own form of a TCP address; host names are not looked up.
    void tcpAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host"); // empty: refused
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("local");
        QTest::newRow("IPv4") << "tcp:127.0.0.1:4444"
                              << "127.0.0.1" << 4444 << true;
        QTest::newRow("IPv4, not this machine") << "tcp:192.168.1.5:4444"
                                                << "192.168.1.5" << 4444 << false;
        // The brackets part the address's own colons from the port's; the host is expected without
        // them.
        QTest::newRow("IPv6 in brackets") << "tcp:[::1]:4444"
                                          << "::1" << 4444 << true;
        QTest::newRow("IPv6, not this machine") << "tcp:[fe80::1]:1"
                                                << "fe80::1" << 1 << false;
        // The host comes back in small letters, and 65535 is the highest port taken.
        QTest::newRow("localhost") << "tcp:LocalHost:65535"
                                   << "localhost" << 65535 << true;
        QTest::newRow("a host name") << "tcp:vmhost:4444"
                                     << "" << 0 << false;
        // Ambiguous: 4444 could be the port or the last group of the address.
        QTest::newRow("IPv6 without brackets") << "tcp:::1:4444"
                                               << "" << 0 << false;
        QTest::newRow("no port") << "tcp:127.0.0.1"
                                 << "" << 0 << false;
        // 0 and 65536 lie just outside the range; rows above take 1 and 65535.
        QTest::newRow("port 0") << "tcp:127.0.0.1:0"
                                << "" << 0 << false;
        QTest::newRow("port too large") << "tcp:127.0.0.1:65536"
                                        << "" << 0 << false;
        // Digits at the start are not enough: 44 must not be taken as the port.
        QTest::newRow("port not a number") << "tcp:127.0.0.1:44a"
                                           << "" << 0 << false;
        QTest::newRow("brackets not closed") << "tcp:[::1:4444"
                                             << "" << 0 << false;
    }
    void tcpAddresses()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(bool, local);
        vm::qmp::Endpoint e;
        std::string why;
        const bool ok = vm::qmp::parseTcp(text.toStdString(), e, why);
        // An empty host in the row stands for a refusal, so this checks both outcomes.
        QCOMPARE(ok, !host.isEmpty());
        if (!ok) {
            QVERIFY(!why.empty());
            return;
        }
        QCOMPARE(QString::fromStdString(e.host), host);
        QCOMPARE(e.port, port);
        QCOMPARE(e.local(), local);
        // Written back as it is bound, and read so again.
        vm::qmp::Endpoint again;
        QVERIFY(vm::qmp::parseTcp(e.text(), again, why));
        // Texts are compared, so the written form must be stable: LocalHost, once read, stays
        // localhost.
        QCOMPARE(again.text(), e.text());
    }
};

// Runs the slots without a GUI. The .moc is included because a class with Q_OBJECT is defined in
// this source file, not in a header.
QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"

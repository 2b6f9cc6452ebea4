// Whether another user can reach a file, judged without being that user (machine/access.h),
// against what the kernel itself lets that user do: each row sets a folder's owner, group,
// mode and ACL (with setfacl) and compares the judgment with the user's own attempt to pass it
// (the launcher's --unprivileged, as nobody). Root only.
#include "machine/access.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

bool run(const QString &program, const QStringList &args, int *code = nullptr)
{
    QProcess p;
    p.start(program, args);
    const bool ended = p.waitForFinished(30000);
    if (code)
        *code = p.exitCode();
    if (!ended || p.exitStatus() != QProcess::NormalExit)
        return false;
    return p.exitCode() == 0;
}

} // namespace

class TestAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(::geteuid() == 0, "the access tests need root (chown)"); }

    void folders_data()
    {
        QTest::addColumn<QString>("owner"); // "root" or "nobody"
        QTest::addColumn<QString>("group"); // "root" or "nogroup"
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("acl"); // setfacl -m entries
        QTest::addColumn<bool>("passes");
        QTest::newRow("0700 of root") << "root"
                                      << "root" << 0700 << QStringList() << false;
        QTest::newRow("0750 of root") << "root"
                                      << "root" << 0750 << QStringList() << false;
        QTest::newRow("0711 of root") << "root"
                                      << "root" << 0711 << QStringList() << true;
        QTest::newRow("0750, the user's group") << "root"
                                                << "nogroup" << 0750 << QStringList() << true;
        QTest::newRow("0705, the user's group without x")
                << "root"
                << "nogroup" << 0705 << QStringList() << false;
        QTest::newRow("0071, the owner may not") << "nobody"
                                                 << "root" << 0071 << QStringList() << false;
        QTest::newRow("0700 and the user named")
                << "root"
                << "root" << 0700 << QStringList {"u:nobody:x"} << true;
        QTest::newRow("the user named, the mask without x")
                << "root"
                << "root" << 0700 << QStringList {"u:nobody:x", "m::r"} << false;
        QTest::newRow("the user named without x, others with")
                << "root"
                << "root" << 0701 << QStringList {"u:nobody:r"} << false;
        QTest::newRow("0700 and the user's group named")
                << "root"
                << "root" << 0700 << QStringList {"g:nogroup:x"} << true;
        QTest::newRow("a named group without x keeps others' x away")
                << "root"
                << "root" << 0701 << QStringList {"g:nogroup:r"} << false;
    }

    void folders()
    {
        QFETCH(QString, owner);
        QFETCH(QString, group);
        QFETCH(int, mode);
        QFETCH(QStringList, acl);
        QFETCH(bool, passes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString folder = dir.filePath(QStringLiteral("folder"));
        const QString file = folder + QStringLiteral("/medium.img");
        QVERIFY(QDir().mkpath(folder));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        const QByteArray name = QFile::encodeName(folder);
        QCOMPARE(::chown(name.constData(), owner == u"root" ? 0 : kNobody,
                         group == u"root" ? 0 : kNogroup),
                 0);
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        for (const QString &entry : acl)
            QVERIFY2(run(QStringLiteral("setfacl"), {QStringLiteral("-m"), entry, folder}),
                     "setfacl failed (the package acl)");

        const vm::Reach r = vm::reach(file.toStdString(), vm::userOf(kNobody, kNogroup));
        QCOMPARE(r.err, 0);
        const bool judged = std::find(r.blocked.begin(), r.blocked.end(),
                                      QDir(folder).canonicalPath().toStdString())
                == r.blocked.end();
        QCOMPARE(judged, passes);
        // The kernel's own answer, for nobody, where the way to the folder is open to it (not
        // under a folder of mode 0700, such as a checkout under /root).
        if (r.blocked.size() == (passes ? 0u : 1u)) {
            int code = -1;
            run(QStringLiteral(PAKMULE_LAUNCH),
                {QStringLiteral("--unprivileged"), QStringLiteral("--"), QStringLiteral("test"),
                 QStringLiteral("-r"), file},
                &code);
            QCOMPARE(code == 0, passes);
        }
    }

    // The file itself, once the way is open: read by its own mode and ACL.
    void file_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("acl");
        QTest::addColumn<bool>("readable");
        QTest::newRow("0644") << 0644 << QStringList() << true;
        QTest::newRow("0600") << 0600 << QStringList() << false;
        QTest::newRow("0600 and the user named") << 0600 << QStringList {"u:nobody:r"} << true;
    }

    void file()
    {
        QFETCH(int, mode);
        QFETCH(QStringList, acl);
        QFETCH(bool, readable);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        const QString file = dir.filePath(QStringLiteral("medium.img"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
        for (const QString &entry : acl)
            QVERIFY2(run(QStringLiteral("setfacl"), {QStringLiteral("-m"), entry, file}),
                     "setfacl failed (the package acl)");
        const vm::Reach r = vm::reach(file.toStdString(), vm::userOf(kNobody, kNogroup));
        QCOMPARE(r.readable, readable);
        if (r.blocked.empty()) {
            int code = -1;
            run(QStringLiteral(PAKMULE_LAUNCH),
                {QStringLiteral("--unprivileged"), QStringLiteral("--"), QStringLiteral("test"),
                 QStringLiteral("-r"), file},
                &code);
            QCOMPARE(code == 0, readable);
        }
    }

    void userAndGroups()
    {
        const vm::User root = vm::userOf(0, 0);
        QCOMPARE(root.name, std::string("root"));
        QVERIFY(std::find(root.groups.begin(), root.groups.end(), gid_t(0)) != root.groups.end());
        // A number the system names no user by stays a number.
        QCOMPARE(vm::userOf(4000123, 4000123).name, std::string("4000123"));
    }
};

QTEST_GUILESS_MAIN(TestAccess)
#include "tst_access.moc"

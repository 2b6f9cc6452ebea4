// Whether a user can reach a file, judged without being that user (machine/access.h), against
// what the kernel itself lets that user do: each row sets a folder's owner, group, mode and
// ACL (with setfacl) and compares the judgment with the user's own attempt to pass it. The
// user is this one, root, without its privileges (the tests' one way to drop them,
// testsupport::withoutPrivileges), for whom file modes hold as for anyone; the other user is
// nobody. Root only.
#include "machine/access.h"
#include "tests/support/privileges.h"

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

bool run(const QStringList &command, int *code = nullptr)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    const bool ended = p.waitForFinished(30000);
    if (code)
        *code = p.exitCode();
    if (!ended || p.exitStatus() != QProcess::NormalExit)
        return false;
    return p.exitCode() == 0;
}

// This process's user without its privileges, with every group it is in.
vm::User self()
{
    vm::User user = vm::userOf(::getuid(), ::getgid());
    user.overridesModes = false;
    std::vector<gid_t> groups(size_t(::getgroups(0, nullptr)));
    groups.resize(size_t(::getgroups(int(groups.size()), groups.data())));
    groups.push_back(::getgid());
    user.groups = groups;
    return user;
}

// Whether this user, without its privileges, may read `file`: the kernel's own answer, as the
// exit code of test -r (the launcher's LaunchNotPossible where there is no user namespace).
int kernelOnReading(const QString &file)
{
    int code = -1;
    run(testsupport::withoutPrivileges({QStringLiteral("test"), QStringLiteral("-r"), file}),
        &code);
    return code;
}

} // namespace

class TestAccess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(::geteuid() == 0, "the access tests need root (chown)"); }

    void folders_data()
    {
        // The user judged is root, the other one nobody.
        QTest::addColumn<QString>("owner"); // "root" or "nobody"
        QTest::addColumn<QString>("group"); // "root" or "nogroup"
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("acl"); // setfacl -m entries
        QTest::addColumn<bool>("passes");
        QTest::newRow("0700 of another") << "nobody"
                                         << "nogroup" << 0700 << QStringList() << false;
        QTest::newRow("0750 of another") << "nobody"
                                         << "nogroup" << 0750 << QStringList() << false;
        QTest::newRow("0711 of another") << "nobody"
                                         << "nogroup" << 0711 << QStringList() << true;
        QTest::newRow("0700, the user's own") << "root"
                                              << "nogroup" << 0700 << QStringList() << true;
        QTest::newRow("0750, the user's group") << "nobody"
                                                << "root" << 0750 << QStringList() << true;
        QTest::newRow("0705, the user's group without x")
                << "nobody"
                << "root" << 0705 << QStringList() << false;
        QTest::newRow("0071, the owner may not") << "root"
                                                 << "root" << 0071 << QStringList() << false;
        QTest::newRow("0700 and the user named")
                << "nobody"
                << "nogroup" << 0700 << QStringList {"u:root:x"} << true;
        QTest::newRow("the user named, the mask without x")
                << "nobody"
                << "nogroup" << 0700 << QStringList {"u:root:x", "m::r"} << false;
        QTest::newRow("the user named without x, others with")
                << "nobody"
                << "nogroup" << 0701 << QStringList {"u:root:r"} << false;
        QTest::newRow("0700 and the user's group named")
                << "nobody"
                << "nogroup" << 0700 << QStringList {"g:root:x"} << true;
        QTest::newRow("a named group without x keeps others' x away")
                << "nobody"
                << "nogroup" << 0701 << QStringList {"g:root:r"} << false;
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
            QVERIFY2(run({QStringLiteral("setfacl"), QStringLiteral("-m"), entry, folder}),
                     "setfacl failed (the package acl)");

        const vm::Reach r = vm::reach(file.toStdString(), self());
        QCOMPARE(r.err, 0);
        const bool judged = std::find(r.blocked.begin(), r.blocked.end(),
                                      QDir(folder).canonicalPath().toStdString())
                == r.blocked.end();
        QCOMPARE(judged, passes);
        // The kernel's own answer, where the way to the folder is open to the user.
        if (r.blocked.size() == (passes ? 0u : 1u)) {
            const int code = kernelOnReading(file);
            if (code == testsupport::LaunchNotPossible)
                QSKIP("no user namespace here, so the kernel cannot be asked");
            QCOMPARE(code == 0, passes);
        }
    }

    // The file itself, once the way is open: read by its own mode and ACL.
    void file_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("acl");
        QTest::addColumn<bool>("readable");
        QTest::newRow("0644 of another") << 0644 << QStringList() << true;
        QTest::newRow("0600 of another") << 0600 << QStringList() << false;
        QTest::newRow("0600 and the user named") << 0600 << QStringList {"u:root:r"} << true;
        QTest::newRow("0640, the user's group named") << 0640 << QStringList {"g:root:r"} << true;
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
        const QByteArray name = QFile::encodeName(file);
        QCOMPARE(::chown(name.constData(), kNobody, kNogroup), 0);
        QCOMPARE(::chmod(name.constData(), mode_t(mode)), 0);
        for (const QString &entry : acl)
            QVERIFY2(run({QStringLiteral("setfacl"), QStringLiteral("-m"), entry, file}),
                     "setfacl failed (the package acl)");
        const vm::Reach r = vm::reach(file.toStdString(), self());
        QCOMPARE(r.readable, readable);
        if (r.blocked.empty()) {
            const int code = kernelOnReading(file);
            if (code == testsupport::LaunchNotPossible)
                QSKIP("no user namespace here, so the kernel cannot be asked");
            QCOMPARE(code == 0, readable);
        }
    }

    void userAndGroups()
    {
        const vm::User root = vm::userOf(0, 0);
        QCOMPARE(root.name, std::string("root"));
        // Root with its capabilities passes where modes and ACLs let no one.
        QVERIFY(root.overridesModes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString closed = dir.filePath(QStringLiteral("closed"));
        QVERIFY(QDir().mkpath(closed));
        QCOMPARE(::chown(QFile::encodeName(closed).constData(), kNobody, kNogroup), 0);
        QCOMPARE(::chmod(QFile::encodeName(closed).constData(), 0), 0);
        const vm::Reach r = vm::reach(closed.toStdString(), root);
        QCOMPARE(r.err, 0);
        QVERIFY(r.blocked.empty() && r.readable);
        QVERIFY(!vm::userOf(kNobody, kNogroup).overridesModes);
        QVERIFY(std::find(root.groups.begin(), root.groups.end(), gid_t(0)) != root.groups.end());
        // A number the system names no user by stays a number.
        QCOMPARE(vm::userOf(4000123, 4000123).name, std::string("4000123"));
    }
};

QTEST_GUILESS_MAIN(TestAccess)
#include "tst_access.moc"

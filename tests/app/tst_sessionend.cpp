// The end of the desktop session, through the real program (pakmule_driver) on its own X
// server (Xvfb) and a session manager of this test's own that speaks the X session management
// protocol: asked for its data at logout, Pakmule saves its settings and goes on running; told
// to die, it ends as Exit does; a cancelled logout leaves it running.
#include "support_driven.h"
#include "tests/support/processes.h"
#include "tests/support/standins.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// A bound for a program that hangs, not a measure of speed.
constexpr int kHangGuard = 60000;

// The smallest session manager that a Qt program talks to: it registers one client, asks it
// to save itself, and tells it to die or that the shutdown was cancelled. It answers from a
// thread of its own, which alone calls the session libraries: the client waits for its
// answers while the test waits for the client.
class SessionManager
{
public:
    ~SessionManager()
    {
        if (m_thread.joinable()) {
            post({});
            m_thread.join();
        }
        if (m_client)
            SmsCleanUp(m_client);
        for (IceConn c : m_connections) {
            IceSetShutdownNegotiation(c, False);
            IceCloseConnection(c);
        }
        if (m_listeners)
            IceFreeListenObjs(m_count, m_listeners);
        if (m_wake >= 0)
            close(m_wake);
    }

    // Listens, and starts answering on its own thread.
    bool listen(QString *error)
    {
        char text[256] = {};
        // An abrupt end of the client must not end this process (ICE's default does exit).
        IceSetIOErrorHandler([](IceConn) {});
        if (!SmsInitialize("pakmule-test", "1", &SessionManager::newClient, this,
                           &SessionManager::anyHost, sizeof text, text)
            || !IceListenForConnections(&m_count, &m_listeners, sizeof text, text)) {
            *error = QString::fromLocal8Bit(text);
            return false;
        }
        for (int i = 0; i < m_count; ++i)
            IceSetHostBasedAuthProc(m_listeners[i], &SessionManager::anyHost);
        char *ids = IceComposeNetworkIdList(m_count, m_listeners);
        m_address = QString::fromLatin1(ids);
        std::free(ids);
        m_wake = eventfd(0, EFD_CLOEXEC);
        if (m_wake < 0) {
            *error = QString::fromLocal8Bit(strerror(errno));
            return false;
        }
        m_thread = std::thread([this] { serve(); });
        return true;
    }

    QString address() const { return m_address; }
    bool registered() const { return m_registered; }
    int savesDone() const { return m_savesDone; }
    bool lastSaveSucceeded() const { return m_success; }
    bool closed() const { return m_closed; }

    // A logout (shutdown) or a checkpoint; both kinds of data, no interaction with the user.
    void saveYourself(bool shutdown)
    {
        post([this, shutdown] {
            SmsSaveYourself(m_client, SmSaveBoth, shutdown ? True : False, SmInteractStyleNone,
                            False);
        });
    }
    void die()
    {
        post([this] { SmsDie(m_client); });
    }
    void shutdownCancelled()
    {
        post([this] { SmsShutdownCancelled(m_client); });
    }

private:
    static Bool anyHost(char *) { return True; }

    // An empty request ends the thread.
    void post(std::function<void()> request)
    {
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(std::move(request));
        }
        const uint64_t one = 1;
        while (write(m_wake, &one, sizeof one) < 0 && errno == EINTR) { }
    }

    void serve()
    {
        for (;;) {
            std::vector<pollfd> fds {{m_wake, POLLIN, 0}};
            for (int i = 0; i < m_count; ++i)
                fds.push_back({IceGetListenConnectionNumber(m_listeners[i]), POLLIN, 0});
            // A connection may close while the ones before it are served.
            const QList<IceConn> polled = m_connections;
            for (IceConn c : polled)
                fds.push_back({IceConnectionNumber(c), POLLIN, 0});
            if (poll(fds.data(), nfds_t(fds.size()), -1) < 0)
                continue;
            if (fds[0].revents) {
                uint64_t count;
                while (read(m_wake, &count, sizeof count) < 0 && errno == EINTR) { }
                std::deque<std::function<void()>> requests;
                {
                    std::lock_guard lock(m_mutex);
                    requests.swap(m_requests);
                }
                for (const auto &r : requests) {
                    if (!r)
                        return;
                    if (m_client)
                        r();
                }
            }
            for (int i = 0; i < m_count; ++i) {
                if (fds[size_t(1 + i)].revents)
                    accept(m_listeners[i]);
            }
            QList<IceConn> gone;
            for (qsizetype k = 0; k < polled.size(); ++k) {
                IceConn c = polled[k];
                if (fds[size_t(1 + m_count + k)].revents && m_connections.contains(c)
                    && IceProcessMessages(c, nullptr, nullptr) == IceProcessMessagesIOError)
                    gone.append(c);
            }
            for (IceConn c : gone) {
                m_connections.removeOne(c);
                if (m_client && SmsGetIceConnection(m_client) == c) {
                    SmsCleanUp(m_client);
                    m_client = nullptr;
                }
                IceSetShutdownNegotiation(c, False);
                IceCloseConnection(c);
                m_closed = true;
            }
        }
    }

    void accept(IceListenObj listener)
    {
        IceAcceptStatus status;
        IceConn c = IceAcceptConnection(listener, &status);
        if (c && status == IceAcceptSuccess)
            m_connections.append(c);
    }

    static Status newClient(SmsConn, SmPointer data, unsigned long *mask, SmsCallbacks *cb, char **)
    {
        auto *self = static_cast<SessionManager *>(data);
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
                | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask
                | SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask
                | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
        cb->register_client = {&SessionManager::registerClient, self};
        cb->interact_request = {[](SmsConn c, SmPointer, int) { SmsInteract(c); }, self};
        cb->interact_done = {[](SmsConn, SmPointer, Bool) {}, self};
        cb->save_yourself_request = {[](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}, self};
        cb->save_yourself_phase2_request
                = {[](SmsConn c, SmPointer) { SmsSaveYourselfPhase2(c); }, self};
        cb->save_yourself_done = {[](SmsConn, SmPointer d, Bool success) {
                                      auto *s = static_cast<SessionManager *>(d);
                                      s->m_success = success;
                                      ++s->m_savesDone;
                                  },
                                  self};
        cb->close_connection = {[](SmsConn c, SmPointer d, int count, char **reasons) {
                                    auto *s = static_cast<SessionManager *>(d);
                                    SmFreeReasons(count, reasons);
                                    IceConn ice = SmsGetIceConnection(c);
                                    if (s->m_client == c)
                                        s->m_client = nullptr;
                                    SmsCleanUp(c);
                                    s->m_connections.removeOne(ice);
                                    // Closed at once (freed as its messages are done), without
                                    // asking a client that has gone.
                                    IceSetShutdownNegotiation(ice, False);
                                    IceCloseConnection(ice);
                                    s->m_closed = true;
                                },
                                self};
        cb->set_properties = {[](SmsConn, SmPointer, int count, SmProp **props) {
                                  for (int i = 0; i < count; ++i)
                                      SmFreeProperty(props[i]);
                                  std::free(props);
                              },
                              self};
        cb->delete_properties = {[](SmsConn, SmPointer, int count, char **names) {
                                     for (int i = 0; i < count; ++i)
                                         std::free(names[i]);
                                     std::free(names);
                                 },
                                 self};
        cb->get_properties
                = {[](SmsConn c, SmPointer) { SmsReturnProperties(c, 0, nullptr); }, self};
        return 1;
    }

    static Status registerClient(SmsConn conn, SmPointer data, char *previousId)
    {
        auto *self = static_cast<SessionManager *>(data);
        std::free(previousId);
        char *id = SmsGenerateClientID(conn);
        if (!id)
            return 0;
        SmsRegisterClientReply(conn, id);
        std::free(id);
        self->m_client = conn;
        self->m_registered = true;
        // A new client first saves its local state, as every session manager asks.
        SmsSaveYourself(conn, SmSaveLocal, False, SmInteractStyleNone, False);
        return 1;
    }

    int m_count = 0;
    IceListenObj *m_listeners = nullptr;
    QList<IceConn> m_connections;
    QString m_address;
    SmsConn m_client = nullptr;
    int m_wake = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_requests;
    std::atomic<bool> m_registered {false};
    std::atomic<int> m_savesDone {0};
    std::atomic<bool> m_success {false};
    std::atomic<bool> m_closed {false};
};

using testsupport::processGone;
using testsupport::readAll;

} // namespace

class TestSessionEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void logout_data();
    void logout();
    void logoutCancelled();
    void logoutSaveFails();

private:
    QProcessEnvironment environment(const QString &sessionManager) const;
    // The folder the program runs in, where it keeps Pakmule.ini.
    QString runDir() const { return m_root + u"/run"_s; }
    QList<QByteArray> settings() const;
    // The first image of a folder of one; svdc.exe hangs and writes its process id first.
    QString imagesAndHangingDrive(QString *pidFile);

    QProcess m_xserver;
    QString m_display;
    std::unique_ptr<driventest::Scratch> m_scratch;
    QString m_root;
};

void TestSessionEnd::initTestCase()
{
    const QString xvfb = QStandardPaths::findExecutable(u"Xvfb"_s);
    QVERIFY2(!xvfb.isEmpty(), "Xvfb is needed (bash scripts/deps installs it)");
    // The server picks a free display and writes its number on its standard output.
    m_xserver.start(xvfb,
                    {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-noreset"_s, u"-screen"_s,
                     u"0"_s, u"640x480x24"_s});
    QVERIFY(m_xserver.waitForStarted(kHangGuard));
    QByteArray number;
    QTRY_VERIFY2_WITH_TIMEOUT((number += m_xserver.readAllStandardOutput()).contains('\n'),
                              m_xserver.readAllStandardError().constData(), kHangGuard);
    m_display = u':' + QString::fromLatin1(number.trimmed());
}

void TestSessionEnd::cleanupTestCase()
{
    m_xserver.terminate();
    if (!m_xserver.waitForFinished(10000))
        m_xserver.kill();
}

void TestSessionEnd::init()
{
    m_scratch = std::make_unique<driventest::Scratch>();
    QVERIFY(m_scratch->setUp());
    m_root = m_scratch->root();
}

void TestSessionEnd::cleanup()
{
    m_scratch.reset();
}

QProcessEnvironment TestSessionEnd::environment(const QString &sessionManager) const
{
    QProcessEnvironment env = m_scratch->environment();
    const auto put = [&](const char *name, const QString &value) {
        env.insert(QString::fromLatin1(name), value);
    };
    put("ICEAUTHORITY", m_root + u"/home/.ICEauthority"_s);
    put("QT_QPA_PLATFORM", u"xcb"_s);
    put("DISPLAY", m_display);
    put("SESSION_MANAGER", sessionManager);
    // No desktop bus: nothing of the user's session, and no connection left open at the end.
    put("DBUS_SESSION_BUS_ADDRESS", u"disabled:"_s);
    return env;
}

QList<QByteArray> TestSessionEnd::settings() const
{
    return readAll(runDir() + u"/Pakmule.ini"_s).replace('\r', "").split('\n');
}

QString TestSessionEnd::imagesAndHangingDrive(QString *pidFile)
{
    *pidFile = m_root + u"/svdc.pid"_s;
    const testsupport::StandIns fakes(m_root);
    for (const char *name : {"svdc.exe", "loaddskf.exe"}) {
        if (!fakes.write(m_root + u"/bin/"_s + QLatin1String(name),
                         testsupport::StandIns::publishPid(*pidFile) + "\nexec sleep 600"))
            return {};
    }
    QDir().mkpath(m_root + u"/images"_s);
    const QString image = m_root + u"/images/XR_1.1DK"_s;
    return driventest::writeFile(image, "image") ? image : QString();
}

void TestSessionEnd::logout_data()
{
    QTest::addColumn<bool>("midRun");
    QTest::newRow("idle") << false;
    QTest::newRow("while a command hangs") << true;
}

void TestSessionEnd::logout()
{
    QFETCH(bool, midRun);
    SessionManager sm;
    QString error;
    QVERIFY2(sm.listen(&error), qPrintable(error));
    QString pidFile;
    const QString image = imagesAndHangingDrive(&pidFile);
    QVERIFY(!image.isEmpty());

    driventest::DrivenProgram p(runDir());
    p.env = environment(sm.address());
    QVERIFY2(p.start() && p.readyLine(), p.standardError().constData());
    QTRY_VERIFY_WITH_TIMEOUT(sm.registered(), kHangGuard);
    QTRY_COMPARE_WITH_TIMEOUT(sm.savesDone(), 1, kHangGuard); // its first, local save
    QVERIFY(!QFile::exists(runDir() + u"/Pakmule.ini"_s));

    QVERIFY(p.send(u"find "_s + image));
    QVERIFY(p.send(u"drive G:"_s));
    qint64 child = 0;
    if (midRun) {
        p.post(u"click BTN_Extract"_s);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile), kHangGuard);
        child = readAll(pidFile).trimmed().toLongLong();
        QVERIFY(child > 0);
    }

    // The logout asks for the program's data: the settings are saved, and it goes on.
    sm.saveYourself(true);
    QTRY_COMPARE_WITH_TIMEOUT(sm.savesDone(), 2, kHangGuard);
    QVERIFY(sm.lastSaveSucceeded());
    QList<QByteArray> ini = settings();
    QVERIFY(ini.contains("VDrive=G:"));
    QVERIFY(ini.contains("LastPath=" + QFile::encodeName(m_root) + "/images/"));
    const QJsonObject s = p.state();
    QCOMPARE(s.value(u"window"_s).toBool(), true);
    QCOMPARE(s.value(u"lamp"_s).toBool(), midRun);
    if (midRun)
        QVERIFY(!processGone(child));

    // What changes after the save is saved again at the end.
    QVERIFY(p.send(u"drive H:"_s));
    sm.die();
    QVERIFY(p.waitForEnd());
    QVERIFY(!p.crashed());
    QCOMPARE(p.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(sm.closed(), kHangGuard);
    if (midRun)
        QTRY_VERIFY_WITH_TIMEOUT(processGone(child), kHangGuard);
    ini = settings();
    QVERIFY(ini.contains("VDrive=H:"));
}

void TestSessionEnd::logoutCancelled()
{
    SessionManager sm;
    QString error;
    QVERIFY2(sm.listen(&error), qPrintable(error));
    QString pidFile;
    const QString image = imagesAndHangingDrive(&pidFile);
    QVERIFY(!image.isEmpty());

    driventest::DrivenProgram p(runDir());
    p.env = environment(sm.address());
    QVERIFY2(p.start() && p.readyLine(), p.standardError().constData());
    QTRY_COMPARE_WITH_TIMEOUT(sm.savesDone(), 1, kHangGuard);
    QVERIFY(p.send(u"drive G:"_s));
    sm.saveYourself(true);
    QTRY_COMPARE_WITH_TIMEOUT(sm.savesDone(), 2, kHangGuard);
    QVERIFY(settings().contains("VDrive=G:"));
    sm.shutdownCancelled();

    // Still there, and working.
    QVERIFY(p.send(u"find "_s + image));
    const QJsonObject s = p.state();
    QCOMPARE(s.value(u"count"_s).toString(), u"01"_s);
    QVERIFY(p.send(u"click BTN_Exit"_s));
    QVERIFY(p.waitForEnd());
    QCOMPARE(p.exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(sm.closed(), kHangGuard);
}

// Settings that cannot be saved at a logout: nobody is asked (the logout would wait for the
// answer); standard error and the session log say why, at the session manager's request for
// the program's data and again at its end, and the program ends with exit code 0.
void TestSessionEnd::logoutSaveFails()
{
    SessionManager sm;
    QString error;
    QVERIFY2(sm.listen(&error), qPrintable(error));
    const QString ini = runDir() + u"/Pakmule.ini"_s;
    // Longer than the file size limit: its writing stops part-way.
    QByteArray old = "[Other]\r\n";
    for (int i = 0; i < 200; ++i)
        old += "Key" + QByteArray::number(i) + '=' + QByteArray(60, 'v') + "\r\n";
    QVERIFY(driventest::writeFile(ini, old));

    driventest::DrivenProgram p(runDir());
    p.env = environment(sm.address());
    p.childSetup = driventest::fileSizeLimit(4096);
    QVERIFY2(p.start() && p.readyLine(), p.standardError().constData());
    QTRY_COMPARE_WITH_TIMEOUT(sm.savesDone(), 1, kHangGuard);
    QVERIFY(p.send(u"drive G:"_s));

    sm.saveYourself(true);
    QTRY_COMPARE_WITH_TIMEOUT(sm.savesDone(), 2, kHangGuard);
    QCOMPARE(p.state().value(u"window"_s).toBool(), true);
    QCOMPARE(p.boxes(), QStringList());
    sm.die();
    QVERIFY(p.waitForEnd());
    QVERIFY(!p.crashed());
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.boxes(), QStringList());
    QCOMPARE(readAll(ini), old);

    const QByteArray failure = "Cannot write ini-file " + QFile::encodeName(ini) + ": ";
    QCOMPARE(p.standardError().count("Pakmule: " + failure), 2);
    const QByteArray log = readAll(m_root + u"/state/pakmule/sessions.log"_s);
    QVERIFY2(log.count(" [" + QByteArray::number(p.pid()) + ":-] " + failure) == 2,
             log.constData());
}

QTEST_GUILESS_MAIN(TestSessionEnd)
#include "tst_sessionend.moc"

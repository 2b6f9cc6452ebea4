/*
 * Gives the tests a private accessibility bus and turns what the program exposes on it into data
 * they can search. startAccessibility starts a session bus, learns its address through a pipe,
 * then starts the accessibility launcher. The program must be running before the tree or the
 * events are read, because its process id is handed to two Python scripts, which answer with a
 * JSON file and a growing log. A tree is a flat list of nodes linked by index, and -1 stands for
 * none.
 */
#include "support_atspi.h"
#include "support_e2e.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace e2e {

namespace {

// The longest path a socket of the bus launcher may have; the kernel takes 107 bytes.
constexpr int kMostSocketPath = 100;

// Reads a line that a child writes into `fd`, up to `ms`.
QByteArray readLine(int fd, int ms)
{
    // Single bytes are read so that nothing after the newline is taken from the pipe. If the child
    // ends early, the pipe closes, the read gives 0 and the loop stops before the time limit. A
    // partial line counts as no answer.
    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    while (!line.endsWith('\n') && clock.elapsed() < ms) {
        pollfd p {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char c;
            if (read(fd, &c, 1) != 1)
                break;
            line.append(c);
        }
    }
    return line.endsWith('\n') ? line.trimmed() : QByteArray();
}

} // namespace

QList<int> AccessibleTree::find(const QString &role, const QString &name, int from) const
{
    QList<int> found;
    for (int i = 0; i < nodes.size(); ++i) {
        const AccessibleNode &n = nodes.at(i);
        // A null name matches any node of the role, while an empty one that is not null matches
        // nodes without a name. A negative `from` searches the whole tree; otherwise the start
        // node itself is left out, since below() begins at the parent.
        if (n.role == role && (name.isNull() || n.name == name) && (from < 0 || below(i, from)))
            found.append(i);
    }
    return found;
}

int AccessibleTree::first(const QString &role, const QString &name, int from) const
{
    const QList<int> found = find(role, name, from);
    return found.isEmpty() ? -1 : found.first();
}

bool AccessibleTree::below(int node, int ancestor) const
{
    for (int p = nodes.at(node).parent; p >= 0; p = nodes.at(p).parent)
        if (p == ancestor)
            return true;
    return false;
}

QList<QStringList> AccessibleTree::rows(int table, int columns) const
{
    QList<QStringList> result;
    QStringList row;
    for (int child : nodes.at(table).children) {
        if (nodes.at(child).role != QLatin1String("table cell"))
            continue;
        row.append(nodes.at(child).name);
        // The cells are taken as listed row by row. A row is added when it is full, so leftovers
        // are dropped: 7 cells in 3 columns give two rows.
        if (row.size() == columns) {
            result.append(row);
            row.clear();
        }
    }
    return result;
}

int AccessibleTree::cell(int table, int columns, const QString &name, int column) const
{
    QList<int> cells;
    for (int child : nodes.at(table).children)
        if (nodes.at(child).role == QLatin1String("table cell"))
            cells.append(child);
    // Stepping by whole rows compares just the first column, so the same text in another column is
    // no match. With 3 columns, a name at cell 3 and column 2 give cell 5. `columns` must be at
    // least 1, being the step.
    for (int i = 0; i + columns <= cells.size(); i += columns)
        if (nodes.at(cells.at(i)).name == name)
            return cells.at(i + column);
    return -1;
}

QString AccessibleTree::dump() const
{
    QString text;
    for (const AccessibleNode &n : nodes) {
        int depth = 0;
        for (int p = n.parent; p >= 0; p = nodes.at(p).parent)
            ++depth;
        // The arguments go in with one call, so a percent sign and digit inside an accessible name
        // are not taken for a placeholder.
        text += QStringLiteral("%1%2 \"%3\" [%4]%5\n")
                        .arg(QString(2 * depth, u' '), n.role, n.name, n.states.join(u','),
                             n.description.isEmpty() ? QString()
                                                     : QStringLiteral(" - ") + n.description);
    }
    return text;
}

bool Desktop::startAccessibility()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty())
        return fail(
                QStringLiteral("dbus-daemon is missing (package dbus; bash scripts/deps test)"));
    const QString launcher = QStandardPaths::findExecutable(
            QStringLiteral("at-spi-bus-launcher"),
            {QStringLiteral("/usr/libexec"), QStringLiteral("/usr/lib/at-spi2-core")});
    if (launcher.isEmpty())
        return fail(QStringLiteral(
                "at-spi-bus-launcher is missing (package at-spi2-core; bash scripts/deps test)"));

    // A session bus of the desktop's own, on a socket without a file, that nothing starts
    // services on.
    const QString config = scratchPath(QStringLiteral("session-bus.conf"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write the session bus's settings"));
    f.write(QStringLiteral(
                    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:abstract=pakmule-e2e-%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                    .arg(getpid())
                    .toUtf8());
    f.close();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return fail(QStringLiteral("no pipe"));
    const bool started = m_sessionBus.start(
            {daemon, QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
             QStringLiteral("--print-address=3")},
            environment(), runDir(), scratchPath(QStringLiteral("logs/session-bus.log")), fds[1]);
    // The parent's copy has to go before the read: with it open, a daemon that dies would not end
    // the pipe, and the wait would last to the time limit.
    close(fds[1]);
    const QByteArray address = started ? readLine(fds[0], defaultWaitMs) : QByteArray();
    close(fds[0]);
    if (address.isEmpty())
        return fail(QStringLiteral("the session bus did not start (see logs/session-bus.log)"));
    m_sessionBusAddress = QString::fromUtf8(address);

    // The launcher keeps the accessibility bus's socket in the runtime folder, as on a
    // desktop; where the scratch folder's path leaves too little room for it, in one of its own.
    QStringList env = environment();
    QString runtime = scratchPath(QStringLiteral("runtime"));
    const QString display = m_displayName.mid(1);
    // sizeof counts the closing null as well, 13 for this text. With display :99 the folder may
    // have up to 100 - 13 - 2 = 85 characters.
    if (runtime.size() + int(sizeof "/at-spi/bus_") + display.size() > kMostSocketPath) {
        QByteArray pattern = "/tmp/pakmule-a11y-XXXXXX";
        if (!mkdtemp(pattern.data()))
            return fail(QStringLiteral("no short folder for the accessibility bus"));
        m_shortRuntime = runtime = QString::fromLatin1(pattern);
        // This changes the launcher's copy of the environment. An entry is replaced, not added, so
        // the variable must already be in the list.
        env.replaceInStrings(QRegularExpression(QStringLiteral("^XDG_RUNTIME_DIR=.*")),
                             QStringLiteral("XDG_RUNTIME_DIR=") + runtime);
    }
    if (!m_busLauncher.start({launcher, QStringLiteral("--launch-immediately")}, env, runDir(),
                             scratchPath(QStringLiteral("logs/at-spi-bus-launcher.log"))))
        return fail(QStringLiteral("cannot start ") + launcher);
    const QString socket = runtime + QStringLiteral("/at-spi/bus_") + display;
    // The wait also ends when the launcher does, so an early exit is reported at once. The second
    // check is needed because a socket file may be there without a live launcher.
    if (!waitFor([&] { return QFileInfo::exists(socket) || !m_busLauncher.running(); })
        || !m_busLauncher.running())
        return fail(QStringLiteral("the accessibility bus did not start (see "
                                   "logs/at-spi-bus-launcher.log)"));
    return true;
}

AccessibleTree Desktop::accessibleTree()
{
    AccessibleTree tree;
    // Debian's own Python, which has python3-pyatspi.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"),
                                                          {QStringLiteral("/usr/bin")});
    if (python.isEmpty()) {
        fail(QStringLiteral("python3 is missing (bash scripts/deps test)"));
        return tree;
    }
    const QString script
            = QString::fromUtf8(PAKMULE_SOURCE_DIR) + QStringLiteral("/tests/e2e/atspi_tree.py");
    const QString out = scratchPath(QStringLiteral("atspi-tree.json"));
    // A result left by an earlier call must not be taken for this one.
    QFile::remove(out);
    Child reader;
    if (!reader.start({python, script, QString::number(m_program.pid()), out}, environment(),
                      runDir(), scratchPath(QStringLiteral("logs/atspi-tree.log")))) {
        fail(QStringLiteral("cannot start ") + python);
        return tree;
    }
    const std::optional<int> rc = reader.waitExit(defaultWaitMs);
    if (!rc) {
        fail(QStringLiteral("reading the accessibility tree did not end"));
        return tree;
    }
    QFile f(out);
    if (*rc != 0 || !f.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("no accessibility tree of the program (exit code %1, see "
                            "logs/atspi-tree.log)")
                     .arg(*rc));
        return tree;
    }
    const QJsonArray nodes = QJsonDocument::fromJson(f.readAll()).array();
    for (const QJsonValue &v : nodes) {
        const QJsonObject o = v.toObject();
        AccessibleNode n;
        n.parent = o.value(QStringLiteral("parent")).toInt(-1);
        n.role = o.value(QStringLiteral("role")).toString();
        n.name = o.value(QStringLiteral("name")).toString();
        n.description = o.value(QStringLiteral("description")).toString();
        for (const QJsonValue &s : o.value(QStringLiteral("states")).toArray())
            n.states.append(s.toString());
        // Value and text are set just when the script gave them, so that a missing one does not
        // turn into 0 or an empty text.
        if (o.value(QStringLiteral("value")).isDouble())
            n.value = o.value(QStringLiteral("value")).toDouble();
        if (o.value(QStringLiteral("text")).isString())
            n.text = o.value(QStringLiteral("text")).toString();
        const QJsonArray r = o.value(QStringLiteral("rect")).toArray();
        if (r.size() == 4)
            n.rect = QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt());
        // The index of the new node is the size before it is appended: with five nodes read, the
        // next is 5 and goes into its parent's children. The parent has to stand earlier in the
        // file; otherwise the range check skips the link.
        if (n.parent >= 0 && n.parent < tree.nodes.size())
            tree.nodes[n.parent].children.append(int(tree.nodes.size()));
        tree.nodes.append(n);
    }
    if (tree.isEmpty())
        fail(QStringLiteral("the accessibility tree could not be read"));
    return tree;
}

bool Desktop::watchAccessible()
{
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"),
                                                          {QStringLiteral("/usr/bin")});
    if (python.isEmpty())
        return fail(QStringLiteral("python3 is missing (bash scripts/deps test)"));
    const QString script
            = QString::fromUtf8(PAKMULE_SOURCE_DIR) + QStringLiteral("/tests/e2e/atspi_watch.py");
    const QString log = scratchPath(QStringLiteral("logs/atspi-watch.log"));
    // An old log could contain the ready mark and end the wait below before the new watcher
    // listens.
    QFile::remove(log);
    if (!m_watch.start({python, script, QString::number(m_program.pid())}, environment(), runDir(),
                       log))
        return fail(QStringLiteral("cannot start ") + python);
    if (!waitFor([&] {
            return testsupport::readAll(log).contains("\"ready\"") || !m_watch.running();
        })
        || !m_watch.running())
        return fail(QStringLiteral("atspi_watch.py did not listen: ")
                    + QString::fromUtf8(testsupport::readAll(log)));
    return true;
}

QList<AccessibleEvent> Desktop::heard() const
{
    QList<AccessibleEvent> events;
    const QByteArray log
            = testsupport::readAll(scratchPath(QStringLiteral("logs/atspi-watch.log")));
    // The whole log is read each time, so earlier events are returned again. A last line still
    // being written does not parse, gives an empty object and is skipped until it is complete.
    for (const QByteArray &line : log.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (!o.contains(QStringLiteral("event")))
            continue;
        events.append({o.value(QStringLiteral("event")).toString(),
                       o.value(QStringLiteral("role")).toString(),
                       o.value(QStringLiteral("name")).toString(),
                       o.value(QStringLiteral("text")).toString()});
    }
    return events;
}

AccessibleTree Desktop::waitForTree(const std::function<bool(const AccessibleTree &)> &condition,
                                    int ms)
{
    AccessibleTree tree;
    // The tree is read anew in each round, with a process of its own. The result of the wait is
    // dropped and the last tree returned, so the caller must check it. The condition also gets an
    // empty tree when a reading fails.
    waitFor(
            [&] {
                tree = accessibleTree();
                return condition(tree);
            },
            ms);
    return tree;
}

} // namespace e2e

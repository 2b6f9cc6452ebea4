// The real program as a child process, through pakmule_driver: start it, send it commands,
// collect what it reports, and optionally give it a mount namespace of its own. It is started
// through pakmule_launch, which does the set-up and dies with the test.
#pragma once

#include "tests/support/files.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace driventest {

class DrivenProgram
{
public:
    explicit DrivenProgram(const QString &workDir);
    ~DrivenProgram();

    QProcessEnvironment env;
    // The launcher's steps before the program starts: namespaces, mounts, limits. Done in a
    // process of their own, never in the test's forked child, which shares the test's memory.
    QStringList childSetup;

    void setWorkDir(const QString &dir) { m_workDir = dir; }
    // Starts the program and waits until it is ready (or ended). False when it did neither.
    // SIGTERM, SIGINT and SIGHUP reach it with their default actions, also when the test was
    // started with them ignored.
    bool start();
    // Starts the program without waiting for it: for a start that shows a box first. Take its
    // "ready" line to go on as after start().
    bool launch();
    // Sends one command without waiting for it.
    void post(const QString &line);
    // Sends one command and waits for its "@@ done". False when the program ended or hung.
    bool send(const QString &line);
    // The first line of this kind not yet taken, waiting for it; lines of other kinds are kept
    // for later, so a click's "done" can wait while "state" is answered during its run. False
    // when the program ended or hung first.
    bool take(const QByteArray &kind, QJsonObject *out = nullptr);
    // The window as the program shows it now; empty when the program does not answer.
    QJsonObject state();
    // Waits for the "@@ exit" line while the process is still there (PAKMULE_DRIVER_HOLD).
    bool waitForExitLine();
    // True when the program ended by itself, with its exit line.
    bool waitForEnd();
    // Ends standard input and waits for the process to end. False when it does not.
    bool finish();

    bool readyLine() const { return m_ready; }
    QJsonObject ready() const { return m_readyState; }
    bool exitLine() const { return m_exit; }
    int exitCode() const;
    bool crashed() const;
    qint64 pid() const { return m_pid; }
    // "title|text" of every message box shown.
    QStringList boxes() const { return m_boxes; }
    QStringList errors() const { return m_errors; }
    QByteArray standardError() const { return m_stderr; }
    // How much the program wrote on its standard output, child sessions' text included.
    qint64 outputBytes() const { return m_outputBytes; }

    static QString program();

private:
    bool takeLine(QByteArray &kind, QJsonObject &obj);

    QProcess m_process;
    QString m_workDir;
    QByteArray m_pending;
    QList<QPair<QByteArray, QJsonObject>> m_lines; // read, not yet taken
    qint64 m_outputBytes = 0;
    bool m_ready = false;
    bool m_exit = false;
    QJsonObject m_readyState;
    QStringList m_boxes;
    QStringList m_errors;
    QByteArray m_stderr;
    qint64 m_pid = 0;
};

// Child set-ups, steps of the launcher; they can be joined with +. The mount set-ups make a
// private mount namespace (inside a user namespace when not root); the program then ends with
// code 91 before it starts where that is not possible, so that the test can skip.
constexpr int NoNamespace = 91;
// `path` (a folder or a file) read-only; `keepWritable`, a file inside it, stays writable. The
// child's working directory becomes `workDir`.
QStringList readOnly(const QString &workDir, const QString &path, const QString &keepWritable = {});
// A small empty file system on `dir`, holding `name` with `content` and a filler that leaves
// only `freeBytes` free; the child's working directory becomes `dir`.
QStringList fullDisk(const QString &dir, const QString &name, const QByteArray &content,
                     qint64 freeBytes);
// A network namespace of the child's own, where possible: the termination queue's name is
// held through an abstract socket address, so the program does not wait for another Pakmule
// of this user that holds it.
QStringList ownQueueNames();
// A file size limit: no file the program writes may grow beyond `bytes`.
QStringList fileSizeLimit(qint64 bytes);

// A machine of the program's own below a scratch folder, for a program that gets nothing of
// the test's environment: bin/ (the only folder on PATH), work/, the drive E: (drive/, through
// the drive map in map/), and home, config, state, data and run (the runtime folder).
class Scratch
{
public:
    // False when a folder cannot be made.
    bool setUp();
    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    // Those folders, PATH `bin` (bin/ when empty), the offscreen platform, and a sanitizer
    // build's settings, so that a report in the program fails the test too.
    QProcessEnvironment environment(const QString &bin = {}) const;

private:
    QTemporaryDir m_dir;
};

// From the tests' shared support.
using testsupport::readFile;
using testsupport::writeFile;
QStringList entries(const QString &dir);

} // namespace driventest

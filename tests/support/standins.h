// Stand-ins for the programs that Pakmule starts (svdc.exe, loaddskf.exe, service.exe and any
// other): shell scripts that log each start and its end, so a test sees which programs ran, in
// which order, with which arguments, and whether each ended on its own.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace testsupport {

// One start of a stand-in, as the log tells it.
struct StandInRun
{
    int seq = 0; // 1 for the first start since the log was cleared
    QString name;
    qint64 pid = 0;
    qint64 startNs = 0;
    qint64 endNs = -1; // -1: never ended on its own (crashed, killed, or still running)
    QStringList args;
    // The same, byte for byte as the program got them.
    QList<QByteArray> argBytes;

    bool ended() const { return endNs >= 0; }
};

// Stand-ins that keep their log, "log", and the files that steer them in one folder. Each
// logs its start (number, name, process id, time) and its arguments (hex, so that blanks and
// newlines show), runs a body of its own, logs its end and exits with $code (0 unless the body
// sets it). A body sees the folder as $d, its own name as $n and its start number as $seq.
class StandIns
{
public:
    // The stand-ins run with `path` as PATH whatever the program under test was given.
    explicit StandIns(const QString &dir, const QByteArray &path = "/usr/bin:/bin");

    QString dir() const { return m_dir; }
    QString logFile() const;

    // Writes the stand-in `program` (a path, the file's name is the program's) with this body.
    bool write(const QString &program, const QByteArray &body = {}) const;

    // A body that keeps the stand-in running while a file "hold-<its name>" or
    // "hold-<its start number>" is in the folder, for `seconds` at the most.
    static QByteArray waitWhileHeld(int seconds);
    void hold(const QString &key) const;
    void release(const QString &key) const;
    // A body that writes the stand-in's process id into `pidFile`, which appears whole.
    static QByteArray publishPid(const QString &pidFile);

    // An empty log: the next start is number 1.
    void clearLog() const;
    QList<StandInRun> runs() const;

private:
    QString m_dir;
    QByteArray m_path;
};

} // namespace testsupport

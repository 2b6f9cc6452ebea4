/*
 * Generates shell scripts that stand in for real programs and reads back what they logged. write()
 * fills the Script template, each script then appends plain lines to one log, and runs() turns
 * those lines into records. Objects keep just the folder and PATH; everything else they share with
 * the scripts lies on disk, as the log and the "hold-" files. The line layout in Script and the
 * parsing in runs() depend on each other, so they must change together.
 */
#include "tests/support/standins.h"

#include "tests/support/files.h"

#include <QDir>
#include <QFile>

namespace testsupport {

namespace {

// The start number counts the starts logged before; `sleep` with fractions is what the host's
// sh offers for short waits.
// clang-format off
const char Script[] = R"SH(#!/bin/sh
PATH='@PATH@'
export PATH
d='@DIR@'
log="$d/log"
n=$(basename "$0")
seq=$(cat "$log" 2>/dev/null | grep -c '^start ')
seq=$((seq + 1))
code=0
echo "start $seq $n $$ $(date +%s%N)" >> "$log"
for a in "$@"; do
  echo "arg $seq $(printf '%s' "$a" | od -An -v -tx1 | tr -d ' \n')" >> "$log"
done
@BODY@
echo "end $seq $n $(date +%s%N)" >> "$log"
exit $code
)SH";
// clang-format on

QByteArray quoted(const QString &path)
{
    // The single quotes keep the shell from splitting at blanks or expanding a $ in the path.
    return '\'' + QFile::encodeName(path) + '\'';
}

} // namespace

StandIns::StandIns(const QString &dir, const QByteArray &path) : m_dir(dir), m_path(path) { }

QString StandIns::logFile() const
{
    return QDir(m_dir).filePath(QStringLiteral("log"));
}

bool StandIns::write(const QString &program, const QByteArray &body) const
{
    QByteArray text(Script);
    // The body goes in first, so a @DIR@ or @PATH@ inside it is filled in as well.
    text.replace("@BODY@", body);
    text.replace("@DIR@", QFile::encodeName(m_dir));
    text.replace("@PATH@", m_path);
    return writeProgram(program, text);
}

QByteArray StandIns::waitWhileHeld(int seconds)
{
    // Each turn sleeps 0.02 s, so 50 turns make a second: for 10 seconds the loop stops after 500
    // turns even if the file is still there.
    return "i=0\n"
           "while { [ -f \"$d/hold-$n\" ] || [ -f \"$d/hold-$seq\" ]; } && [ $i -lt "
            + QByteArray::number(seconds * 50)
            + " ]; do\n"
              "  sleep 0.02\n"
              "  i=$((i + 1))\n"
              "done";
}

void StandIns::hold(const QString &key) const
{
    QFile(QDir(m_dir).filePath(QStringLiteral("hold-") + key)).open(QIODevice::WriteOnly);
}

void StandIns::release(const QString &key) const
{
    QFile::remove(QDir(m_dir).filePath(QStringLiteral("hold-") + key));
}

QByteArray StandIns::publishPid(const QString &pidFile)
{
    // Written under another name in the same folder and then renamed, so a reader polling for
    // pidFile can't find it half written.
    const QByteArray part = quoted(pidFile + QStringLiteral(".new"));
    return "echo $$ > " + part + "\nmv " + part + ' ' + quoted(pidFile);
}

void StandIns::clearLog() const
{
    QFile::remove(logFile());
    QFile(logFile()).open(QIODevice::WriteOnly);
}

QList<StandInRun> StandIns::runs() const
{
    QList<StandInRun> result;
    // Gives null for a number without a start line, and its "arg" or "end" lines are then dropped.
    // The pointer is good only until the next append to result.
    auto find = [&](int seq) -> StandInRun * {
        for (StandInRun &r : result) {
            if (r.seq == seq)
                return &r;
        }
        return nullptr;
    };
    for (const QByteArray &raw : readAll(logFile()).split('\n')) {
        const QList<QByteArray> parts = raw.split(' ');
        // Skips the empty piece after the last newline. An empty argument is kept: "arg 1 " still
        // splits into three parts, the last one empty.
        if (parts.size() < 3)
            continue;
        const int seq = parts[1].toInt();
        if (parts[0] == "start" && parts.size() >= 5) {
            StandInRun r;
            r.seq = seq;
            r.name = QString::fromUtf8(parts[2]);
            r.pid = parts[3].toLongLong();
            r.startNs = parts[4].toLongLong();
            result.append(r);
        } else if (parts[0] == "arg") {
            if (StandInRun *r = find(seq)) {
                // For example, 612062 becomes the three bytes "a b".
                r->argBytes.append(QByteArray::fromHex(parts[2]));
                r->args.append(QString::fromUtf8(r->argBytes.last()));
            }
        } else if (parts[0] == "end" && parts.size() >= 4) {
            if (StandInRun *r = find(seq))
                r->endNs = parts[3].toLongLong();
        }
    }
    return result;
}

} // namespace testsupport

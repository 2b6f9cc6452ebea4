// What a drive bound to a virtual machine costs an Extract: the whole Extract (svdc.exe /ef,
// svdc.exe /i, loaddskf.exe, the real companions) onto a drive bound to a running QEMU, from
// its start until the loader has seen the machine's drive holding the new diskette, against
// the same Extract onto a drive bound to nothing, in alternating rounds of the same run. And
// what a stopped machine costs a command: from its start to its end, against the deadline.
#include "bench/benchutil.h"
#include "bench/benchwindow.h"
#include "extract/extraction.h"
#include "hostenv/hostenv.h"
#include "tests/support/qemu.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <vector>

namespace {

constexpr const char *kFigure = "Extract onto a drive bound to QEMU vs an unbound drive";
constexpr const char *kStoppedFigure
        = "loaddskf.exe onto a drive bound to a stopped QEMU, to its end";
constexpr int kRounds = 15;
constexpr int kStoppedRounds = 3;
// The machine's deadline (machine/patience.h), and what a command may take beyond it.
constexpr double kDeadlineMs = 10000;
constexpr double kBeyondMs = 500;

bool svdc(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(PAKMULE_COMPANIONS_DIR "/svdc.exe"), args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        bench::notMeasured(kFigure, "no scratch folder");
        return 0;
    }
    // The real companions, found on PATH as Pakmule finds them.
    qputenv("PATH", PAKMULE_COMPANIONS_DIR ":" + qgetenv("PATH"));
    QDir(dir.path()).mkpath(QStringLiteral("dosdevices"));
    qputenv("PAKMULE_DOSDEVICES", QFile::encodeName(dir.filePath(QStringLiteral("dosdevices"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    hostenv::configureHost();

    testsupport::Qemu qemu(dir.filePath(QStringLiteral("vm.qmp")),
                           testsupport::Qemu::cdAndFloppy());
    if (!qemu.error().isEmpty()) {
        bench::notMeasured(kFigure, qemu.error().toStdString());
        return 0;
    }
    if (!svdc({QStringLiteral("/create"), QStringLiteral("A:"), dir.filePath(QStringLiteral("a"))})
        || !svdc({QStringLiteral("/create"), QStringLiteral("B:"),
                  dir.filePath(QStringLiteral("b"))})
        || !svdc({QStringLiteral("/attach"), QStringLiteral("A:"),
                  QStringLiteral("qemu:") + qemu.socket()})) {
        bench::notMeasured(kFigure, "the drives could not be made and bound");
        return 0;
    }
    const QString boundImage = QFileInfo(dir.filePath(QStringLiteral("a"))).canonicalFilePath()
            + QStringLiteral("/medium.img");

    bench::BenchWindow w;
    w.show();
    // The second and third sample diskettes: neither holds a service.exe to start.
    auto extract = [&](const QString &drive, int round) {
        return w.timedExtract(
                drive,
                QStringLiteral(PAKMULE_SOURCE_DIR "/samples/XR_S001.%1DK").arg(2 + round % 2));
    };
    extract(QStringLiteral("A:"), 0);
    extract(QStringLiteral("B:"), 0);
    std::vector<double> bound, unbound;
    for (int round = 0; round < kRounds; ++round) {
        const bool boundFirst = round % 2 == 0;
        const double a = extract(boundFirst ? QStringLiteral("A:") : QStringLiteral("B:"), round);
        const double b = extract(boundFirst ? QStringLiteral("B:") : QStringLiteral("A:"), round);
        (boundFirst ? bound : unbound).push_back(a);
        (boundFirst ? unbound : bound).push_back(b);
        // Not timed: the machine's drive does hold the diskette just loaded.
        const QJsonObject inserted
                = qemu.block(QStringLiteral("fd0")).value(QStringLiteral("inserted")).toObject();
        if (inserted.value(QStringLiteral("file")).toString() != boundImage) {
            bench::notMeasured(kFigure, "the machine's drive did not get the diskette");
            return 0;
        }
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < bound.size(); ++i)
        ratios.push_back(bound[i] / unbound[i]);
    std::printf("Extract, median of %d: bound %.2f ms, unbound %.2f ms; the rounds' ratios "
                "%.2fx to %.2fx\n",
                kRounds, bench::median(bound), bench::median(unbound),
                *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()));
    bench::report(kFigure, bench::median(bound), bench::median(unbound), "ms",
                  {bench::GoalKind::Ratio, 1.3});

    // The machine stopped: the loader waits for it up to its deadline, then ends.
    std::vector<double> stopped;
    kill(pid_t(qemu.pid()), SIGSTOP);
    for (int round = 0; round < kStoppedRounds; ++round) {
        QProcess load;
        const double t0 = bench::nowMs();
        load.start(QStringLiteral(PAKMULE_COMPANIONS_DIR "/loaddskf.exe"),
                   {QStringLiteral(PAKMULE_SOURCE_DIR "/samples/XR_S001.2DK"), QStringLiteral("A:"),
                    QStringLiteral("/y/q")});
        const bool ended = load.waitForFinished(60000);
        stopped.push_back(bench::nowMs() - t0);
        if (!ended || load.exitCode() != 9) {
            kill(pid_t(qemu.pid()), SIGCONT);
            bench::notMeasured(kStoppedFigure, "the loader did not end with exit code 9");
            return 0;
        }
    }
    kill(pid_t(qemu.pid()), SIGCONT);
    std::printf("loaddskf.exe onto a stopped QEMU, %d rounds: median %.0f ms, %.0f to %.0f ms\n",
                kStoppedRounds, bench::median(stopped),
                *std::min_element(stopped.begin(), stopped.end()),
                *std::max_element(stopped.begin(), stopped.end()));
    bench::report(kStoppedFigure, bench::median(stopped), kDeadlineMs, "ms",
                  {bench::GoalKind::Above, kBeyondMs});
    qemu.stop();
    return 0;
}

// What a drive bound to a libvirt domain costs an Extract: the whole Extract (svdc.exe /ef,
// svdc.exe /i, loaddskf.exe, the real companions) onto a drive bound to a running domain of
// the archive's libvirtd, until the loader has seen the domain's floppy disk holding the new
// diskette, against the same Extract onto a drive bound to nothing, in alternating rounds; and
// what one change of the domain's diskette costs so (the bound Extract's extra time over its
// four changes: the eject of /ef, the blank's insert, and the load's eject and insert, as
// libvirt tells a guest of no new diskette of the same path otherwise; each checked against
// the live XML) against one change by hand with virsh change-media.
#include "bench/benchutil.h"
#include "bench/benchwindow.h"
#include "extract/extraction.h"
#include "hostenv/hostenv.h"
#include "tests/support/libvirt.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr const char *kFigure
        = "Extract onto a drive bound to a libvirt domain vs an unbound drive";
constexpr const char *kByHand = "one change of a libvirt domain's diskette through the companions "
                                "(checked) vs virsh change-media by hand";
// The changes of the domain's floppy disk in one bound Extract.
constexpr int kChanges = 4;
constexpr int kRounds = 15;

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
    qputenv("PATH", PAKMULE_COMPANIONS_DIR ":" + qgetenv("PATH"));
    QDir(dir.path()).mkpath(QStringLiteral("dosdevices"));
    qputenv("PAKMULE_DOSDEVICES", QFile::encodeName(dir.filePath(QStringLiteral("dosdevices"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath(QStringLiteral("data"))));
    hostenv::configureHost();

    testsupport::Libvirtd libvirtd;
    if (!libvirtd.error().isEmpty()) {
        bench::notMeasured(kFigure, libvirtd.error().toStdString());
        return 0;
    }
    testsupport::Domain domain {testsupport::DomainSpec()};
    if (!domain.error().isEmpty()) {
        bench::notMeasured(kFigure, domain.error().toStdString());
        return 0;
    }
    if (!svdc({QStringLiteral("/create"), QStringLiteral("A:"), dir.filePath(QStringLiteral("a"))})
        || !svdc({QStringLiteral("/create"), QStringLiteral("B:"),
                  dir.filePath(QStringLiteral("b"))})
        || !svdc({QStringLiteral("/attach"), QStringLiteral("A:"),
                  QStringLiteral("libvirt:") + domain.name()})) {
        bench::notMeasured(kFigure, "the drives could not be made and bound");
        return 0;
    }
    const QString boundImage = QFileInfo(dir.filePath(QStringLiteral("a"))).canonicalFilePath()
            + QStringLiteral("/medium.img");
    const QString unboundImage = QFileInfo(dir.filePath(QStringLiteral("b"))).canonicalFilePath()
            + QStringLiteral("/medium.img");

    bench::BenchWindow w;
    w.show();
    // The second and third sample diskettes: neither holds a service.exe to start.
    auto extract = [&](const QString &drive, int round) {
        return w.timedExtract(
                drive,
                QStringLiteral(PAKMULE_SOURCE_DIR "/samples/XR_S001.%1DK").arg(2 + round % 2));
    };
    // By hand: the unbound drive's new image given to the domain as a person would.
    auto byHand = [&]() {
        const double t0 = bench::nowMs();
        const bool ok
                = testsupport::Libvirtd::virsh({QStringLiteral("change-media"), domain.name(),
                                                QStringLiteral("fda"), QStringLiteral("--eject"),
                                                QStringLiteral("--live"),
                                                QStringLiteral("--force")})
                && testsupport::Libvirtd::virsh(
                          {QStringLiteral("change-media"), domain.name(), QStringLiteral("fda"),
                           unboundImage, QStringLiteral("--insert"), QStringLiteral("--live")});
        return ok ? bench::nowMs() - t0 : -1.0;
    };
    extract(QStringLiteral("A:"), 0);
    extract(QStringLiteral("B:"), 0);
    std::vector<double> bound, unbound, perChange, byVirsh, ratios;
    for (int round = 0; round < kRounds; ++round) {
        const bool boundFirst = round % 2 == 0;
        const double a = extract(boundFirst ? QStringLiteral("A:") : QStringLiteral("B:"), round);
        const double b = extract(boundFirst ? QStringLiteral("B:") : QStringLiteral("A:"), round);
        const double boundMs = boundFirst ? a : b, unboundMs = boundFirst ? b : a;
        bound.push_back(boundMs);
        unbound.push_back(unboundMs);
        ratios.push_back(boundMs / unboundMs);
        // Not timed: the domain's floppy disk does hold the diskette just loaded.
        if (domain.disk().source != boundImage) {
            bench::notMeasured(kFigure, "the domain's floppy disk did not get the diskette");
            return 0;
        }
        const double hand = byHand();
        if (hand < 0 || domain.disk().source != unboundImage) {
            bench::notMeasured(kByHand, "virsh change-media failed");
            return 0;
        }
        perChange.push_back((boundMs - unboundMs) / kChanges);
        byVirsh.push_back(hand / 2);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("Extract, median of %d: bound %.2f ms, unbound %.2f ms; bound/unbound per round "
                "%.2fx to %.2fx\n",
                kRounds, bench::median(bound), bench::median(unbound), ratios.front(),
                ratios.back());
    std::printf("One change of the domain's diskette, median: %.2f ms through the companions, "
                "%.2f ms by virsh change-media\n",
                bench::median(perChange), bench::median(byVirsh));
    bench::report(kFigure, bench::median(bound), bench::median(unbound), "ms",
                  {bench::GoalKind::Ratio, 1.5});
    bench::report(kByHand, bench::median(perChange), bench::median(byVirsh), "ms",
                  {bench::GoalKind::Ratio, 1.0});
    return 0;
}

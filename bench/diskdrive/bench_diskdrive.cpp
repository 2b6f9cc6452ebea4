// What the loader costs on a real diskette drive (a loop device stands for it): loaddskf.exe
// onto a drive bound to the device, from its start to its end (the diskette decoded, its
// files and image written, the image written onto the device, flushed, read back and
// compared), against what a person does by hand for the same diskette: dd of its raw image
// onto the device (direct, flushed), the device's cache dropped, and cmp of a read-back, in
// alternating rounds.
#include "bench/benchutil.h"
#include "tests/support/blockdevice.h"
#include "tests/support/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Passed to every notMeasured call and to the final report, so a skipped run and a measured one
// carry the same label.
constexpr const char *kFigure = "loaddskf.exe onto a real diskette drive (a loop device) vs dd "
                                "and cmp of a read-back";
// Rounds run from 0 to 20. The odd count puts an even round last, which the final check of the
// device depends on.
constexpr int kRounds = 21;

// Succeeds only if the program started, ended by itself within 120 seconds and returned 0. An
// empty env leaves the child with this process's own environment, as the dd, blockdev and cmp
// calls do.
bool run(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
{
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    // A child that asks for input reads end of file at once instead of waiting on the terminal
    // until the timeout.
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    // Here and below, a setup that cannot be made is reported as not measured and main still
    // returns 0, so a machine without the means does not count as a failure.
    if (!dir.isValid()) {
        bench::notMeasured(kFigure, "no scratch folder");
        return 0;
    }
    const QString root = testsupport::needsRoot();
    if (!root.isEmpty()) {
        bench::notMeasured(kFigure, root.toStdString());
        return 0;
    }
    // Starts from the full system environment and points both variables into the scratch folder.
    // The same env must go to every svdc.exe and loaddskf.exe call, so that the loader finds the
    // drive created here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PAKMULE_DOSDEVICES"), dir.filePath(QStringLiteral("dosdevices")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    const QString svdc = QStringLiteral(PAKMULE_COMPANIONS_DIR "/svdc.exe");
    const QString loaddskf = QStringLiteral(PAKMULE_COMPANIONS_DIR "/loaddskf.exe");
    const QString file = dir.filePath(QStringLiteral("floppy.img"));
    if (!testsupport::writeFile(file, QByteArray(1474560, '\0'))) {
        bench::notMeasured(kFigure, "no room for the diskette");
        return 0;
    }
    // Declared after dir, so it is destroyed first, while the backing file still exists in the
    // scratch folder.
    testsupport::LoopDevice loop(file);
    if (!loop.error().isEmpty()) {
        bench::notMeasured(kFigure, loop.error().toStdString());
        return 0;
    }
    if (!run(svdc,
             {QStringLiteral("/create"), QStringLiteral("A:"), dir.filePath(QStringLiteral("a"))},
             env)
        || !run(svdc,
                {QStringLiteral("/attach"), QStringLiteral("A:"),
                 QStringLiteral("device:") + loop.path()},
                env)) {
        bench::notMeasured(kFigure, "the drive could not be made and bound");
        return 0;
    }
    // canonicalFilePath gives an empty string for a path that does not exist, so this has to come
    // after the /create call.
    const QString image = QFileInfo(dir.filePath(QStringLiteral("a"))).canonicalFilePath()
            + QStringLiteral("/medium.img");
    // The second and third sample diskettes, each loaded once unbound-style before, so that
    // their raw images are there for the baseline.
    QStringList raws;
    for (int n = 2; n <= 3; ++n) {
        const QString sample = QStringLiteral(PAKMULE_SOURCE_DIR "/samples/XR_S001.%1DK").arg(n);
        if (!run(loaddskf, {sample, QStringLiteral("A:"), QStringLiteral("/y/q")}, env)) {
            bench::notMeasured(kFigure, "the loader failed");
            return 0;
        }
        // The copy is taken before the next pass loads another diskette onto the same drive.
        // raws[0] then holds sample 2 and raws[1] sample 3.
        const QString raw = dir.filePath(QStringLiteral("raw%1.img").arg(n));
        QFile::copy(image, raw);
        raws << raw;
    }
    // Even rounds load sample 2 and odd rounds sample 3, so consecutive rounds write different
    // diskettes. The time includes starting the process; -1 marks a failure, which no elapsed time
    // can be mistaken for.
    const auto load = [&](int round) {
        const QString sample
                = QStringLiteral(PAKMULE_SOURCE_DIR "/samples/XR_S001.%1DK").arg(2 + round % 2);
        const double t0 = bench::nowMs();
        const bool ok = run(loaddskf, {sample, QStringLiteral("A:"), QStringLiteral("/y/q")}, env);
        return ok ? bench::nowMs() - t0 : -1.0;
    };
    // Uses the same parity as load, so both sides of a round handle the same diskette: round 3
    // takes raws[1], made from sample 3. The steps stop at the first failure. blockdev must run
    // between dd and cmp, or cmp could be served from cached pages instead of the device.
    const auto byHand = [&](int round) {
        const QString raw = raws[round % 2];
        const double t0 = bench::nowMs();
        const bool ok = run(QStringLiteral("dd"),
                            {QStringLiteral("if=") + raw, QStringLiteral("of=") + loop.path(),
                             QStringLiteral("bs=9216"), QStringLiteral("oflag=direct"),
                             QStringLiteral("conv=fsync"), QStringLiteral("status=none")})
                && run(QStringLiteral("blockdev"), {QStringLiteral("--flushbufs"), loop.path()})
                && run(QStringLiteral("cmp"), {raw, loop.path()});
        return ok ? bench::nowMs() - t0 : -1.0;
    };
    // One untimed pass of each side, so that first-use costs such as reading the programs from
    // disk stay out of round 0.
    load(0);
    byHand(0);
    std::vector<double> loader, manual, ratios;
    for (int round = 0; round < kRounds; ++round) {
        // The side that goes first changes each round, so neither always gains from what the other
        // left in the caches.
        const bool loaderFirst = round % 2 == 0;
        const double a = loaderFirst ? load(round) : byHand(round);
        const double b = loaderFirst ? byHand(round) : load(round);
        // Maps the times back from running order to side: in round 1, a is the manual time and b
        // the loader's.
        const double l = loaderFirst ? a : b, m = loaderFirst ? b : a;
        if (l < 0 || m < 0) {
            bench::notMeasured(kFigure, "a load or dd and cmp failed");
            return 0;
        }
        loader.push_back(l);
        manual.push_back(m);
        ratios.push_back(l / m);
    }
    // The last round is 20, so the index is 0 and the device must hold the raw image of sample 2.
    // A mismatch discards all the timings.
    if (loop.contents() != testsupport::readFile(raws[(kRounds - 1) % 2])) {
        bench::notMeasured(kFigure, "the device does not hold the last diskette");
        return 0;
    }
    // Sorted only so that front and back give the lowest and highest per-round ratio; above 1 the
    // loader was the slower side.
    std::sort(ratios.begin(), ratios.end());
    std::printf("One diskette, median of %d: loaddskf.exe %.2f ms, dd and cmp %.2f ms; per round "
                "%.2fx to %.2fx\n",
                kRounds, bench::median(loader), bench::median(manual), ratios.front(),
                ratios.back());
    // Reports the two medians, whose quotient need not equal any single round's ratio.
    bench::report(kFigure, bench::median(loader), bench::median(manual), "ms",
                  {bench::GoalKind::Ratio, 1.2});
    return 0;
}

// What a running fade of the main window's drive field costs: the whole process's CPU while the
// field pulses with its default settings against the same process idle, and the heap
// allocations on the fade thread per step. Prints RESULT lines (see bench/benchutil.h); always
// exits 0.
//
//   bench_fadeedit [seconds per phase, default 10]

#include "app/tform1.h"
#include "bench/benchutil.h"
#include "controls/modules.h"
#include "hostenv/hostenv.h"
#include "platform/classlib/tapplication.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

namespace {
thread_local long t_allocations = 0;
}

// Counts every allocation per thread; the fade thread reads its own count from the step hook.
void *operator new(std::size_t n)
{
    ++t_allocations;
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n)
{
    return operator new(n);
}
void *operator new(std::size_t n, std::align_val_t a)
{
    ++t_allocations;
    const std::size_t align = std::max(std::size_t(a), sizeof(void *));
    if (void *p = std::aligned_alloc(align, (n + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}
void *operator new[](std::size_t n, std::align_val_t a)
{
    return operator new(n, a);
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

namespace {

double processCpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double wallSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs the event loop for a while; returns the process's CPU use in percent of one core.
double cpuPercentOver(double seconds)
{
    const double cpu0 = processCpuSeconds();
    const double wall0 = wallSeconds();
    // A loop of its own: quitting the application would close the window.
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    return 100.0 * (processCpuSeconds() - cpu0) / (wallSeconds() - wall0);
}

std::string secondsText(double seconds)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, ", %g s", seconds);
    return buf;
}

// Per-step allocation counts, written on the fade thread and read after it has stopped.
struct StepStats
{
    std::mutex mutex;
    long steps = 0;
    long postingSteps = 0;
    long postingAllocations = 0;
    long quietSteps = 0;
    long quietAllocations = 0;
    long lastCount = -1;
    bool painted = false;
    TColor lastColor = 0;
    double cpu0 = -1, wall0 = 0;
    double cpu = 0, wall = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 10.0;
    const char *const cpuFigure = "process CPU, drive field pulsing vs idle";
    const char *const allocFigure = "allocations per fade step";

    // Settings and drive map of the bench's own, so nothing of the user's is read or written.
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        bench::notMeasured(cpuFigure, "no temporary folder");
        return 0;
    }
    qputenv("PAKMULE_DOSDEVICES", QFile::encodeName(QDir(tmp.path()).filePath("dosdevices")));
    hostenv::configureHost();
    QDir::setCurrent(tmp.path());

    FDEditInitialize();
    TILEMAPInitialize();
    PakmuleInitialize();
    TApplication app(argc, argv);
    app.CreateForm(Form1);
    if (!Form1) {
        bench::notMeasured(cpuFigure, "the main window could not be created");
        return 0;
    }
    Form1->show();
    QApplication::setActiveWindow(Form1);
    if (!QTest::qWaitForWindowActive(Form1)) {
        bench::notMeasured(cpuFigure, "the main window did not become active");
        return 0;
    }
    TFadeEdit *field = Form1->Edit1;
    QWidget *other = Form1->ListBox1;
    other->setFocus();

    StepStats stats;
    field->setStepHook([&stats](const TFadeStep &s) {
        // Allocations since the previous step's hook: one sleep, the level, the posting.
        const long now = t_allocations;
        timespec ts {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        const double cpu = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
        std::lock_guard lock(stats.mutex);
        if (stats.cpu0 < 0) {
            stats.cpu0 = cpu;
            stats.wall0 = wallSeconds();
        }
        stats.cpu = cpu - stats.cpu0;
        stats.wall = wallSeconds() - stats.wall0;
        if (stats.lastCount >= 0) {
            const long n = now - stats.lastCount;
            const bool posts = s.Painted && (!stats.painted || s.Color != stats.lastColor);
            if (posts) {
                ++stats.postingSteps;
                stats.postingAllocations += n;
            } else {
                ++stats.quietSteps;
                stats.quietAllocations += n;
            }
        }
        if (s.Painted) {
            stats.painted = true;
            stats.lastColor = s.Color;
        }
        ++stats.steps;
        stats.lastCount = t_allocations;
    });

    // Let the first paints and the start-up's timers settle before either phase.
    cpuPercentOver(0.5);
    const double idle = cpuPercentOver(seconds);
    field->setFocus();
    if (!field->Fading()) {
        bench::notMeasured(cpuFigure, "the fade did not start (no focus)");
        return 0;
    }
    const double fading = cpuPercentOver(seconds);
    other->setFocus();

    std::lock_guard lock(stats.mutex);
    auto perStep = [](long allocations, long steps) {
        return steps ? double(allocations) / double(steps) : 0.0;
    };
    std::printf("drive field of the main window, default fade, %.1f s per phase\n", seconds);
    std::printf("  of which the fade thread:              %6.3f %% of one core\n",
                stats.wall > 0 ? 100.0 * stats.cpu / stats.wall : 0.0);
    std::printf("  steps: %ld (%ld posting a change, %ld not)\n", stats.steps, stats.postingSteps,
                stats.quietSteps);
    std::printf("  allocations per step posting a change: %.2f\n",
                perStep(stats.postingAllocations, stats.postingSteps));
    std::printf("  allocations per step posting nothing:  %.2f\n",
                perStep(stats.quietAllocations, stats.quietSteps));
    bench::report(cpuFigure + std::string(secondsText(seconds)), fading, idle, "% of a core",
                  {bench::GoalKind::Above, 1.0});
    const long steps = stats.postingSteps + stats.quietSteps;
    if (steps == 0)
        bench::notMeasured(allocFigure, "no step was made");
    else
        bench::report(allocFigure,
                      perStep(stats.postingAllocations + stats.quietAllocations, steps), -1,
                      "per step", {bench::GoalKind::AtMost, 0});
    return 0;
}

// What a running fade costs: process CPU with a default fade running against the same window
// idle, and heap allocations on the fade thread per step. Prints the figures beside their
// baselines and goals; always exits 0.
//
//   bench_fadeedit [seconds per phase, default 3]

#include "controls/fdedit.h"
#include "platform/classlib/tpaintbox.h"

#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>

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
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;

    QWidget window;
    window.resize(320, 120);
    auto *other = new QLineEdit(&window);
    other->setGeometry(40, 70, 120, 24);
    auto *field = new TFadeEdit(&window);
    field->setGeometry(40, 30, 30, 22);
    other->setFocus();
    window.show();
    QApplication::setActiveWindow(&window);
    // Focus events need an active window.
    for (int i = 0; i < 200 && !window.isActiveWindow(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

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

    QCoreApplication::processEvents();
    const double idle = cpuPercentOver(seconds);
    field->setFocus();
    if (!field->Fading()) {
        std::printf("fade edit: the fade did not start (no focus); nothing measured\n");
        return 0;
    }
    const double fading = cpuPercentOver(seconds);
    other->setFocus();

    // The way not taken: TControl::setColor called from another thread posts a functor.
    long viaSetColor = 0;
    constexpr int changes = 1000;
    if (TPaintBox *probe = new TPaintBox(&window)) {
        std::thread t([&] {
            const long before = t_allocations;
            for (int i = 0; i < changes; ++i)
                probe->setColor(rgbColor(255, i & 0xFF, i & 0xFF));
            viaSetColor = t_allocations - before;
        });
        t.join();
        QCoreApplication::processEvents();
        delete probe;
    }

    std::lock_guard lock(stats.mutex);
    auto perStep = [](long allocations, long steps) {
        return steps ? double(allocations) / double(steps) : 0.0;
    };
    std::printf("fade edit, default settings (step 20, pause 50 ms), %.1f s per phase\n", seconds);
    std::printf("  process CPU, idle window (baseline):  %6.3f %% of one core\n", idle);
    std::printf("  process CPU, default fade running:    %6.3f %% of one core\n", fading);
    std::printf("  cost of the fade:                     %6.3f %% of one core (goal < 1 %%)\n",
                fading - idle);
    std::printf("  of which the fade thread:              %6.3f %% of one core\n",
                stats.wall > 0 ? 100.0 * stats.cpu / stats.wall : 0.0);
    std::printf("  steps: %ld (%ld posting a change, %ld not)\n", stats.steps, stats.postingSteps,
                stats.quietSteps);
    std::printf("  allocations per step posting a change: %.2f (the posted event)\n",
                perStep(stats.postingAllocations, stats.postingSteps));
    std::printf("  allocations per step posting nothing:  %.2f (the loop's own; goal 0)\n",
                perStep(stats.quietAllocations, stats.quietSteps));
    std::printf("  allocations per change through TControl::setColor from a thread "
                "(baseline): %.2f\n",
                double(viaSetColor) / changes);
    return 0;
}

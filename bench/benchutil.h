// What every benchmark shares: clocks, medians and the one way a figure is reported. Each
// figure is printed as a machine-readable line that scripts/bench gathers into its table:
//
//   RESULT|figure|measured|baseline|unit|ratio|goal|met or MISSED
//
// Absolute times drift on a shared machine, so a figure is judged against a baseline that the
// same run measured, never against a fixed time.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline double nowMs(clockid_t clock = CLOCK_MONOTONIC)
{
    timespec ts {};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

inline double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

enum class GoalKind {
    Ratio, // measured / baseline <= limit
    Above, // measured - baseline < limit (a share of a core above the idle process)
    Below, // measured < limit, no baseline
    AtMost, // measured <= limit, no baseline
};

struct Goal
{
    GoalKind kind;
    double limit;
    // A second, tighter mark worth knowing about (Ratio only; 0 when there is none).
    double better = 0;
};

inline std::string format(const char *fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// Prints one figure. `baseline` < 0 means the figure has none.
inline bool report(const std::string &figure, double measured, double baseline,
                   const std::string &unit, Goal goal)
{
    const bool hasBaseline = baseline >= 0;
    const double ratio = hasBaseline && baseline > 0 ? measured / baseline : 0;
    bool met = false;
    std::string ratioText = "-";
    std::string goalText;
    switch (goal.kind) {
    case GoalKind::Ratio:
        met = baseline > 0 && ratio <= goal.limit;
        // A third digit where two would show the limit itself for a ratio just past it.
        ratioText = baseline > 0
                ? format(std::abs(ratio - goal.limit) < 0.005 ? "%.3fx" : "%.2fx", ratio)
                : "-";
        goalText = format("<= %gx", goal.limit);
        if (goal.better > 0)
            goalText += format(" (better <= %gx)", goal.better);
        break;
    case GoalKind::Above:
        met = measured - baseline < goal.limit;
        ratioText = (baseline > 0 ? format("%.2fx", ratio) + ", " : std::string())
                + format("%+.3f", measured - baseline) + " " + unit;
        goalText = format("< %g ", goal.limit) + unit + " above";
        break;
    case GoalKind::Below:
        met = measured < goal.limit;
        goalText = format("< %g ", goal.limit) + unit;
        break;
    case GoalKind::AtMost:
        met = measured <= goal.limit;
        goalText = format("%g ", goal.limit) + unit;
        break;
    }
    if (met && goal.kind == GoalKind::Ratio && goal.better > 0 && ratio > goal.better)
        goalText += " [met, not the better mark]";
    const char *valueFormat = measured != 0 && measured < 1 ? "%.4f" : "%.3f";
    const std::string base = hasBaseline ? format(baseline < 1 ? "%.4f" : "%.3f", baseline) : "-";
    // The bar separates the fields.
    std::string name = figure;
    std::replace(name.begin(), name.end(), '|', '/');
    std::printf("RESULT|%s|%s|%s|%s|%s|%s|%s\n", name.c_str(),
                format(valueFormat, measured).c_str(), base.c_str(), unit.c_str(),
                ratioText.c_str(), goalText.c_str(), met ? "met" : "MISSED");
    std::fflush(stdout);
    return met;
}

// Lines of words, as FixPack read-me files have them: text that compresses as theirs does.
inline std::string fixPackText(size_t size, unsigned seed)
{
    static const char *words[]
            = {"the",     "fix",    "pack",    "diskette", "service", "level",    "APAR",
               "system",  "update", "install", "kernel",   "driver",  "corrects", "a",
               "problem", "when",   "OS/2",    "Warp",     "file",    "version"};
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < size) {
        out += words[rng() % 20];
        out += rng() % 10 == 0 ? "\r\n" : " ";
    }
    out.resize(size);
    return out;
}

// A benchmark that cannot measure says why and still exits 0.
inline void notMeasured(const std::string &figure, const std::string &why)
{
    std::printf("RESULT|%s|-|-|-|-|-|MISSED (not measured: %s)\n", figure.c_str(), why.c_str());
    std::fflush(stdout);
}

} // namespace bench

// Repaint of the window's tiled background (277 x 333, the layout's own tile) against
// QPainter::drawTiledPixmap of the same tile over the same area, with Google Benchmark. Two
// pairs: the redraw alone into an image of the backing store's format, and the whole repaint
// of a shown widget. The first pair is the figure; it is printed as a RESULT line (see
// bench/benchutil.h). Always exits 0.
#include "app/tform1.h"
#include "bench/benchutil.h"
#include "controls/tilemap.h"

#include <QApplication>
#include <QFile>
#include <QPaintEvent>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace {

constexpr int AreaWidth = 277;
constexpr int AreaHeight = 333;

class TiledArea : public TTiledBitmap
{
public:
    using TTiledBitmap::TTiledBitmap;
    void redrawInto(QPainter &painter, const QRect &r) { Redraw(painter, r); }
};

// The baseline widget: one drawTiledPixmap, aligned as the tiled area lays its tiles.
class PlainTiled : public QWidget
{
public:
    explicit PlainTiled(const QPixmap &tile) : m_tile(tile)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    void draw(QPainter &painter) const
    {
        // The same composition as the tiled area's: an opaque tile is copied, not blended.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const int bh = m_tile.height();
        painter.drawTiledPixmap(rect(), m_tile, QPoint(0, (bh - height() % bh) % bh));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        draw(painter);
    }

private:
    QPixmap m_tile;
};

TiledArea *g_area = nullptr;
PlainTiled *g_plain = nullptr;
QImage *g_target = nullptr;

void redrawTiledArea(benchmark::State &state)
{
    const QRect r(0, 0, AreaWidth, AreaHeight);
    for (auto _ : state) {
        QPainter painter(g_target);
        g_area->redrawInto(painter, r);
    }
}

void drawTiledPixmap(benchmark::State &state)
{
    for (auto _ : state) {
        QPainter painter(g_target);
        g_plain->draw(painter);
    }
}

void repaintTiledArea(benchmark::State &state)
{
    for (auto _ : state)
        g_area->repaint();
}

void repaintDrawTiledPixmap(benchmark::State &state)
{
    for (auto _ : state)
        g_plain->repaint();
}

// Keeps the median of each benchmark's repetitions besides printing as usual.
class MedianReporter : public benchmark::ConsoleReporter
{
public:
    // Plain text: the output goes into a log as often as to a terminal.
    MedianReporter() : ConsoleReporter(OO_Tabular) { }

    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    const char *const figure = "tiled background repaint 277x333 vs drawTiledPixmap";
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    PakmuleInitialize();
    QFile file(QStringLiteral(":/layout/tile.bmp"));
    TBitmap tile;
    if (!file.open(QIODevice::ReadOnly)) {
        bench::notMeasured(figure, "the layout's tile cannot be read");
        return 0;
    }
    tile.LoadFromBitmapFile(file.readAll());

    TiledArea area;
    area.setBitMap(&tile);
    area.resize(AreaWidth, AreaHeight);
    PlainTiled plain(tile.pixmap());
    plain.resize(AreaWidth, AreaHeight);
    area.show();
    plain.show();
    QCoreApplication::processEvents();

    QImage target(AreaWidth, AreaHeight, QImage::Format_ARGB32_Premultiplied);
    QImage check(AreaWidth, AreaHeight, QImage::Format_ARGB32_Premultiplied);
    {
        QPainter a(&target);
        area.redrawInto(a, target.rect());
        QPainter b(&check);
        plain.draw(b);
    }
    if (target != check)
        std::printf("bench_tilemap: note: the two paintings differ\n");
    g_area = &area;
    g_plain = &plain;
    g_target = &target;

    for (auto *b :
         {benchmark::RegisterBenchmark("redraw/TTiledBitmap", redrawTiledArea),
          benchmark::RegisterBenchmark("redraw/drawTiledPixmap", drawTiledPixmap),
          benchmark::RegisterBenchmark("repaint/TTiledBitmap", repaintTiledArea),
          benchmark::RegisterBenchmark("repaint/drawTiledPixmap", repaintDrawTiledPixmap)}) {
        b->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.2)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto medianOf = [&](const char *name) {
        const auto it = reporter.medians.find(name);
        return it == reporter.medians.end() ? 0.0 : it->second;
    };
    if (medianOf("redraw/TTiledBitmap") <= 0 || medianOf("redraw/drawTiledPixmap") <= 0) {
        bench::notMeasured(figure, "the benchmarks gave no medians");
        return 0;
    }
    std::printf("  whole repaint of a shown widget: %.2f us vs %.2f us\n",
                medianOf("repaint/TTiledBitmap"), medianOf("repaint/drawTiledPixmap"));
    bench::report(figure, medianOf("redraw/TTiledBitmap"), medianOf("redraw/drawTiledPixmap"), "us",
                  {bench::GoalKind::Ratio, 1.5});
    return 0;
}

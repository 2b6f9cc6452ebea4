// Draws the program's pictures and writes them as OS/2 bitmap and icon files: the four button
// pictures, the background tile and the window icon into app/layout, the switch's two pictures
// into the class library. Everything is drawn from fixed shapes and a fixed noise seed, so a
// second run writes the same bytes.
//
//   picgen <source tree> [--preview <folder>]
//
// --preview also writes preview.png, every picture decoded back from its file and enlarged.

#include "tools/os2bitmapwriter/os2bitmapwriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace {

// The 16 colours of the button and switch pictures.
enum Pen {
    Black,
    DarkGrey,
    Grey,
    Silver,
    LightGrey, // the background, RGB 204, 204, 204
    White,
    Red,
    DarkRed,
    Yellow,
    Ochre,
    PaleYellow,
    Green,
    DarkGreen,
    Brown,
    Tan,
    Blue,
};

const QList<QRgb> Palette16 = {
        qRgb(0, 0, 0),       qRgb(96, 96, 96),    qRgb(128, 128, 128), qRgb(160, 160, 160),
        qRgb(204, 204, 204), qRgb(255, 255, 255), qRgb(220, 0, 0),     qRgb(128, 0, 0),
        qRgb(255, 255, 0),   qRgb(176, 128, 0),   qRgb(255, 255, 176), qRgb(0, 208, 0),
        qRgb(0, 112, 0),     qRgb(120, 64, 16),   qRgb(204, 144, 72),  qRgb(0, 0, 192),
};

QColor pen(Pen p)
{
    return QColor(Palette16[p]);
}

// A canvas for the 16-colour pictures: no antialiasing, so every pixel is a palette colour.
struct Canvas
{
    QImage image;
    QPainter p;

    Canvas(int w, int h) : image(w, h, QImage::Format_RGB32)
    {
        image.fill(Palette16[LightGrey]);
        p.begin(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
    }

    void rect(int x, int y, int w, int h, Pen fill) { p.fillRect(x, y, w, h, pen(fill)); }
    // A filled rectangle with a one-pixel outline, both edges inclusive.
    void box(int x0, int y0, int x1, int y1, Pen fill, Pen outline)
    {
        rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1, outline);
        rect(x0 + 1, y0 + 1, x1 - x0 - 1, y1 - y0 - 1, fill);
    }
    void line(int x0, int y0, int x1, int y1, Pen c)
    {
        p.setPen(pen(c));
        p.drawLine(x0, y0, x1, y1);
    }
    void dot(int x, int y, Pen c) { image.setPixel(x, y, Palette16[c]); }
    void polygon(const QList<QPoint> &pts, Pen fill, Pen outline)
    {
        p.setPen(pen(outline));
        p.setBrush(pen(fill));
        p.drawPolygon(pts.data(), int(pts.size()));
    }
    // Rows of characters, '#' in `c`, anything else left alone.
    void pattern(int x, int y, const QList<const char *> &rows, Pen c)
    {
        for (int j = 0; j < rows.size(); ++j)
            for (int i = 0; rows[j][i]; ++i)
                if (rows[j][i] == '#')
                    dot(x + i, y + j, c);
    }
    // A pattern with a one-pixel rim of `outline` on its four sides.
    void rimmed(int x, int y, const QList<const char *> &rows, Pen fill, Pen outline)
    {
        auto set = [&](int i, int j) {
            return j >= 0 && j < rows.size() && i >= 0 && i < int(qstrlen(rows[j]))
                    && rows[j][i] == '#';
        };
        for (int j = -1; j <= rows.size(); ++j)
            for (int i = -1; i <= 20; ++i)
                if (!set(i, j) && (set(i - 1, j) || set(i + 1, j) || set(i, j - 1) || set(i, j + 1))
                    && image.rect().contains(x + i, y + j))
                    dot(x + i, y + j, outline);
        pattern(x, y, rows, fill);
    }
    QImage indexed()
    {
        p.end();
        return image.convertToFormat(QImage::Format_Indexed8, Palette16, Qt::ThresholdDither);
    }
};

QImage drawFind()
{
    Canvas c(20, 20);
    // The beam fans out from the torch's lens up to the right, over three letters; its far
    // edges lie outside the picture.
    c.polygon({{6, 8}, {11, 13}, {20, 11}, {20, -1}, {9, -1}}, Yellow, Ochre);
    c.pattern(9, 2,
              {".#..##...##", //
               "#.#.#.#.#..", //
               "###.##..#..", //
               "#.#.#.#.#..", //
               "#.#.##...##"},
              Black);
    // The torch: a body from the lower left corner, widening to its head.
    c.polygon({{0, 16}, {3, 19}, {8, 14}, {5, 11}}, Grey, Black);
    c.line(1, 16, 5, 12, Silver);
    c.polygon({{5, 11}, {8, 14}, {11, 13}, {6, 8}}, Silver, Black);
    c.line(7, 9, 10, 12, PaleYellow);
    return c.indexed();
}

// A folder seen from the front: the back with its tab, then the front flap over it.
void folder(Canvas &c)
{
    c.box(1, 6, 7, 9, Ochre, Black);
    c.box(1, 8, 18, 18, Ochre, Black);
    c.polygon({{3, 11}, {19, 11}, {17, 18}, {1, 18}}, Yellow, Black);
    c.line(4, 12, 17, 12, PaleYellow);
}

QImage drawExtract()
{
    Canvas c(20, 20);
    folder(c);
    // A four-pointed sparkle above the folder.
    c.rimmed(9, 1,
             {"...#...", //
              "...#...", //
              "..###..", //
              "#######", //
              "..###..", //
              "...#...", //
              "...#..."},
             Yellow, Ochre);
    c.dot(12, 4, White);
    c.dot(5, 2, Yellow);
    c.dot(17, 1, Yellow);
    return c.indexed();
}

QImage drawExit()
{
    Canvas c(20, 20);
    // The green exit lamp over the door.
    c.box(6, 0, 13, 4, Green, DarkGreen);
    c.line(8, 2, 11, 2, White);
    // The frame with the dark opening, and the door swung half open towards us.
    c.box(4, 6, 15, 19, Black, Brown);
    c.rect(5, 7, 10, 13, Black);
    c.polygon({{5, 6}, {11, 8}, {11, 18}, {5, 19}}, Tan, Brown);
    c.dot(10, 13, Yellow);
    c.line(0, 19, 19, 19, DarkGrey);
    return c.indexed();
}

QImage drawReset()
{
    Canvas c(20, 20);
    folder(c);
    // A bold red bar across the front flap.
    c.box(0, 12, 19, 15, Red, DarkRed);
    return c.indexed();
}

// A white rocker in a dark housing. The half rocked out towards the viewer is bright white; the
// half pressed in is shaded. 'On' rocks the lower half out and shows a red mark on it.
QImage drawSwitch(bool on)
{
    Canvas c(28, 40);
    c.box(2, 1, 25, 38, DarkGrey, Black);
    c.rect(5, 4, 18, 32, Black);
    const int mid = 20;
    if (on) {
        c.box(6, 5, 21, mid - 1, Silver, Grey);
        c.line(7, 6, 20, 6, Grey);
        c.box(5, mid, 22, 36, White, Grey);
        c.line(5, mid, 22, mid, Black);
        c.rect(9, 26, 10, 5, Red);
        c.line(9, 31, 18, 31, DarkRed);
    } else {
        c.box(5, 3, 22, mid - 1, White, Grey);
        c.line(5, mid - 1, 22, mid - 1, Black);
        c.box(6, mid, 21, 34, Silver, Grey);
        c.line(7, 33, 20, 33, Grey);
    }
    return c.indexed();
}

// Periodic value noise: a lattice of hashed values that wraps every `period` pixels, so the
// tile it fills joins up with itself.
quint32 hash(quint32 x, quint32 y, quint32 seed)
{
    quint32 h = seed ^ (x * 0x8DA6B343u) ^ (y * 0xD8163841u);
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    h *= 0x297A2D39u;
    h ^= h >> 15;
    return h;
}

double lattice(int x, int y, int cells, quint32 seed)
{
    return hash(quint32(x % cells), quint32(y % cells), seed) / 4294967295.0;
}

double valueNoise(double x, double y, int cell, int period, quint32 seed)
{
    const int cells = period / cell;
    const double fx = x / cell, fy = y / cell;
    const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
    const double tx = fx - ix, ty = fy - iy;
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const double a = lattice(ix, iy, cells, seed), b = lattice(ix + 1, iy, cells, seed);
    const double c = lattice(ix, iy + 1, cells, seed), d = lattice(ix + 1, iy + 1, cells, seed);
    return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

double turbulence(double x, double y, int period, quint32 seed)
{
    double sum = 0, weight = 0;
    for (int cell = 32, k = 0; cell >= 4; cell /= 2, ++k) {
        const double w = 1.0 / (1 << k);
        sum += w * valueNoise(x, y, cell, period, seed + quint32(k));
        weight += w;
    }
    return sum / weight;
}

QImage drawTile()
{
    constexpr int size = 128;
    constexpr quint32 seed = 0x6D61726Bu;
    QImage image(size, size, QImage::Format_RGB32);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Veins follow a stripe that repeats twice across and once down the tile, bent by
            // the noise; the body gets a gentle cloudiness of its own.
            const double t = turbulence(x, y, size, seed);
            const double phase = 2 * std::numbers::pi * (2.0 * x + y) / size + 9.0 * t;
            const double vein = std::pow(1 - std::abs(std::sin(phase)), 8);
            const double fine = std::pow(1 - std::abs(std::sin(2.3 * phase + 5.0 * t)), 24);
            const double cloud = turbulence(x + 17, y + 41, size, seed + 99) - 0.5;
            const double v = std::min(1.0, 0.85 * vein + 0.35 * fine);
            auto channel = [&](double base, double pale) {
                return qBound(0, int(std::lround(base + 40 * cloud + (pale - base) * v)), 255);
            };
            image.setPixel(x, y, qRgb(channel(218, 248), channel(196, 240), channel(156, 222)));
        }
    }
    return image;
}

// A red arrow with a yellow outline whose tip lies at `tip` and which points along `angle`.
void arrow(QPainter &p, QPointF tip, double angle, double u)
{
    QPainterPath path;
    path.moveTo(0, 0);
    path.lineTo(-5.5, -5);
    path.lineTo(-5.5, -2);
    path.lineTo(-11, -2);
    path.lineTo(-11, 2);
    path.lineTo(-5.5, 2);
    path.lineTo(-5.5, 5);
    path.closeSubpath();
    QTransform t;
    t.translate(tip.x(), tip.y());
    t.rotate(angle);
    t.scale(u, u);
    p.setPen(QPen(QColor(255, 230, 0), std::max(1.0, 1.6 * u), Qt::SolidLine, Qt::SquareCap,
                  Qt::MiterJoin));
    p.setBrush(QColor(220, 0, 0));
    p.drawPath(t.map(path));
}

// At the two small sizes a drawn arrow blurs into a blob: there each arrow is set pixel by pixel,
// red with a yellow rim, pointing down and to the right before it is mirrored into its corner.
void pixelArrow(QImage &image, QPoint tip, int dx, int dy)
{
    const QList<const char *> shape = image.width() <= 16 ? QList<const char *> {"#...", //
                                                                                 ".#.#", //
                                                                                 "..##", //
                                                                                 ".###"}
                                                          : QList<const char *> {"#....", //
                                                                                 ".#...", //
                                                                                 "..#.#", //
                                                                                 "...##", //
                                                                                 "..###"};
    const int n = int(shape.size());
    QList<QPoint> red;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            if (shape[j][i] == '#')
                red.append(tip - QPoint((n - 1 - i) * dx, (n - 1 - j) * dy));
    const QRgb yellow = qRgb(255, 230, 0);
    for (const QPoint &r : red)
        for (const QPoint &o : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QPoint q = r + o;
            if (image.rect().contains(q) && !red.contains(q))
                image.setPixel(q, yellow);
        }
    for (const QPoint &r : red)
        image.setPixel(r, qRgb(220, 0, 0));
}

// The box of the two small sizes, set pixel by pixel: front, top and right faces, each crossed
// by the tape.
void smallBox(QImage &image)
{
    const QList<const char *> box16 = {"..DDDDDDDD", //
                                       ".DTTPTTTDD", //
                                       "DDDDDDDDSD", //
                                       "DFFPFFFDSD", //
                                       "DFFPFFFDPD", //
                                       "DPPPPPPDSD", //
                                       "DFFPFFFDSD", //
                                       "DFFPFFFDD.", //
                                       "DDDDDDDD.."};
    const QList<const char *> box20 = {"...DDDDDDDDD", //
                                       "..DTTTPTTTDD", //
                                       ".DTTTPTTTDSD", //
                                       "DDDDDDDDDSSD", //
                                       "DFFFPFFFDSSD", //
                                       "DFFFPFFFDSPD", //
                                       "DFFFPFFFDPSD", //
                                       "DPPPPPPPDSSD", //
                                       "DFFFPFFFDSSD", //
                                       "DFFFPFFFDSD.", //
                                       "DFFFPFFFDD..", //
                                       "DDDDDDDDD..."};
    const bool tiny = image.width() <= 16;
    const QList<const char *> &rows = tiny ? box16 : box20;
    const QPoint at = tiny ? QPoint(3, 4) : QPoint(4, 4);
    for (int j = 0; j < rows.size(); ++j) {
        for (int i = 0; rows[j][i]; ++i) {
            QRgb c;
            switch (rows[j][i]) {
            case 'D':
                c = qRgb(70, 38, 10);
                break;
            case 'F':
                c = qRgb(176, 112, 52);
                break;
            case 'T':
                c = qRgb(208, 150, 86);
                break;
            case 'S':
                c = qRgb(132, 80, 34);
                break;
            case 'P':
                c = qRgb(236, 214, 160);
                break;
            default:
                continue;
            }
            image.setPixel(at + QPoint(i, j), c);
        }
    }
}

// The window icon on a 40-unit grid: a cardboard box tied with a cross of tape, and in each
// corner an arrow pointing at it.
QImage drawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    if (size <= 20) {
        const int far = size - 1, in = size <= 16 ? 3 : 4;
        pixelArrow(image, {in, in}, 1, 1);
        pixelArrow(image, {far - in, in}, -1, 1);
        pixelArrow(image, {in, far - in}, 1, -1);
        pixelArrow(image, {far - in, far - in}, -1, -1);
        smallBox(image);
        return image;
    }

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double u = size / 40.0;
    auto pt = [u](double x, double y) { return QPointF(x * u, y * u); };
    auto poly = [&](std::initializer_list<QPointF> pts, QColor fill) {
        p.setPen(QPen(QColor(70, 38, 10), std::max(1.0, 1.0 * u), Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        p.setBrush(fill);
        p.drawPolygon(QPolygonF(QList<QPointF>(pts)));
    };

    // Front, top and right faces of the box.
    poly({pt(9, 16), pt(27, 16), pt(27, 32), pt(9, 32)}, QColor(176, 112, 52));
    poly({pt(9, 16), pt(14, 10), pt(32, 10), pt(27, 16)}, QColor(208, 150, 86));
    poly({pt(27, 16), pt(32, 10), pt(32, 26), pt(27, 32)}, QColor(132, 80, 34));
    // The tape: across the front and the top, both ways.
    const QColor tape(236, 214, 160);
    p.setPen(Qt::NoPen);
    p.setBrush(tape);
    p.drawPolygon(QPolygonF({pt(16.5, 16), pt(19.5, 16), pt(19.5, 32), pt(16.5, 32)}));
    p.drawPolygon(QPolygonF({pt(9, 22.5), pt(27, 22.5), pt(27, 25.5), pt(9, 25.5)}));
    p.drawPolygon(QPolygonF({pt(16.5, 16), pt(19.5, 16), pt(24.5, 10), pt(21.5, 10)}));
    p.drawPolygon(QPolygonF({pt(27, 22.5), pt(32, 16.5), pt(32, 19.5), pt(27, 25.5)}));

    // Arrows from the corners, their tips just short of the box.
    arrow(p, pt(9.5, 9.5), 45, u);
    arrow(p, pt(30.5, 9.0), 135, u);
    arrow(p, pt(30.5, 31), 225, u);
    arrow(p, pt(9.5, 31), 315, u);
    p.end();
    return image;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "picgen: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every picture decoded back from its file, enlarged without smoothing, on a checkerboard that
// shows the icon's transparency; the tile twice each way, to show its joins.
QImage previewSheet(const QList<QImage> &pictures, const QList<QImage> &icons, const QImage &tile)
{
    constexpr int zoom = 6;
    QImage sheet(1270, 620, QImage::Format_RGB32);
    sheet.fill(qRgb(90, 90, 110));
    QPainter p(&sheet);
    int x = 10;
    for (const QImage &img : pictures) {
        p.drawImage(QRect(x, 10, img.width() * zoom, img.height() * zoom), img);
        p.drawImage(x, 260, img);
        x += img.width() * zoom + 10;
    }
    x = 10;
    for (const QImage &img : icons) {
        const int z = img.width() <= 20 ? 2 * zoom : zoom;
        const QRect r(x, 300, img.width() * z, img.height() * z);
        for (int cy = 0; cy < r.height(); cy += 8)
            for (int cx = 0; cx < r.width(); cx += 8)
                p.fillRect(r.x() + cx, r.y() + cy, 8, 8,
                           ((cx + cy) / 8) % 2 ? QColor(230, 230, 230) : QColor(170, 170, 170));
        p.drawImage(r, img);
        p.drawImage(x, 560, img);
        x += r.width() + 10;
    }
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
            p.drawImage(1000 + i * tile.width(), 300 + j * tile.height(), tile);
    return sheet;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2 && !(args.size() == 4 && args[2] == QLatin1String("--preview"))) {
        std::fprintf(stderr, "usage: picgen <source tree> [--preview <folder>]\n");
        return 2;
    }
    const QDir root(args[1]);
    const QString layout = root.filePath(QStringLiteral("app/layout"));
    const QString res = root.filePath(QStringLiteral("platform/classlib/res"));
    if (!QFileInfo(layout).isDir()) {
        std::fprintf(stderr, "picgen: %s is not the source tree\n", qPrintable(args[1]));
        return 2;
    }

    struct Picture
    {
        QString path;
        QImage image;
    };
    const QList<Picture> buttons = {
            {layout + QStringLiteral("/find.bmp"), drawFind()},
            {layout + QStringLiteral("/extract.bmp"), drawExtract()},
            {layout + QStringLiteral("/exit.bmp"), drawExit()},
            {layout + QStringLiteral("/reset.bmp"), drawReset()},
            {res + QStringLiteral("/switch_on.bmp"), drawSwitch(true)},
            {res + QStringLiteral("/switch_off.bmp"), drawSwitch(false)},
    };
    bool ok = true;
    for (const Picture &pic : buttons)
        ok &= writeFile(pic.path, os2bmp::writeBitmapFile1(pic.image));
    const QString tilePath = layout + QStringLiteral("/tile.bmp");
    ok &= writeFile(tilePath, os2bmp::writeBitmapFile2(drawTile()));
    const QString iconPath = layout + QStringLiteral("/pakmule.ico");
    ok &= writeFile(
            iconPath,
            os2bmp::writeColorIconFile({drawIcon(16), drawIcon(20), drawIcon(32), drawIcon(40)}));
    // Full-alpha copies for desktops that take PNG icons.
    for (int size : {16, 32, 48}) {
        const QString png
                = QStringLiteral("%1/icons/hicolor/%2x%2/apps/pakmule.png").arg(layout).arg(size);
        QDir().mkpath(QFileInfo(png).absolutePath());
        if (!drawIcon(size).save(png, "PNG")) {
            std::fprintf(stderr, "picgen: cannot write %s\n", qPrintable(png));
            ok = false;
        }
    }
    if (!ok)
        return 1;

    if (args.size() == 4) {
        QList<QImage> pictures;
        for (const Picture &pic : buttons)
            pictures.append(os2bmp::decodeBitmapFile(readFile(pic.path)));
        const QImage sheet = previewSheet(pictures, os2bmp::decodeIconFile(readFile(iconPath)),
                                          os2bmp::decodeBitmapFile(readFile(tilePath)));
        const QString out = QDir(args[3]).filePath(QStringLiteral("preview.png"));
        QDir().mkpath(args[3]);
        if (!sheet.save(out, "PNG")) {
            std::fprintf(stderr, "picgen: cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}

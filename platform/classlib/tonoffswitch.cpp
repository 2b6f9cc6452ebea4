/*
 * A checkable button that paints itself from one of two pictures, chosen by its checked state. The
 * constructor loads both; one that fails to load stays null, and painting then draws a plain
 * rocker in its place. The size hint and the painting both take their positions from placeGlyph,
 * with the same layout and spacing.
 */
#include "platform/classlib/tonoffswitch.h"

#include "platform/classlib/tbitbtn.h"

#include <QFile>
#include <QPainter>
#include <QStyle>

namespace {

// Returns a null pixmap on failure, whether the file does not open or its data throws; paintEvent
// tests for that.
QPixmap loadPicture(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QPixmap();
    try {
        TBitmap b;
        b.LoadFromBitmapFile(f.readAll());
        return b.pixmap();
    } catch (const std::exception &) {
        // An unreadable picture falls back to the drawn switch.
        return QPixmap();
    }
}

// A white rocker in a grey frame; down shows a red mark on its lower half.
void drawPlainSwitch(QPainter &p, const QRect &r, bool down)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(r, QColor(128, 128, 128));
    // The outline of drawRect reaches one pixel past the rectangle's width and height, hence 4 on
    // the far sides: in a 28 by 40 area the rocker is 21 by 33 at (3, 3), its outline ends at
    // column 24 and row 36, and three grey pixels remain on each side.
    const QRect rocker = r.adjusted(3, 3, -4, -4);
    p.fillRect(rocker, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(rocker);
    // For that size mid is 3 + 16 = 19, so the shade covers rows 4 to 18 when down and 20 to 34
    // when up.
    const int mid = rocker.top() + rocker.height() / 2;
    // The pressed half lies in shade.
    const QRect pressed = down
            ? QRect(rocker.left() + 1, rocker.top() + 1, rocker.width() - 1, mid - rocker.top() - 1)
            : QRect(rocker.left() + 1, mid + 1, rocker.width() - 1, rocker.bottom() - mid - 1);
    p.fillRect(pressed, QColor(200, 200, 200));
    if (down) {
        // Here the mark is 7 wide and 5 high at (10, 24); the minimum of 2 keeps it visible on a
        // tiny switch.
        const QRect mark(rocker.left() + rocker.width() / 3, mid + (rocker.bottom() - mid) / 3,
                         qMax(2, rocker.width() / 3), qMax(2, (rocker.bottom() - mid) / 3));
        p.fillRect(mark, QColor(220, 0, 0));
    }
    p.restore();
}

} // namespace

TOnOffSwitch::TOnOffSwitch(QWidget *parent)
    : QAbstractButton(parent), TControl(this), m_layout(blGlyphTop)
{
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    m_on = loadPicture(QStringLiteral(":/classlib/switch_on.bmp"));
    m_off = loadPicture(QStringLiteral(":/classlib/switch_off.bmp"));
    // The click has toggled the switch by the time it is raised.
    connect(this, &QAbstractButton::clicked, this, [this] { emit OnClick(this); });
    resize(sizeHint());
}

void TOnOffSwitch::setButtonLayout(int layout)
{
    // A value outside the four layouts falls back to the glyph on top.
    m_layout = (layout >= blGlyphLeft && layout <= blGlyphBottom) ? layout : blGlyphTop;
    update();
}

void TOnOffSwitch::setSpacing(int spacing)
{
    m_spacing = qMax(0, spacing);
    update();
}

QSize TOnOffSwitch::sizeHint() const
{
    const QSize textSize
            = text().isEmpty() ? QSize() : fontMetrics().size(Qt::TextShowMnemonic, text());
    const TGlyphPlacement place = placeGlyph(QRect(), pictureSize(), textSize, m_layout, m_spacing);
    return place.glyph.united(place.caption).size();
}

void TOnOffSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QPixmap &picture = Down() ? m_on : m_off;
    const QSize size = picture.isNull() ? pictureSize() : picture.size();
    const QSize textSize
            = text().isEmpty() ? QSize() : fontMetrics().size(Qt::TextShowMnemonic, text());
    const TGlyphPlacement place = placeGlyph(rect(), size, textSize, m_layout, m_spacing);
    if (picture.isNull())
        drawPlainSwitch(p, place.glyph, Down());
    else
        p.drawPixmap(place.glyph.topLeft(), picture);
    if (!text().isEmpty())
        style()->drawItemText(&p, place.caption, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                              isEnabled(), text(), QPalette::WindowText);
}

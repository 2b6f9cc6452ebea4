/*
 * Draws a push button whose picture and caption are placed by a layout and a spacing rather than
 * by the style. placeGlyph() does the arithmetic for both sizeHint() and paintEvent(), so the size
 * asked for matches what is drawn. The greyed picture is made when first needed and kept until the
 * picture, the style or the palette changes. The colour of disabled text is worked out from the
 * face the style really paints, and again after a style change.
 */
#include "platform/classlib/tbitbtn.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

// Picture and caption form one block that is centred in the area. With an area of 100x30 at (0,0),
// a 16x16 picture on the left, a 40x13 caption and spacing 4, the block is 60x16 at (20,7), the
// picture starts there and the caption at (40,8). A block larger than the area sticks out on both
// sides.
TGlyphPlacement placeGlyph(const QRect &area, const QSize &glyph, const QSize &caption, int layout,
                           int spacing)
{
    const bool hasGlyph = !glyph.isEmpty();
    const bool hasCaption = !caption.isEmpty();
    const int gap = hasGlyph && hasCaption ? qMax(0, spacing) : 0;
    // A default QSize is -1 by -1, which would shrink the block by a pixel, so a missing part
    // counts as 0 by 0.
    const QSize g = hasGlyph ? glyph : QSize(0, 0);
    const QSize c = hasCaption ? caption : QSize(0, 0);
    const bool vertical = layout == blGlyphTop || layout == blGlyphBottom;
    const QSize block = vertical ? QSize(qMax(g.width(), c.width()), g.height() + gap + c.height())
                                 : QSize(g.width() + gap + c.width(), qMax(g.height(), c.height()));
    // Centred as a whole; odd remainders go to the right and bottom.
    const QPoint origin(area.left() + (area.width() - block.width()) / 2,
                        area.top() + (area.height() - block.height()) / 2);
    TGlyphPlacement p;
    switch (layout) {
    case blGlyphRight:
        p.caption = QRect(origin + QPoint(0, (block.height() - c.height()) / 2), c);
        p.glyph = QRect(origin + QPoint(c.width() + gap, (block.height() - g.height()) / 2), g);
        break;
    case blGlyphTop:
        p.glyph = QRect(origin + QPoint((block.width() - g.width()) / 2, 0), g);
        p.caption = QRect(origin + QPoint((block.width() - c.width()) / 2, g.height() + gap), c);
        break;
    case blGlyphBottom:
        p.caption = QRect(origin + QPoint((block.width() - c.width()) / 2, 0), c);
        p.glyph = QRect(origin + QPoint((block.width() - g.width()) / 2, c.height() + gap), g);
        break;
    case blGlyphLeft:
    default:
        p.glyph = QRect(origin + QPoint(0, (block.height() - g.height()) / 2), g);
        p.caption = QRect(origin + QPoint(g.width() + gap, (block.height() - c.height()) / 2), c);
        break;
    }
    return p;
}

TBitBtn::TBitBtn(QWidget *parent) : QPushButton(parent), TControl(this)
{
    setFocusPolicy(Qt::StrongFocus);
    // Inside a dialog a push button is auto-default unless told otherwise, and Enter would then
    // press it when it has the focus.
    setAutoDefault(false);
    setColor(clButton);
    connect(this, &QPushButton::clicked, this, [this] { emit OnClick(this); });
}

void TBitBtn::setButtonLayout(int layout)
{
    m_layout = (layout >= blGlyphLeft && layout <= blGlyphBottom) ? layout : blGlyphLeft;
    updateGeometry();
    update();
}

void TBitBtn::setSpacing(int spacing)
{
    m_spacing = qMax(0, spacing);
    updateGeometry();
    update();
}

void TBitBtn::setGlyphPixmap(const QPixmap &pixmap)
{
    m_glyph = pixmap;
    // The greyed copy belongs to the old picture; drawnGlyph() makes a new one only when this is
    // null.
    m_disabledGlyph = QPixmap();
    updateGeometry();
    update();
}

void TBitBtn::ReadSCUResource(const QString &name, const QByteArray &data)
{
    if (name == QLatin1String("rnGlyph")) {
        m_glyphBitmap.ReadSCUResource(name, data);
        setGlyphPixmap(m_glyphBitmap.pixmap());
        return;
    }
    TControl::ReadSCUResource(name, data);
}

bool TBitBtn::WriteSCUResource(TResourceWriter &writer)
{
    // The base class writes first, and if it fails the picture is not written.
    return TControl::WriteSCUResource(writer)
            && m_glyphBitmap.WriteSCUResource(writer, QStringLiteral("rnGlyph"));
}

QPixmap TBitBtn::drawnGlyph() const
{
    if (m_glyph.isNull() || isEnabled())
        return m_glyph;
    if (m_disabledGlyph.isNull()) {
        QStyleOption opt;
        opt.initFrom(this);
        m_disabledGlyph = style()->generatedIconPixmap(QIcon::Disabled, m_glyph, &opt);
    }
    return m_disabledGlyph;
}

QSize TBitBtn::sizeHint() const
{
    const QSize textSize
            = text().isEmpty() ? QSize() : fontMetrics().size(Qt::TextShowMnemonic, text());
    // Only the size of the united rectangles counts, so an empty area will do: the negative origin
    // it gives shifts both parts alike.
    const TGlyphPlacement place
            = placeGlyph(QRect(), m_glyph.size(), textSize, m_layout, m_spacing);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    return style()->sizeFromContents(QStyle::CT_PushButton, &opt,
                                     place.glyph.united(place.caption).size(), this);
}

void TBitBtn::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // The style draws the face; picture and caption are placed here, as the layout asks.
    p.drawControl(QStyle::CE_PushButtonBevel, opt);

    // When the button is down or checked, picture and caption move by the style's own shift, so
    // they follow the face.
    QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &opt, this);
    if (opt.state & (QStyle::State_Sunken | QStyle::State_On))
        area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &opt, this),
                       style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &opt, this));
    const QPixmap glyph = drawnGlyph();
    const QSize textSize
            = text().isEmpty() ? QSize() : fontMetrics().size(Qt::TextShowMnemonic, text());
    const TGlyphPlacement place = placeGlyph(area, glyph.size(), textSize, m_layout, m_spacing);
    if (!glyph.isNull())
        p.drawPixmap(place.glyph.topLeft(), glyph);
    if (!text().isEmpty())
        style()->drawItemText(&p, place.caption, Qt::AlignCenter | Qt::TextShowMnemonic, palette(),
                              isEnabled(), text(), QPalette::ButtonText);
}

void TBitBtn::applyColor()
{
    TControl::applyColor();
    QStyleOptionButton opt;
    initStyleOption(&opt);
    opt.state &= ~(QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_MouseOver);
    opt.rect = QRect(0, 0, 40, 24);
    opt.text.clear();
    opt.icon = QIcon();
    QImage face(opt.rect.size(), QImage::Format_ARGB32_Premultiplied);
    // A style may leave corners or translucent parts unpainted, so the image needs a defined
    // ground first.
    face.fill(palette().color(QPalette::Disabled, QPalette::Button));
    {
        // The block ends the painter before the image's pixels are read.
        QPainter p(&face);
        style()->drawControl(QStyle::CE_PushButtonBevel, &opt, &p, this);
    }
    QPalette pal = palette();
    const QColor ground = face.pixelColor(opt.rect.center());
    // Taken from the application's palette, not the button's own, so a repeated call starts from
    // the same colour and not from one already adjusted.
    const QColor text = QApplication::palette().color(QPalette::Disabled, QPalette::ButtonText);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText,
                 readableOn(ground, text, MinDisabledTextContrast));
    // Setting the palette can bring a PaletteChange to changeEvent(), which calls applyColor() for
    // a style change only, so this does not recurse.
    setPalette(pal);
}

void TBitBtn::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        m_disabledGlyph = QPixmap();
    QPushButton::changeEvent(event);
    // Another style draws another face.
    if (event->type() == QEvent::StyleChange)
        applyColor();
}

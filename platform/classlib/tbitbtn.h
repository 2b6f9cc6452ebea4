// A push button with a picture beside its caption.
#pragma once

#include "platform/classlib/tbitmap.h"
#include "platform/classlib/tcontrol.h"

#include <QPixmap>
#include <QPushButton>

// Where a button's picture stands relative to its caption.
enum TButtonLayout { blGlyphLeft = 0, blGlyphRight = 1, blGlyphTop = 2, blGlyphBottom = 3 };

struct TGlyphPlacement
{
    QRect glyph;
    QRect caption;
};

// Centres picture and caption together in `area`, `spacing` pixels apart, the picture on the
// side that `layout` names. An empty picture or caption takes no room and no spacing.
TGlyphPlacement placeGlyph(const QRect &area, const QSize &glyph, const QSize &caption, int layout,
                           int spacing);

class TBitBtn : public QPushButton, public TControl
{
    Q_OBJECT
    PM_CONTROL_PROPERTIES
    Q_PROPERTY(QString Caption READ text WRITE setText)
    Q_PROPERTY(int Layout READ ButtonLayout WRITE setButtonLayout)
    Q_PROPERTY(int Spacing READ Spacing WRITE setSpacing)
public:
    explicit TBitBtn(QWidget *parent = nullptr);

    // Not setLayout(): that is QWidget's layout manager.
    int ButtonLayout() const { return m_layout; }
    void setButtonLayout(int layout);
    int Spacing() const { return m_spacing; }
    void setSpacing(int spacing);

    // The picture as decoded from the layout's "rnGlyph" block; empty without one.
    const TBitmap &Glyph() const { return m_glyphBitmap; }
    // The picture drawn; a program may also set one directly.
    QPixmap glyphPixmap() const { return m_glyph; }
    void setGlyphPixmap(const QPixmap &pixmap);

    void ReadSCUResource(const QString &name, const QByteArray &data) override;
    bool WriteSCUResource(TResourceWriter &writer) override;

    QSize sizeHint() const override;

    // The caption of a disabled button is read on the face the style draws for it, which may
    // be lighter or darker than the button colour.
    void applyColor() override;

signals:
    void OnClick(TObject *sender);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    QPalette::ColorRole colorRole() const override { return QPalette::Button; }

private:
    QPixmap drawnGlyph() const;

    TBitmap m_glyphBitmap;
    QPixmap m_glyph;
    mutable QPixmap m_disabledGlyph;
    int m_layout = blGlyphLeft;
    int m_spacing = 4;
};

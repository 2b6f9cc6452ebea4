// A plain paint area. Without a paint handler it fills itself with its colour.
#pragma once

#include "platform/classlib/tcontrol.h"

class QPainter;

class TPaintBox : public QWidget, public TControl
{
    Q_OBJECT
    PM_CONTROL_PROPERTIES
public:
    explicit TPaintBox(QWidget *parent = nullptr);

signals:
    void OnPaint(TObject *sender);

protected:
    // The redraw reaction: fills with the colour, then raises OnPaint.
    virtual void Redraw(QPainter &painter, const QRect &updateRect);
    void paintEvent(QPaintEvent *event) override;
    QPalette::ColorRole colorRole() const override { return QPalette::NoRole; }
};

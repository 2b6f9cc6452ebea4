// A two-state switch: each click moves it down or back up. It shows the 'on' picture while
// down and the 'off' picture while up, and never takes the focus.
#pragma once

#include "platform/classlib/tbitmap.h"
#include "platform/classlib/tcontrol.h"

#include <QAbstractButton>

class TOnOffSwitch : public QAbstractButton, public TControl
{
    Q_OBJECT
    PM_CONTROL_PROPERTIES
    Q_PROPERTY(bool Down READ Down WRITE setDown)
    Q_PROPERTY(QString Caption READ text WRITE setText)
    Q_PROPERTY(int Layout READ ButtonLayout WRITE setButtonLayout)
    Q_PROPERTY(int Spacing READ Spacing WRITE setSpacing)
public:
    explicit TOnOffSwitch(QWidget *parent = nullptr);

    // The switch's position; setting it raises no click. (Qt's own pressed state stays
    // QAbstractButton's business and is not this.)
    bool Down() const { return isChecked(); }
    void setDown(bool down) { setChecked(down); }

    int ButtonLayout() const { return m_layout; }
    void setButtonLayout(int layout);
    int Spacing() const { return m_spacing; }
    void setSpacing(int spacing);

    // The standard pictures, from the library's resources; empty when they could not be read,
    // and the switch then draws a plain one of the same size.
    const QPixmap &onPicture() const { return m_on; }
    const QPixmap &offPicture() const { return m_off; }
    static constexpr QSize pictureSize() { return QSize(28, 40); }

    QSize sizeHint() const override;

signals:
    void OnClick(TObject *sender);

protected:
    void paintEvent(QPaintEvent *event) override;
    QPalette::ColorRole colorRole() const override { return QPalette::NoRole; }

private:
    QPixmap m_on;
    QPixmap m_off;
    int m_layout;
    int m_spacing = 0;
};

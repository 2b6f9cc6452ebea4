// A status line showing one text.
#pragma once

#include "platform/classlib/tcontrol.h"

class TStatusBar : public QWidget, public TControl
{
    Q_OBJECT
    PM_CONTROL_PROPERTIES
    Q_PROPERTY(QString SimpleText READ SimpleText WRITE setSimpleText)
    Q_PROPERTY(QString Text READ SimpleText WRITE setSimpleText)
public:
    explicit TStatusBar(QWidget *parent = nullptr);

    QString SimpleText() const { return m_text; }
    void setSimpleText(const QString &text);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
};

// A status line showing one text. A text too long for the line is shortened where it hurts
// least: in the middle of the path it ends with, so that the file name stays, and only then
// at the end of what comes before; its hint then holds the whole text.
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

    // The text as the line shows it.
    QString shownText() const { return m_shown; }

    // `text` shortened to `width` pixels in `metrics`, as the line shortens its text.
    static QString shortened(const QString &text, const QFontMetrics &metrics, int width);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QRect textRect() const;
    void refit();

    QString m_text;
    QString m_shown;
};

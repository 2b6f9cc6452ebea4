/*
 * Shows one text on a sunken line, shortened to the width at hand. A new text, a resize and a font
 * change all lead to refit(), which has shortened() fit the whole text into textRect() and keeps
 * the result for paintEvent() to draw. Measuring and drawing must go on using the same rectangle
 * and font.
 */
#include "platform/classlib/tstatusbar.h"

#include "platform/classlib/taccessible.h"

#include <QEvent>
#include <QPainter>
#include <qdrawutil.h>

namespace {

constexpr int frameInset = 2;
constexpr int textIndent = 4;

} // namespace

TStatusBar::TStatusBar(QWidget *parent) : QWidget(parent), TControl(this)
{
    setFocusPolicy(Qt::NoFocus);
    setColor(clDlgWindow);
}

void TStatusBar::setSimpleText(const QString &text)
{
    const QString before = m_text;
    setShownText(m_text, text);
    refit();
    if (m_text != before)
        accessibleTextChanged(this, before, m_text);
}

QString TStatusBar::shortened(const QString &text, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(text) <= width)
        return text;
    // The path: from a "/" that begins a word to the end; its file name: from the last "/".
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A slash inside a word, as in "and/or", starts no path. The first match wins, so a path
        // may itself hold spaces.
        if (text.at(i) == u'/' && (i == 0 || text.at(i - 1) == u' ')) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return metrics.elidedText(text, Qt::ElideRight, width);
    const qsizetype name = text.lastIndexOf(u'/');
    const QString head = text.left(start);
    const QString tail = text.mid(name);
    const int room = width - metrics.horizontalAdvance(head) - metrics.horizontalAdvance(tail);
    const QString ellipsis(QChar(0x2026));
    if (room >= metrics.horizontalAdvance(ellipsis)) {
        const QString dir
                = metrics.elidedText(text.mid(start, name - start), Qt::ElideMiddle, room);
        return head + dir + tail;
    }
    // Not even the name fits beside all that comes before: the end of that goes.
    const int headRoom = width - metrics.horizontalAdvance(ellipsis + tail);
    if (headRoom <= 0)
        return metrics.elidedText(text, Qt::ElideMiddle, width);
    // elidedText() counts its own ellipsis in the width, so the ellipsis taken off for headRoom is
    // added back: with width 200, ellipsis 10 and tail 150, headRoom is 40 and the head may take
    // 50.
    QString cut = metrics.elidedText(head, Qt::ElideRight,
                                     headRoom + metrics.horizontalAdvance(ellipsis));
    if (!cut.endsWith(ellipsis))
        cut += ellipsis;
    return cut + tail;
}

QRect TStatusBar::textRect() const
{
    const QRect panel = rect().adjusted(frameInset, frameInset, -frameInset, -frameInset);
    return panel.adjusted(textIndent, 1, -textIndent, -1);
}

void TStatusBar::refit()
{
    const QString shown = shortened(m_text, fontMetrics(), textRect().width());
    // The whole text is there for whoever rests the pointer on the line.
    setHint(shown == m_text ? QString() : m_text);
    // The hint is set outside this test, because two long texts can shorten to the same line while
    // their hints differ.
    if (shown != m_shown) {
        m_shown = shown;
        update();
    }
}

void TStatusBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    refit();
}

void TStatusBar::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        refit();
}

QSize TStatusBar::sizeHint() const
{
    // A font height of 16 gives 16 + 6 + 4 = 26, of which textRect() leaves 20 for the text.
    return QSize(100, fontMetrics().height() + 2 * (frameInset + 1) + 4);
}

void TStatusBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The background is the widget's own (its colour fills the window role).
    const QRect panel = rect().adjusted(frameInset, frameInset, -frameInset, -frameInset);
    if (panel.width() > 2 && panel.height() > 2)
        qDrawShadePanel(&p, panel, palette(), true, 1);
    p.setPen(palette().color(QPalette::WindowText));
    p.setFont(font());
    p.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_shown);
}

#include "platform/classlib/tlistbox.h"

#include <QEvent>
#include <QScrollBar>
#include <QSet>
#include <QStyledItemDelegate>

#include <algorithm>

// Every entry has the same size: the list's item height, and the width of the widest entry.
// With uniform item sizes the view asks for one size only, so a list of many thousand entries
// lays out at once.
class TListBoxDelegate : public QStyledItemDelegate
{
public:
    explicit TListBoxDelegate(TListBox *list) : QStyledItemDelegate(list), m_list(list) { }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        const QStyle *style = option.widget ? option.widget->style() : m_list->style();
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1;
        // A few pixels spare: the width is the sum of the characters' advances, without kerning.
        return QSize(m_list->m_maxWidth + 2 * margin + 4, m_list->m_itemHeight);
    }

private:
    TListBox *m_list;
};

TListBox::TListBox(QWidget *parent) : QListWidget(parent), TControl(this)
{
    setFocusPolicy(Qt::StrongFocus);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new TListBoxDelegate(this));
    setHorzScroll(false);
    setColor(clWindow);
}

QStringList TListBox::Items() const
{
    QStringList texts;
    texts.reserve(count());
    for (int i = 0; i < count(); ++i)
        texts.append(item(i)->text());
    return texts;
}

void TListBox::setItems(const QStringList &items)
{
    Clear();
    AddMany(items);
}

void TListBox::setSorted(bool on)
{
    if (on == m_sorted)
        return;
    m_sorted = on;
    if (!on || count() < 2)
        return;
    QStringList texts = Items();
    const QString current = currentItem() ? currentItem()->text() : QString();
    const bool hadCurrent = currentItem() != nullptr;
    std::sort(texts.begin(), texts.end(), lessThan);
    const int row = hadCurrent
            ? int(std::lower_bound(texts.begin(), texts.end(), current, lessThan) - texts.begin())
            : -1;
    rebuild(texts, row);
}

void TListBox::setHorzScroll(bool on)
{
    m_horzScroll = on;
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

void TListBox::setItemHeight(int height)
{
    m_itemHeight = qBound(1, height, 1000);
    relayout();
}

void TListBox::indexError(int index) const
{
    throw EError(QStringLiteral("List index out of bounds (%1)").arg(index));
}

QString TListBox::Item(int index) const
{
    if (index < 0 || index >= count())
        indexError(index);
    return item(index)->text();
}

int TListBox::IndexOf(const QString &text) const
{
    if (m_sorted) {
        int lo = 0, hi = count();
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (lessThan(item(mid)->text(), text))
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < count() && item(lo)->text() == text ? lo : -1;
    }
    for (int i = 0; i < count(); ++i) {
        if (item(i)->text() == text)
            return i;
    }
    return -1;
}

int TListBox::Add(const QString &text)
{
    int row = count();
    if (m_sorted) {
        // After every entry not greater, so equal entries keep the order they came in.
        int lo = 0, hi = count();
        while (lo < hi) {
            const int mid = lo + (hi - lo) / 2;
            if (lessThan(text, item(mid)->text()))
                hi = mid;
            else
                lo = mid + 1;
        }
        row = lo;
        if (!m_duplicates && row > 0 && item(row - 1)->text() == text)
            return -1;
    } else if (!m_duplicates && IndexOf(text) >= 0) {
        return -1;
    }
    insertItem(row, text);
    noteAdded(QStringList(text));
    return row;
}

int TListBox::AddMany(const QStringList &texts)
{
    if (texts.isEmpty())
        return 0;
    QStringList incoming;
    if (!m_sorted) {
        if (m_duplicates) {
            incoming = texts;
        } else {
            QSet<QString> seen;
            seen.reserve(count() + texts.size());
            for (int i = 0; i < count(); ++i)
                seen.insert(item(i)->text());
            incoming.reserve(texts.size());
            for (const QString &t : texts) {
                if (!seen.contains(t)) {
                    seen.insert(t);
                    incoming.append(t);
                }
            }
        }
        insertItems(count(), incoming);
        noteAdded(incoming);
        return int(incoming.size());
    }

    incoming = texts;
    std::sort(incoming.begin(), incoming.end(), lessThan);
    if (!m_duplicates)
        incoming.erase(std::unique(incoming.begin(), incoming.end()), incoming.end());

    const int existing = count();
    if (existing == 0 || !lessThan(incoming.first(), item(existing - 1)->text())) {
        // Everything goes after the present entries: one insertion at the end.
        if (!m_duplicates && existing > 0 && incoming.first() == item(existing - 1)->text())
            incoming.removeFirst();
        insertItems(existing, incoming);
        noteAdded(incoming);
        return int(incoming.size());
    }

    // Merge with the present entries, a present entry before an equal new one, and fill the
    // list again in one go: inserting each at its place would move the rest every time.
    const QStringList present = Items();
    const int oldCurrent = currentRow();
    int newCurrent = -1;
    QStringList merged;
    QStringList added;
    merged.reserve(present.size() + incoming.size());
    qsizetype i = 0, j = 0;
    while (i < present.size() || j < incoming.size()) {
        if (j >= incoming.size()
            || (i < present.size() && !lessThan(incoming.at(j), present.at(i)))) {
            if (!m_duplicates && j < incoming.size() && incoming.at(j) == present.at(i))
                ++j;
            if (i == oldCurrent)
                newCurrent = int(merged.size());
            merged.append(present.at(i++));
        } else {
            added.append(incoming.at(j));
            merged.append(incoming.at(j++));
        }
    }
    rebuild(merged, newCurrent);
    noteAdded(added);
    return int(added.size());
}

void TListBox::Delete(int index)
{
    if (index < 0 || index >= count())
        indexError(index);
    QListWidgetItem *gone = takeItem(index);
    const bool widest = textWidth(gone->text()) >= m_maxWidth;
    delete gone;
    if (widest)
        recomputeWidth();
}

void TListBox::Clear()
{
    clear();
    m_maxWidth = 0;
    relayout();
}

void TListBox::rebuild(const QStringList &texts, int currentRow)
{
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    clear();
    insertItems(0, texts);
    if (currentRow >= 0 && currentRow < count())
        setCurrentRow(currentRow);
    setUpdatesEnabled(updates);
}

int TListBox::textWidth(const QString &text) const
{
    // Summing cached advances keeps measuring 100,000 entries cheap; shaping each text would not.
    if (m_advance.empty())
        m_advance.assign(0x10000, -1);
    const QFontMetrics fm = fontMetrics();
    int w = 0;
    for (const QChar c : text) {
        qint16 &a = m_advance[c.unicode()];
        if (a < 0)
            a = qint16(qBound(0, fm.horizontalAdvance(c), 0x7FFF));
        w += a;
    }
    return w;
}

void TListBox::noteAdded(const QStringList &texts)
{
    int widest = m_maxWidth;
    for (const QString &t : texts)
        widest = qMax(widest, textWidth(t));
    if (widest != m_maxWidth) {
        m_maxWidth = widest;
        relayout();
    }
}

void TListBox::recomputeWidth()
{
    int widest = 0;
    for (int i = 0; i < count(); ++i)
        widest = qMax(widest, textWidth(item(i)->text()));
    m_maxWidth = widest;
    relayout();
}

void TListBox::relayout()
{
    // The uniform item size is taken again on the next layout.
    scheduleDelayedItemsLayout();
}

void TListBox::changeEvent(QEvent *event)
{
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_advance.clear();
        recomputeWidth();
    }
}

void TListBox::ReadSCUResource(const QString &name, const QByteArray &data)
{
    if (name == QLatin1String("rnItems")) {
        QStringList lines = QString::fromUtf8(data).split(u'\n');
        for (QString &l : lines) {
            if (l.endsWith(u'\r'))
                l.chop(1);
        }
        // A closing line break ends the last entry; it does not start an empty one.
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        setItems(lines);
        return;
    }
    TControl::ReadSCUResource(name, data);
}

bool TListBox::WriteSCUResource(TResourceWriter &writer)
{
    if (!TControl::WriteSCUResource(writer))
        return false;
    const QStringList texts = Items();
    return writer.writeBlock(QStringLiteral("rnItems"),
                             texts.isEmpty() ? QByteArray() : (texts.join(u'\n') + u'\n').toUtf8());
}

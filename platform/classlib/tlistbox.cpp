#include "platform/classlib/tlistbox.h"

#include <QAbstractListModel>
#include <QEvent>
#include <QScrollBar>
#include <QSet>
#include <QStringView>
#include <QStyledItemDelegate>

#include <algorithm>
#include <vector>

// The entries as the view sees them: the list's texts, one row each.
class TListBoxModel : public QAbstractListModel
{
public:
    explicit TListBoxModel(TListBox *list) : QAbstractListModel(list), m_list(list) { }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(m_list->m_texts.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_list->m_texts.size())
            return QVariant();
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return m_list->m_texts.at(index.row());
        return QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    void beginInsert(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
    void endInsert() { endInsertRows(); }
    void beginRemove(int row) { beginRemoveRows(QModelIndex(), row, row); }
    void endRemove() { endRemoveRows(); }
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }

private:
    TListBox *m_list;
};

namespace {

// The length of the beginning that all texts share.
qsizetype commonPrefix(const QStringList &texts)
{
    if (texts.isEmpty())
        return 0;
    const QStringView first(texts.first());
    qsizetype common = first.size();
    for (const QString &t : texts) {
        if (QStringView(t).startsWith(first.first(common)))
            continue;
        const qsizetype most = std::min(common, t.size());
        qsizetype i = 0;
        while (i < most && t.at(i) == first.at(i))
            ++i;
        common = i;
        if (common == 0)
            break;
    }
    return common;
}

// Sorts texts in the list's order. Texts that share a long beginning, such as the files of one
// folder, are compared from where they first differ; the next eight code units of each are
// packed into two numbers that order as the units do, so that most comparisons neither call
// out nor read the texts themselves.
void sortTexts(QStringList &texts)
{
    const qsizetype n = texts.size();
    if (n < 2)
        return;
    const qsizetype common = commonPrefix(texts);
    struct Key
    {
        quint64 hi, lo;
        qsizetype index;
    };
    std::vector<Key> keys(size_t(n), Key {});
    bool sorted = true;
    for (qsizetype k = 0; k < n; ++k) {
        const QStringView t = QStringView(texts.at(k)).sliced(common);
        quint64 units[2] = {0, 0};
        for (qsizetype u = 0; u < 8 && u < t.size(); ++u)
            units[u / 4] |= quint64(t.at(u).unicode()) << (48 - 16 * (u % 4));
        keys[size_t(k)] = {units[0], units[1], k};
    }
    // Equal keys leave the rest to the texts, beyond the common part: shorter ones, and those
    // holding U+0000 in their first eight units, cannot be told apart by the key alone.
    const auto less = [&texts, common](const Key &a, const Key &b) {
        if (a.hi != b.hi)
            return a.hi < b.hi;
        if (a.lo != b.lo)
            return a.lo < b.lo;
        return QStringView(texts.at(a.index)).sliced(common)
                < QStringView(texts.at(b.index)).sliced(common);
    };
    for (qsizetype k = 1; k < n && sorted; ++k)
        sorted = !less(keys[size_t(k)], keys[size_t(k - 1)]);
    if (sorted)
        return;
    std::sort(keys.begin(), keys.end(), less);
    QStringList out;
    out.reserve(n);
    for (const Key &key : keys)
        out.append(std::move(texts[key.index]));
    texts = std::move(out);
}

} // namespace

// Every entry has the same size: the row height, and the width of the widest entry.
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
        return QSize(m_list->m_maxWidth + 2 * margin + 4, m_list->rowHeight());
    }

private:
    TListBox *m_list;
};

TListBox::TListBox(QWidget *parent)
    : QListView(parent), TControl(this), m_model(new TListBoxModel(this))
{
    setModel(m_model);
    setFocusPolicy(Qt::StrongFocus);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setItemDelegate(new TListBoxDelegate(this));
    setHorzScroll(false);
    setColor(clWindow);
}

QStringList TListBox::Items() const
{
    return m_texts;
}

void TListBox::setItems(const QStringList &items)
{
    Clear();
    AddMany(items);
}

int TListBox::currentRow() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void TListBox::setCurrentRow(int row)
{
    setCurrentIndex(m_model->index(row, 0));
}

void TListBox::setSorted(bool on)
{
    if (on == m_sorted)
        return;
    m_sorted = on;
    if (!on || Count() < 2)
        return;
    QStringList texts = m_texts;
    const int oldCurrent = currentRow();
    const QString current = oldCurrent >= 0 ? m_texts.at(oldCurrent) : QString();
    sortTexts(texts);
    const int row = oldCurrent >= 0
            ? int(std::lower_bound(texts.begin(), texts.end(), current, lessThan) - texts.begin())
            : -1;
    rebuild(std::move(texts), row);
}

void TListBox::setHorzScroll(bool on)
{
    m_horzScroll = on;
    setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

int TListBox::rowHeight() const
{
    // A larger font than the design's would clip its descenders in the designed height.
    return qMax(m_itemHeight, fontMetrics().height() + 2);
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
    if (index < 0 || index >= Count())
        indexError(index);
    return m_texts.at(index);
}

int TListBox::sortedPlace(const QString &text, bool after) const
{
    const auto at = after ? std::upper_bound(m_texts.begin(), m_texts.end(), text, lessThan)
                          : std::lower_bound(m_texts.begin(), m_texts.end(), text, lessThan);
    return int(at - m_texts.begin());
}

int TListBox::IndexOf(const QString &text) const
{
    if (m_sorted) {
        const int row = sortedPlace(text, false);
        return row < Count() && m_texts.at(row) == text ? row : -1;
    }
    return int(m_texts.indexOf(text));
}

int TListBox::Add(const QString &text)
{
    int row = Count();
    if (m_sorted) {
        // After every entry not greater, so equal entries keep the order they came in.
        row = sortedPlace(text, true);
        if (!m_duplicates && row > 0 && m_texts.at(row - 1) == text)
            return -1;
    } else if (!m_duplicates && m_texts.contains(text)) {
        return -1;
    }
    insertAt(row, QStringList(text));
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
            QSet<QString> seen(m_texts.begin(), m_texts.end());
            seen.reserve(m_texts.size() + texts.size());
            incoming.reserve(texts.size());
            for (const QString &t : texts) {
                if (!seen.contains(t)) {
                    seen.insert(t);
                    incoming.append(t);
                }
            }
        }
        insertAt(Count(), incoming);
        return int(incoming.size());
    }

    incoming = texts;
    sortTexts(incoming);
    if (!m_duplicates)
        incoming.erase(std::unique(incoming.begin(), incoming.end()), incoming.end());

    const int existing = Count();
    if (existing == 0 || !lessThan(incoming.first(), m_texts.last())) {
        // Everything goes after the present entries: one insertion at the end.
        if (!m_duplicates && existing > 0 && incoming.first() == m_texts.last())
            incoming.removeFirst();
        insertAt(existing, incoming);
        return int(incoming.size());
    }

    // Merge with the present entries, a present entry before an equal new one, and fill the
    // list again in one go: inserting each at its place would move the rest every time.
    const QStringList &present = m_texts;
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
    rebuild(std::move(merged), newCurrent);
    noteAdded(added);
    return int(added.size());
}

void TListBox::Delete(int index)
{
    if (index < 0 || index >= Count())
        indexError(index);
    const bool widest = textWidth(m_texts.at(index)) >= m_maxWidth;
    m_model->beginRemove(index);
    m_texts.removeAt(index);
    m_model->endRemove();
    if (widest)
        recomputeWidth();
}

void TListBox::Clear()
{
    m_model->beginReset();
    m_texts.clear();
    m_model->endReset();
    m_maxWidth = 0;
    relayout();
}

void TListBox::insertAt(int row, const QStringList &texts)
{
    if (texts.isEmpty())
        return;
    m_model->beginInsert(row, row + int(texts.size()) - 1);
    if (row == Count() && m_texts.isEmpty())
        m_texts = texts;
    else if (row == Count())
        m_texts.append(texts);
    else
        for (qsizetype k = 0; k < texts.size(); ++k)
            m_texts.insert(row + k, texts.at(k));
    m_model->endInsert();
    noteAdded(texts);
}

void TListBox::rebuild(QStringList texts, int currentRow)
{
    m_model->beginReset();
    m_texts = std::move(texts);
    m_model->endReset();
    if (currentRow >= 0 && currentRow < Count())
        setCurrentRow(currentRow);
}

int TListBox::textWidth(QStringView text) const
{
    // Summing cached advances keeps measuring 100,000 entries cheap; shaping each text would not.
    if (m_advance.empty())
        m_advance.assign(0x10000, -1);
    const qint16 *advance = m_advance.data();
    int w = 0;
    for (const QChar c : text) {
        qint16 a = advance[c.unicode()];
        if (a < 0) {
            a = qint16(qBound(0, fontMetrics().horizontalAdvance(c), 0x7FFF));
            m_advance[c.unicode()] = a;
        }
        w += a;
    }
    return w;
}

int TListBox::widestOf(const QStringList &texts) const
{
    if (texts.isEmpty())
        return 0;
    // Texts alike at the start, as the files of one folder are, share the width of that part.
    const QStringView first(texts.first()), last(texts.last());
    qsizetype common = 0;
    while (common < first.size() && common < last.size() && first.at(common) == last.at(common))
        ++common;
    const QStringView prefix = first.first(common);
    const int prefixWidth = textWidth(prefix);
    int widest = 0;
    for (const QString &t : texts) {
        const QStringView v(t);
        const int w
                = v.startsWith(prefix) ? prefixWidth + textWidth(v.sliced(common)) : textWidth(v);
        widest = qMax(widest, w);
    }
    return widest;
}

void TListBox::noteAdded(const QStringList &texts)
{
    const int widest = qMax(m_maxWidth, widestOf(texts));
    if (widest != m_maxWidth) {
        m_maxWidth = widest;
        relayout();
    }
}

void TListBox::recomputeWidth()
{
    m_maxWidth = widestOf(m_texts);
    relayout();
}

void TListBox::relayout()
{
    // The uniform item size is taken again on the next layout.
    scheduleDelayedItemsLayout();
}

void TListBox::changeEvent(QEvent *event)
{
    QListView::changeEvent(event);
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
    const QStringList &texts = m_texts;
    return writer.writeBlock(QStringLiteral("rnItems"),
                             texts.isEmpty() ? QByteArray() : (texts.join(u'\n') + u'\n').toUtf8());
}

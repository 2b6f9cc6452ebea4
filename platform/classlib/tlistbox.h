// A list of text entries, optionally kept in ascending order and free of duplicates.
#pragma once

#include "platform/classlib/tcontrol.h"

#include <QListView>
#include <QStringList>

#include <vector>

class TListBoxModel;

// A view of a model of its own that holds the texts in one list: no item object per entry, so
// many thousand entries are added, sorted and dropped at about the cost of the texts alone.
class TListBox : public QListView, public TControl
{
    Q_OBJECT
    PM_CONTROL_PROPERTIES
    Q_PROPERTY(QStringList Items READ Items WRITE setItems)
    Q_PROPERTY(bool Sorted READ Sorted WRITE setSorted)
    Q_PROPERTY(bool Duplicates READ Duplicates WRITE setDuplicates)
    Q_PROPERTY(bool HorzScroll READ HorzScroll WRITE setHorzScroll)
    Q_PROPERTY(int ItemHeight READ ItemHeight WRITE setItemHeight)
    Q_PROPERTY(int ItemIndex READ currentRow WRITE setCurrentRow)
public:
    explicit TListBox(QWidget *parent = nullptr);

    // The order of a sorted list: plain code-unit comparison of the texts, letter case
    // included ("B" before "a"). Entries with equal texts are identical, so the order is stable.
    static bool lessThan(const QString &a, const QString &b) { return a < b; }

    QStringList Items() const;
    // Replaces every entry; the new ones follow the sorting and duplicate rules.
    void setItems(const QStringList &items);

    // On: every entry stands in ascending order; turning it on sorts the present entries.
    bool Sorted() const { return m_sorted; }
    void setSorted(bool on);
    // Off: an entry whose text equals one already listed (letter case included) is not added.
    // Turning it off leaves entries already listed as they are.
    bool Duplicates() const { return m_duplicates; }
    void setDuplicates(bool on) { m_duplicates = on; }
    bool HorzScroll() const { return m_horzScroll; }
    void setHorzScroll(bool on);
    int ItemHeight() const { return m_itemHeight; }
    void setItemHeight(int height);
    // The height each row is drawn with: the item height, or more where the font needs it.
    int rowHeight() const;

    int Count() const { return int(m_texts.size()); }
    // The entry with the keyboard focus; -1 when there is none.
    int currentRow() const;
    void setCurrentRow(int row);
    // Throws EError for an index outside the list.
    QString Item(int index) const;
    // -1 when there is no such entry.
    int IndexOf(const QString &text) const;
    // Returns the new entry's index, or -1 when the duplicate rule refused it.
    int Add(const QString &text);
    // Adds many entries at once under the same rules as Add; returns how many were added.
    int AddMany(const QStringList &texts);
    // Throws EError for an index outside the list.
    void Delete(int index);
    void Clear();

    // "rnItems": the entries as one text, one per line.
    void ReadSCUResource(const QString &name, const QByteArray &data) override;
    bool WriteSCUResource(TResourceWriter &writer) override;

    // The width, in pixels, that the widest entry needs; decides the horizontal scroll range.
    int contentWidth() const { return m_maxWidth; }

protected:
    void changeEvent(QEvent *event) override;
    QPalette::ColorRole colorRole() const override { return QPalette::Base; }

private:
    friend class TListBoxDelegate;
    friend class TListBoxModel;

    [[noreturn]] void indexError(int index) const;
    int textWidth(QStringView text) const;
    int widestOf(const QStringList &texts) const;
    void noteAdded(const QStringList &texts);
    void recomputeWidth();
    void relayout();
    void rebuild(QStringList texts, int currentRow);
    void insertAt(int row, const QStringList &texts);
    // The first index at which `text` could go in the sorted entries: before the first entry not
    // less than it, or (`after`) after the last entry not greater.
    int sortedPlace(const QString &text, bool after) const;

    TListBoxModel *m_model;
    QStringList m_texts;

    bool m_sorted = false;
    bool m_duplicates = true;
    bool m_horzScroll = false;
    int m_itemHeight = 16;
    int m_maxWidth = 0;
    // Advance of each UTF-16 code unit in the current font, filled as met; -1 unknown.
    mutable std::vector<qint16> m_advance;
};

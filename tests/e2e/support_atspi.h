// What a screen reader gets of the program: its accessibility tree read over AT-SPI, from an
// accessibility bus of the desktop's own (Desktop::startAccessibility), by python3-pyatspi.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <optional>

namespace e2e {

// One object of the tree.
struct AccessibleNode
{
    int parent = -1; // its index in the tree; -1 for the application
    QString role; // as AT-SPI names it: "push button", "combo box", "table cell", ...
    QString name;
    QString description;
    QStringList states; // "showing", "visible", "enabled", "sensitive", "focused", ...
    QRect rect; // on the screen; empty where it has none
    // What it shows: its value interface's current value, its text interface's text; none
    // where it has no such interface.
    std::optional<double> value;
    std::optional<QString> text;
    QList<int> children;

    bool has(const QString &state) const { return states.contains(state); }
    // A part of the screen as shown now: a hidden object is no more than data.
    bool shown() const { return has(QStringLiteral("showing")) && has(QStringLiteral("visible")); }
};

// One announcement of a change: the event's type ("object:property-change:accessible-value",
// "object:text-changed:insert", ...), the object's role and name, and for a text the text
// inserted or deleted.
struct AccessibleEvent
{
    QString type;
    QString role;
    QString name;
    QString text;
};

class AccessibleTree
{
public:
    QList<AccessibleNode> nodes;

    bool isEmpty() const { return nodes.isEmpty(); }
    const AccessibleNode &at(int i) const { return nodes.at(i); }
    // The objects of that role (and name, when given) below `from` (-1: the whole tree).
    QList<int> find(const QString &role, const QString &name = QString(), int from = -1) const;
    // The first of them, -1 when none.
    int first(const QString &role, const QString &name = QString(), int from = -1) const;
    bool below(int node, int ancestor) const;
    // The rows of a table or tree, each its cells' names, taken from its cells in order
    // (`columns` cells a row, after its column headers).
    QList<QStringList> rows(int table, int columns) const;
    // The cell of a row whose first cell is `name`, in `column`; -1 when none.
    int cell(int table, int columns, const QString &name, int column) const;
    // One line per object, indented, for a failure's message.
    QString dump() const;
};

} // namespace e2e

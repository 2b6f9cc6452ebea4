#!/usr/bin/python3
"""Writes the accessibility tree of the program with the given process id into a JSON file, as
AT-SPI gives it to a screen reader: a list of its objects in the order a walk from the
application meets them, each with its parent's index (-1 for the application), role, name,
description, states, place on the screen, value and text (each null when it has none).

    atspi_tree.py PID OUT.json

Exits 1 when no application of that process is on the bus (yet)."""
import json
import sys

import pyatspi

# A large folder's list has a cell per name and column; the tests' folders are small.
MOST_CHILDREN = 2000
DEEPEST = 40


def walk(acc, parent, nodes, depth):
    index = len(nodes)
    node = {"parent": parent, "role": "", "name": "", "description": "", "states": [],
            "rect": None, "value": None, "text": None}
    nodes.append(node)
    try:
        node["role"] = acc.getRoleName()
        node["name"] = acc.name or ""
        node["description"] = acc.description or ""
        node["states"] = sorted(pyatspi.stateToString(s) for s in acc.getState().getStates())
        count = acc.childCount
    except Exception as error:  # an object gone while it is read
        node["error"] = str(error)
        return
    try:
        e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        node["rect"] = [e.x, e.y, e.width, e.height]
    except Exception:
        pass
    # What it shows, where it has a value or a text to read.
    try:
        node["value"] = acc.queryValue().currentValue
    except Exception:
        pass
    try:
        text = acc.queryText()
        node["text"] = text.getText(0, text.characterCount)
    except Exception:
        pass
    if depth >= DEEPEST:
        return
    for i in range(min(count, MOST_CHILDREN)):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            walk(child, index, nodes, depth + 1)


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    nodes = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                walk(app, -1, nodes, 0)
        except Exception:
            continue
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        json.dump(nodes, out)
    return 0 if nodes else 1


if __name__ == "__main__":
    sys.exit(main())

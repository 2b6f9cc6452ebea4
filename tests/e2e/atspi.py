#!/usr/bin/env python3
"""What a screen reader reads of a program, through the accessibility bus (AT-SPI).

    atspi.py tree APP     every object of the application APP, one JSON object a line: its
                          depth, role, name, description, value (null without a value
                          interface), text (null without a text interface) and states
    atspi.py watch APP    then, until ended, what it announces: one JSON object a line with the
                          event's type, the object's role and name, and the text inserted or
                          deleted or the value the object has when the event is read; first a
                          line {"ready": true} once it listens

Waits up to 20 s for APP to appear on the bus; exits 2 when it does not.
"""
import json
import sys
import time

import pyatspi


def find_app(name):
    end = time.monotonic() + 20
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.1)
    return None


def value_of(acc):
    try:
        return acc.queryValue().currentValue
    except NotImplementedError:
        return None


def text_of(acc):
    try:
        t = acc.queryText()
    except NotImplementedError:
        return None
    return t.getText(0, t.characterCount)


def describe(acc):
    return {
        "role": acc.getRoleName(),
        "name": acc.name,
        "description": acc.description,
        "value": value_of(acc),
        "text": text_of(acc),
        "states": sorted(pyatspi.stateToString(s) for s in acc.getState().getStates()),
    }


def say(record):
    print(json.dumps(record), flush=True)


def tree(acc, depth=0):
    record = describe(acc)
    record["depth"] = depth
    say(record)
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            tree(child, depth + 1)


def watch(name):
    def heard(event):
        try:
            if event.host_application.name != name:
                return
            source = event.source
            record = {"event": event.type, "role": source.getRoleName(), "name": source.name}
            if event.type.startswith("object:text-changed"):
                record["text"] = event.any_data  # what was inserted or deleted
            else:
                record["value"] = value_of(source)  # as it is when the event is read
        except Exception as e:  # the object may be gone by now
            print("unreadable %s: %s" % (event.type, e), file=sys.stderr, flush=True)
            return
        say(record)

    for kind in ("object:property-change:accessible-value", "object:text-changed"):
        pyatspi.Registry.registerEventListener(heard, kind)
    say({"ready": True})
    pyatspi.Registry.start()


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("tree", "watch"):
        print(__doc__, file=sys.stderr)
        return 1
    app = find_app(sys.argv[2])
    if app is None:
        print("no application %r on the accessibility bus" % sys.argv[2], file=sys.stderr)
        return 2
    if sys.argv[1] == "tree":
        tree(app)
    else:
        watch(sys.argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main())

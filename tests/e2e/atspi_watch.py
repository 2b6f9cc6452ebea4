#!/usr/bin/python3
"""Prints what the program with the given process id announces to a screen reader over AT-SPI,
until it is ended: one JSON object a line, the event's type, the object's role and name, and
for a text the text inserted or deleted; first a line {"ready": true} once it listens.

    atspi_watch.py PID
"""
import json
import sys

import pyatspi


def main():
    pid = int(sys.argv[1])

    def heard(event):
        try:
            if event.host_application.get_process_id() != pid:
                return
            source = event.source
            record = {"event": event.type, "role": source.getRoleName(), "name": source.name}
            if event.type.startswith("object:text-changed"):
                record["text"] = event.any_data
        except Exception as error:  # an object gone by the time its event is read
            print("unreadable %s: %s" % (event.type, error), file=sys.stderr, flush=True)
            return
        print(json.dumps(record), flush=True)

    for kind in ("object:property-change:accessible-value", "object:text-changed"):
        pyatspi.Registry.registerEventListener(heard, kind)
    print(json.dumps({"ready": True}), flush=True)
    pyatspi.Registry.start()
    return 0


if __name__ == "__main__":
    sys.exit(main())

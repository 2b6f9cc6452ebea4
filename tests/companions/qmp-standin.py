#!/usr/bin/env python3
# Stand-ins for a machine's QMP monitor that misbehave as no QEMU here can be made to, each
# serving its address until it is killed:
#
#   qmp-standin.py silent  ADDRESS   takes every client and never reads or says anything
#   qmp-standin.py trickle ADDRESS   says its greeting one byte a second, and nothing more
#   qmp-standin.py pretty  ADDRESS   a monitor with one floppy drive that answers everything in
#                                    JSON spread over many lines, each message in small pieces
#                                    a few milliseconds apart
#
# ADDRESS is a Unix socket's path, or tcp:HOST:PORT (HOST an IPv4 or IPv6 address). It prints
# "ready" once it listens.
import json
import os
import socket
import sys
import threading
import time

mode, address = sys.argv[1], sys.argv[2]

if address.startswith("tcp:"):
    host, port = address[4:].rsplit(":", 1)
    host = host.strip("[]")
    listener = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((host, int(port)))
else:
    if os.path.exists(address):
        os.unlink(address)
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(address)
listener.listen(8)
print("ready", flush=True)

GREETING = {"QMP": {"version": {"qemu": {"micro": 0, "minor": 2, "major": 7}, "package": ""},
                    "capabilities": ["oob"]}}
held = {"file": ""}
lock = threading.Lock()
clients = []


def pieces(conn, message):
    # Pretty-printed with CR LF line ends, as QEMU writes it, and cut into pieces of 7 bytes.
    text = json.dumps(message, indent=4).replace("\n", "\r\n").encode() + b"\r\n"
    for at in range(0, len(text), 7):
        conn.sendall(text[at:at + 7])
        time.sleep(0.001)


def answer(command):
    execute = command.get("execute")
    arguments = command.get("arguments", {})
    with lock:
        if execute == "qmp_capabilities":
            result = {}
        elif execute == "query-block":
            drive = {"device": "fd0", "qdev": "fdd0", "removable": True, "locked": False,
                     "type": "unknown"}
            if held["file"]:
                drive["inserted"] = {"file": held["file"], "ro": True, "drv": "raw",
                                     "image": {"filename": held["file"], "format": "raw"}}
            result = [drive]
        elif execute == "query-cpus-fast":
            result = [{"cpu-index": 0, "thread-id": os.getpid(), "target": "x86_64"}]
        elif execute == "qom-get":
            result = {"type": "floppy", "unit": 0, "drive-type": "144"}.get(arguments.get("property"))
        elif execute == "eject":
            held["file"] = ""
            result = {}
        elif execute == "blockdev-change-medium":
            held["file"] = arguments.get("filename", "")
            result = {}
        else:
            return {"error": {"class": "CommandNotFound",
                              "desc": "The command %s has not been found" % execute}}
    return {"return": result}


def serve(conn):
    if mode == "silent":
        return
    if mode == "trickle":
        for byte in json.dumps(GREETING).encode():
            conn.sendall(bytes([byte]))
            time.sleep(1)
        return
    pieces(conn, GREETING)
    buffer = b""
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            conn.close()
            return
        buffer += chunk
        while b"\n" in buffer:
            line, buffer = buffer.split(b"\n", 1)
            if not line.strip():
                continue
            command = json.loads(line)
            reply = answer(command)
            if "id" in command:
                reply["id"] = command["id"]
            pieces(conn, reply)


while True:
    conn, _ = listener.accept()
    # Kept, so that a silent client's connection stays open.
    clients.append(conn)
    threading.Thread(target=serve, args=(conn,), daemon=True).start()

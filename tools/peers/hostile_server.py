#!/usr/bin/env python3
"""A WebSocket server on raw sockets that misbehaves on purpose, for the
game's link tests.

    hostile_server.py SCENARIO

Listens on 127.0.0.1 with a port the system picks, prints that port as its
first line on standard output, then plays SCENARIO on every connection until
it is ended (the tests end it by process id). Every loop is bounded in bytes
and time, and it only ever talks to loopback.
"""

import base64
import hashlib
import socket
import struct
import sys
import threading
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
HOLD_SECONDS = 60          # how long a connection is kept when the scenario is done
FLOOD_LIMIT = 16 << 20     # bytes a flood sends at most


def accept_value(key):
    return base64.b64encode(hashlib.sha1(key + GUID).digest())


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data and len(data) < 65536:
        chunk = conn.recv(4096)
        if not chunk:
            break
        data += chunk
    return data


def key_of(request):
    for line in request.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            return value.strip()
    return b""


def reply_101(accept):
    return (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")


def frame(opcode, payload, fin=True):
    """A server frame (unmasked)."""
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n <= 125:
        head += bytes([n])
    elif n <= 65535:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


def read_client_frame(conn):
    """Skips one client frame (the hello); False when the stream ended."""
    def exact(n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data
    head = exact(2)
    if head is None:
        return False
    n = head[1] & 0x7F
    if n == 126:
        n = struct.unpack(">H", exact(2))[0]
    elif n == 127:
        n = struct.unpack(">Q", exact(8))[0]
    if head[1] & 0x80:
        n += 4
    return exact(n) is not None


def hold(conn):
    """Keeps the connection until the client ends it or time runs out."""
    conn.settimeout(HOLD_SECONDS)
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def flood(conn, first, chunk):
    """Sends `first`, then `chunk` again and again until the client goes."""
    sent = 0
    try:
        conn.sendall(first)
        while sent < FLOOD_LIMIT:
            conn.sendall(chunk)
            sent += len(chunk)
    except OSError:
        pass


def upgraded(conn, request, extra=b""):
    conn.sendall(reply_101(accept_value(key_of(request))) + extra)
    read_client_frame(conn)


def play(name, conn, request):
    if name == "refuse_403":
        conn.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
    elif name == "wrong_accept":
        conn.sendall(reply_101(accept_value(b"dGhlIHNhbXBsZSBub25jZQ==")))
    elif name == "huge_header":
        pad = b"X-Pad: " + b"a" * 90 + b"\r\n"
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\n" + pad * 180)
    elif name == "silent":
        pass
    elif name == "frame_in_reply":
        conn.sendall(reply_101(accept_value(key_of(request))) + frame(1, b'{"t":"in_reply"}'))
    elif name == "oversized_flood":
        upgraded(conn, request)
        flood(conn, bytes([0x81, 127]) + struct.pack(">Q", 4194305), b"\0" * 65536)
    elif name == "fragment_flood":
        upgraded(conn, request)
        part = b"x" * 65536
        flood(conn, frame(1, part, fin=False), frame(0, part, fin=False))
    elif name == "bad_utf8":
        upgraded(conn, request, frame(1, b'\xff\xfe{"t":\xc3('))
    elif name == "close_code":
        upgraded(conn, request, frame(8, struct.pack(">H", 1000) + b"bye"))
    elif name == "close_no_code":
        upgraded(conn, request, frame(8, b""))
    elif name == "drip":
        upgraded(conn, request)
        for b in frame(1, b'{"t":"drip"}'):
            conn.sendall(bytes([b]))
            time.sleep(0.02)
    elif name == "reset":
        upgraded(conn, request)
        conn.sendall(frame(1, b"x" * 100)[:40])
        time.sleep(0.05)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()
        return
    else:
        print("unknown scenario", name, file=sys.stderr)
        return
    hold(conn)


def serve(name, conn):
    with conn:
        try:
            request = read_request(conn)
            play(name, conn, request)
        except OSError:
            pass


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    name = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(name, conn), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())

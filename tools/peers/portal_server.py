#!/usr/bin/env python3
"""A release portal on Python's http.server, for the updater and launcher
tests.

    portal_server.py ROOT [--mode MODE] [--only PREFIX] [--delay S]
                          [--size BYTES] [--unannounced] [--to URL]

Serves, from the fixture folder ROOT:
    /api/releases      ROOT/releases.json
    /api/news          ROOT/news.json
    /api/store         ROOT/store.json
    /downloads/<Name>  ROOT/downloads/<Name>   (a plain file name only)

Listens on 127.0.0.1 on a port the system picks, prints that port as its
first line on standard output and serves until it is ended (the tests end
it by process id).

MODE changes the answer to requests whose path begins with PREFIX (default
"/"): "ok" (the default), "404" (every such request is not found), "slow"
(the answer waits S seconds, default 30), "cut" (the body stops half-way
although its full length was announced, then the connection closes),
"huge" (a made-up answer of about BYTES bytes, default 300 MB, streamed as it
is made: for /api/releases a list of that many valid old releases, for
/api/news one item whose one line is that long, for /api/store one offer
whose blurb is, and for /downloads/ that many bytes of a package that is not
the one listed), "drip" (the file's length is announced, then its bytes go
out one a second), "redirect" (a 302 answer sending the client to URL). A
made-up answer carries no Content-Length and ends by closing the
connection, so its length is known only at the end; with --unannounced the
files are served that way too.

After each answer the portal appends "PATH BYTES" to ROOT/sent.log: the
bytes of the body it got out before the client stopped reading or it ended.
Each request, as it arrives, adds its path as a line of ROOT/requests.log.
"""

import argparse
import http.server
import os
import re
import socketserver
import sys
import time

ROUTES = {
    "/api/releases": "releases.json",
    "/api/news": "news.json",
    "/api/store": "store.json",
}
PLAIN_NAME = re.compile(r"^[A-Za-z0-9_][A-Za-z0-9._-]*$")


class Portal(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    opts = None

    def log_message(self, fmt, *args):
        sys.stderr.write("portal: " + (fmt % args) + "\n")

    def file_for(self, path):
        if path in ROUTES:
            return os.path.join(self.opts.root, ROUTES[path])
        if path.startswith("/downloads/"):
            name = path[len("/downloads/"):]
            if PLAIN_NAME.match(name):
                return os.path.join(self.opts.root, "downloads", name)
        return None

    def not_found(self):
        body = b"not found\n"
        self.send_response(404)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def record(self, path, sent):
        with open(os.path.join(self.opts.root, "sent.log"), "a") as f:
            f.write("%s %d\n" % (path, sent))

    def send_body(self, path, chunks, length):
        """Sends the chunks with their announced length (or none, closing
        the connection at the end); records how much got out."""
        self.send_response(200)
        self.send_header("Content-Type", "application/json" if path.startswith("/api/") else "application/zip")
        if length is not None and not self.opts.unannounced:
            self.send_header("Content-Length", str(length))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        sent = 0
        try:
            for chunk in chunks:
                self.wfile.write(chunk)
                sent += len(chunk)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        finally:
            self.record(path, sent)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        with open(os.path.join(self.opts.root, "requests.log"), "a") as f:
            f.write(path + "\n")
        mode = self.opts.mode if path.startswith(self.opts.only) else "ok"
        if mode == "404":
            return self.not_found()
        if mode == "slow":
            time.sleep(self.opts.delay)
        if mode == "redirect":
            self.send_response(302)
            self.send_header("Location", self.opts.to)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if mode == "huge":
            chunks = huge_body(path, self.opts.size)
            if chunks is None:
                return self.not_found()
            return self.send_body(path, chunks, None)
        name = self.file_for(path)
        if name is None or not os.path.isfile(name):
            return self.not_found()
        with open(name, "rb") as f:
            body = f.read()
        if mode == "drip":
            return self.send_body(path, drip(body), len(body))
        if mode == "cut":
            self.send_response(200)
            self.send_header("Content-Type", "application/json" if path.startswith("/api/") else "application/zip")
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.send_body(path, [body], len(body))


CHUNK = 1 << 16


def drip(body):
    """The body a byte a second."""
    for i in range(len(body)):
        if i:
            time.sleep(1)
        yield body[i:i + 1]


def repeated(head, unit, tail, size):
    """head, then unit again and again until about size bytes, then tail,
    made a chunk at a time."""
    yield head
    per = max(1, CHUNK // len(unit))
    block = unit * per
    left = max(0, size - len(head) - len(tail))
    while left > 0:
        yield block
        left -= len(block)
    yield tail


def release_units():
    n = 0
    while True:
        n += 1
        yield ('{"Name":"qiv-talvor-v0.1.%d.zip","Version":"v0.1.%d","Platform":"linux-x86_64",'
               '"Size":1048576,"SHA256":"%s"},' % (n, n, "0" * 64)).encode()


def huge_body(path, size):
    """The made-up answer of about size bytes for path, as chunks; None for
    a path that has none."""
    if path == "/api/releases":
        def releases():
            yield b"["
            sent = 1
            batch = []
            for unit in release_units():
                batch.append(unit)
                sent += len(unit)
                if len(batch) == 500 or sent >= size:
                    yield b"".join(batch)
                    batch = []
                if sent >= size:
                    break
            yield b'{"Name":"last.zip","Version":"v0.0.1","Platform":"linux-x86_64","Size":1,"SHA256":"00"}]'
        return releases()
    if path == "/api/news":
        return repeated(b'[{"kind":"note","title":"A very long line","lines":["', b"word ", b'"]}]', size)
    if path == "/api/store":
        return repeated(b'[{"name":"Long","price":"1 EUR","url":"/store","blurb":"', b"word ", b'"}]', size)
    if path.startswith("/downloads/") and PLAIN_NAME.match(path[len("/downloads/"):]):
        return repeated(b"PK\x03\x04", b"\0" * CHUNK, b"", size)
    return None


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("--mode", choices=["ok", "404", "slow", "cut", "huge", "drip", "redirect"], default="ok")
    p.add_argument("--only", default="/")
    p.add_argument("--delay", type=float, default=30.0)
    p.add_argument("--size", type=int, default=300 * 1000 * 1000)
    p.add_argument("--unannounced", action="store_true")
    p.add_argument("--to", default="file:///etc/passwd")
    opts = p.parse_args()
    Portal.opts = opts
    server = Server(("127.0.0.1", 0), Portal)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

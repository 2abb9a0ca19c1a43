#!/usr/bin/env python3
"""A release portal on Python's http.server, for the updater and launcher
tests.

    portal_server.py ROOT [--port N] [--mode MODE] [--only PREFIX] [--delay S]

Serves, from the fixture folder ROOT:
    /api/releases      ROOT/releases.json
    /api/news          ROOT/news.json
    /api/store         ROOT/store.json
    /downloads/<Name>  ROOT/downloads/<Name>   (a plain file name only)

Listens on 127.0.0.1 (port N, or one the system picks when N is 0 or not
given), prints the port as its first line on standard output and serves
until it is ended (the tests end it by process id).

MODE changes the answer to requests whose path begins with PREFIX (default
"/"): "ok" (the default), "404" (every such request is not found), "slow"
(the answer waits S seconds, default 30), "cut" (the body stops half-way
although its full length was announced, then the connection closes).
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

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        mode = self.opts.mode if path.startswith(self.opts.only) else "ok"
        if mode == "404":
            return self.not_found()
        if mode == "slow":
            time.sleep(self.opts.delay)
        name = self.file_for(path)
        if name is None or not os.path.isfile(name):
            return self.not_found()
        with open(name, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json" if path.startswith("/api/") else "application/zip")
        self.send_header("Content-Length", str(len(body)))
        if mode == "cut":
            self.send_header("Connection", "close")
        self.end_headers()
        if mode == "cut":
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    p = argparse.ArgumentParser()
    p.add_argument("root")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--mode", choices=["ok", "404", "slow", "cut"], default="ok")
    p.add_argument("--only", default="/")
    p.add_argument("--delay", type=float, default=30.0)
    opts = p.parse_args()
    Portal.opts = opts
    server = Server(("127.0.0.1", opts.port), Portal)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

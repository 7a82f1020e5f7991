#!/usr/bin/python3
"""A loopback HTTP peer for the download tests, on http.server: plain files from a folder
(as python3 -m http.server serves them) and a few misbehaving paths.

usage: http_peer.py PORT FOLDER"""
import http.server
import os
import sys
import time

port, folder = int(sys.argv[1]), sys.argv[2]


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/cut":  # announces 100000 bytes, sends half, closes
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"c" * 50000)
            self.wfile.flush()
            self.close_connection = True
            return
        if self.path == "/stall":  # a few bytes, then nothing
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"s" * 10)
            self.wfile.flush()
            time.sleep(20)
            return
        if self.path == "/endless":  # no length: the body runs past any cap
            self.send_response(200)
            self.end_headers()
            try:
                for _ in range(4096):
                    self.wfile.write(b"e" * 65536)
            except OSError:
                pass
            self.close_connection = True
            return
        if self.path.startswith("/redirect-to-file"):
            self.send_response(302)
            self.send_header("Location", "file:///etc/hostname")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path.startswith("/redirect-to-big"):
            self.send_response(301)
            self.send_header("Location", "/big.tle")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()

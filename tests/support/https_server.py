#!/usr/bin/python3
"""A small HTTPS server on loopback for the tests of the update check.

Serves the files of --root. Paths with a special first segment:
  /status/<code>            answers with that status
  /redirect/<path>          302 to https://127.0.0.1:<port>/<path>
  /redirect-http/<path>     302 to http://127.0.0.1:<port>/<path>
  /chunked/<path>           the file without a Content-Length (chunked transfer)
Every request path is appended to --log, one per line, before it is answered.
The chosen port is written to --port-file once the server listens. The server ends by itself when
the process that started it is gone, and after --lifetime seconds at the latest.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time


def make_handler(root, log_path):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def do_GET(self):
            with open(log_path, "a") as log:
                log.write(self.path + "\n")
            parts = self.path.lstrip("/").split("/", 1)
            head, rest = parts[0], parts[1] if len(parts) > 1 else ""
            port = self.server.server_address[1]
            if head == "status":
                self.send_response(int(rest))
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif head in ("redirect", "redirect-http"):
                scheme = "https" if head == "redirect" else "http"
                self.send_response(302)
                self.send_header("Location", f"{scheme}://127.0.0.1:{port}/{rest}")
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif head == "chunked":
                self.serve_file(rest, chunked=True)
            else:
                self.serve_file(self.path.lstrip("/"), chunked=False)

        def serve_file(self, name, chunked):
            path = os.path.join(root, name)
            if "?" in name or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            size = os.path.getsize(path)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            try:
                with open(path, "rb") as f:
                    while True:
                        block = f.read(1 << 16)
                        if not block:
                            break
                        if chunked:
                            self.wfile.write(b"%x\r\n" % len(block) + block + b"\r\n")
                        else:
                            self.wfile.write(block)
                    if chunked:
                        self.wfile.write(b"0\r\n\r\n")
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass  # the client stopped reading (a body over its cap)

    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()

    parent = os.getppid()
    deadline = time.monotonic() + args.lifetime

    def watch():
        while os.getppid() == parent and time.monotonic() < deadline:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(args.root, args.log))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""An RFC 3161 time-stamping server on loopback, answered by `openssl ts -reply` with the
throwaway authority that signing-pki.sh made in PKI_DIR, for as long as COMMAND runs: COMMAND's
arguments get the server's URL in place of @TSA@. Exits with COMMAND's status.

    tsa.py PKI_DIR COMMAND [ARGUMENT...]
"""
import http.server
import os
import subprocess
import sys
import tempfile
import threading

pki, *command = sys.argv[1:]


class TimeStamps(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if length > 64 * 1024:  # a request holds a digest and a few fields
            self.send_error(413)
            return
        with tempfile.TemporaryDirectory() as work:
            query = os.path.join(work, "query.tsq")
            reply = os.path.join(work, "reply.tsr")
            with open(query, "wb") as file:
                file.write(self.rfile.read(length))
            made = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf",
                                   "-queryfile", query, "-out", reply], cwd=pki,
                                  capture_output=True)
            if made.returncode != 0:
                sys.stderr.write(made.stderr.decode(errors="replace"))
                self.send_error(500)
                return
            with open(reply, "rb") as file:
                body = file.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), TimeStamps)
threading.Thread(target=server.serve_forever, daemon=True).start()
url = f"http://127.0.0.1:{server.server_address[1]}/"
# Straight to loopback, whatever proxy the environment names.
env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
status = subprocess.run([arg.replace("@TSA@", url) for arg in command], env=env).returncode
server.shutdown()
sys.exit(status)

#!/usr/bin/env python3
"""Local update service for the tests: HTTPS on 127.0.0.1 with a test CA of its own, scriptable
replies and a record of every request, driven through a plain-HTTP control endpoint.

Listeners (all on 127.0.0.1, ports chosen free at start):
  service     HTTPS, certificate of the trusted test CA for 127.0.0.1 and localhost
  untrusted   HTTPS, the same names, issued by a second CA that nobody trusts
  mismatched  HTTPS, issued by the trusted CA, but for another host name only
  control     plain HTTP, JSON API:
      GET    /health     {"status": "ok"}
      GET    /config     the ports and the CA certificate's path
      POST   /replies    script a reply (see Reply below); {"id": n}
      DELETE /replies    forget every scripted reply
      GET    /requests   {"requests": [{server, method, path, query, headers, body, bodyBase64, serviceMs}, ...]}
                         serviceMs: from the request line's arrival to the last byte of the reply handed to
                         the connection (null while the reply is still going out)
      DELETE /requests   forget the recorded requests
      POST   /reset      both of the above, and release stalled replies

Without a scripted reply the service answers GET /api/v1/package-config/current from
--packages/package-config.json (else []), GET /api/v1/packages/<id>/<version> from
--packages/packages/<id>/<version>.json (else 404 with an error body), POST /api/v1/track with 200,
and any other GET from the file below --files (streamed from disk, so archives of any size cost
no memory); "${SERVICE_BASE}" in the JSON files becomes the service's own https address.

The ports are written as shell assignments to --ports-file once every listener is bound.
Standard library only; the certificates are made with the openssl command.
"""

import argparse
import base64
import http.server
import json
import os
import pathlib
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

SERVICE_BASE_TOKEN = "${SERVICE_BASE}"
DEFAULT_STALL_SECONDS = 600
FILE_PIECE_BYTES = 1 << 20


class Certificates:
    """A trusted CA with its server and mismatched certificates, and an untrusted CA with its own."""

    def __init__(self, directory):
        self.directory = pathlib.Path(directory).resolve()
        self.directory.mkdir(parents=True, exist_ok=True)

    def path(self, name):
        return self.directory / name

    def ensure(self):
        names = ["ca.pem", "server.pem", "server.key", "mismatched.pem", "mismatched.key",
                 "untrusted-ca.pem", "untrusted.pem", "untrusted.key"]
        if all(self.path(n).exists() for n in names) and self._valid_for_a_day(names):
            return
        self._make_ca("ca", "Fenwix Test Root CA")
        self._make_ca("untrusted-ca", "Fenwix Untrusted Test CA")
        names_here = "DNS:127.0.0.1,IP:127.0.0.1,DNS:localhost"
        self._make_leaf("server", "ca", "127.0.0.1", names_here)
        self._make_leaf("mismatched", "ca", "wrong.host.invalid", "DNS:wrong.host.invalid")
        self._make_leaf("untrusted", "untrusted-ca", "127.0.0.1", names_here)

    def _valid_for_a_day(self, names):
        return all(self._openssl("x509", "-checkend", "86400", "-noout", "-in", str(self.path(n)), check=False) == 0
                   for n in names if n.endswith(".pem"))

    def _openssl(self, *arguments, check=True):
        result = subprocess.run(["openssl", *arguments], cwd=self.directory, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if check and result.returncode != 0:
            raise RuntimeError("openssl " + " ".join(arguments) + " failed: " + result.stderr)
        return result.returncode

    def _write_extensions(self, name, lines):
        path = self.path(name + ".ext")
        path.write_text("\n".join(lines) + "\n")
        return str(path)

    def _make_ca(self, name, common_name):
        extensions = self._write_extensions(name, [
            "[v3]",
            "basicConstraints = critical, CA:TRUE",
            "keyUsage = critical, keyCertSign, cRLSign",
            "subjectKeyIdentifier = hash",
        ])
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "365",
                      "-subj", "/CN=" + common_name, "-keyout", name + ".key", "-out", name + ".pem",
                      "-config", extensions, "-extensions", "v3")

    def _make_leaf(self, name, ca, common_name, alternative_names):
        extensions = self._write_extensions(name, [
            "basicConstraints = critical, CA:FALSE",
            "keyUsage = critical, digitalSignature, keyEncipherment",
            "extendedKeyUsage = serverAuth",
            "subjectAltName = " + alternative_names,
            "authorityKeyIdentifier = keyid",
        ])
        self._openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-sha256", "-subj", "/CN=" + common_name,
                      "-keyout", name + ".key", "-out", name + ".csr")
        self._openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                      "-CAcreateserial", "-sha256", "-days", "365", "-extfile", extensions, "-out", name + ".pem")

    def context(self, name):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        # Wine's Schannel speaks TLS 1.2 at most.
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.maximum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(str(self.path(name + ".pem")), str(self.path(name + ".key")))
        return context


class Reply:
    """One scripted reply, from the control API's JSON:
    path (required, exact raw path without query), method (optional; any when missing),
    status (200), reason (the standard phrase when missing; "" sends none), headers ({name: value} or
    [[name, value], ...]), body (text) or bodyBase64, delayMs (before the headers), chunked (false),
    stallAfterBytes (send that many body bytes, then hang until released), stallSeconds (600),
    cutAfterBytes (send that many body bytes, then close the connection), trickleIntervalMs (send
    the body trickleBytes (1) at a time, pausing that long after each piece), times (how often it
    answers; for ever when missing)."""

    def __init__(self, document):
        if not isinstance(document, dict) or not isinstance(document.get("path"), str):
            raise ValueError("a reply needs a \"path\"")
        self.path = document["path"]
        self.method = document.get("method")
        self.status = int(document.get("status", 200))
        self.reason = document.get("reason")
        self.headers = normalize_headers(document.get("headers", []))
        if "bodyBase64" in document:
            self.body = base64.b64decode(document["bodyBase64"])
        else:
            self.body = str(document.get("body", "")).encode("utf-8")
        self.delay_seconds = float(document.get("delayMs", 0)) / 1000
        self.chunked = bool(document.get("chunked", False))
        self.stall_after = optional_int(document.get("stallAfterBytes"))
        self.stall_seconds = float(document.get("stallSeconds", DEFAULT_STALL_SECONDS))
        self.cut_after = optional_int(document.get("cutAfterBytes"))
        self.trickle_seconds = float(document.get("trickleIntervalMs", 0)) / 1000
        self.trickle_bytes = max(1, int(document.get("trickleBytes", 1)))
        self.times = optional_int(document.get("times"))
        self.file = None

    @classmethod
    def from_file(cls, path, headers):
        """The file's bytes as the body, read from disk while they are sent."""
        reply = cls({"path": "", "headers": headers})
        reply.file = path
        return reply

    def matches(self, method, path):
        return self.path == path and (self.method is None or self.method.upper() == method.upper())


def optional_int(value):
    return None if value is None else int(value)


def normalize_headers(headers):
    if isinstance(headers, dict):
        return [(str(k), str(v)) for k, v in headers.items()]
    return [(str(k), str(v)) for k, v in headers]


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.replies = []
        self.requests = []
        self.released = threading.Event()
        self.next_id = 1

    def add_reply(self, reply):
        with self.lock:
            self.replies.append(reply)
            self.next_id += 1
            return self.next_id - 1

    def take_reply(self, method, path):
        with self.lock:
            for reply in self.replies:
                if reply.matches(method, path):
                    if reply.times is not None:
                        reply.times -= 1
                        if reply.times <= 0:
                            self.replies.remove(reply)
                    return reply
        return None

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)

    def recorded(self):
        with self.lock:
            return list(self.requests)

    def clear_replies(self):
        with self.lock:
            self.replies.clear()

    def clear_requests(self):
        with self.lock:
            self.requests.clear()

    def release_stalls(self):
        with self.lock:
            released, self.released = self.released, threading.Event()
        released.set()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, handler, name, settings, context=None):
        super().__init__(("127.0.0.1", 0), handler)
        self.name = name
        self.settings = settings
        if context is not None:
            # The handshake then runs in the request's thread, so a stuck client blocks nobody else.
            self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    @property
    def port(self):
        return self.server_address[1]

    def handle_error(self, request, client_address):
        # Clients that reject the certificate or give up on a stalled reply end up here.
        pass


class QuietHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 300
    # A reply's head and body may go out in separate writes (files, trickled bodies); without
    # TCP_NODELAY a small write after the first waits for the client's delayed acknowledgement
    # (about 40 ms a reply).
    disable_nagle_algorithm = True

    def log_message(self, format, *args):
        self.server.settings.log("%s %s" % (self.server.name, format % args))

    def read_body(self):
        self.acknowledge_now()
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            return self.read_chunked_body()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def read_chunked_body(self):
        body = b""
        while True:
            size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
            if size == 0:
                while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                return body
            body += self.rfile.read(size)
            self.rfile.readline()

    def acknowledge_now(self):
        # A client may hold its body back until the head it sent is acknowledged (its own Nagle
        # algorithm), which our delayed acknowledgement answers only after about 40 ms: acknowledge at
        # once, before waiting for the body.
        if hasattr(socket, "TCP_QUICKACK"):
            try:
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
            except OSError:
                pass

    def write_reply(self, status, reason, headers, body):
        self.wfile.write(head_bytes(status, reason, headers) + body)
        self.wfile.flush()

    def write_head(self, status, reason, headers):
        self.wfile.write(head_bytes(status, reason, headers))

    def write_json(self, status, document, extra_headers=()):
        body = json.dumps(document).encode("utf-8")
        self.write_reply(status, standard_reason(status), [
            ("Content-Type", "application/json; charset=utf-8"), ("Content-Length", str(len(body))),
            *extra_headers], body)


def head_bytes(status, reason, headers):
    lines = ["HTTP/1.1 %d %s\r\n" % (status, reason)] + ["%s: %s\r\n" % header for header in headers]
    return ("".join(lines) + "\r\n").encode("latin-1")


def standard_reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return ""


class ServiceHandler(QuietHandler):
    def handle_one_request(self):
        try:
            super().handle_one_request()
        except (ssl.SSLError, ConnectionError, OSError):
            self.close_connection = True

    def __getattr__(self, name):
        # Every method (GET, POST, PUT, DELETE, HEAD...) takes the same road.
        if name.startswith("do_"):
            return self.answer
        raise AttributeError(name)

    def parse_request(self):
        # Called as soon as the request line is in: the service's time starts here.
        self.arrived = time.monotonic()
        return super().parse_request()

    def answer(self):
        split = urllib.parse.urlsplit(self.path)
        path, query = split.path, split.query
        body = self.read_body()
        entry = {
            "server": self.server.name,
            "method": self.command,
            "path": path,
            "query": query,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("utf-8", errors="replace"),
            "bodyBase64": base64.b64encode(body).decode("ascii"),
            "serviceMs": None,
        }
        self.server.settings.state.record(entry)
        reply = self.server.settings.state.take_reply(self.command, path)
        if reply is None:
            reply = self.server.settings.default_reply(self.command, path)
        if reply.file is not None:
            self.send_file(reply)
        else:
            self.send_scripted(reply)
        entry["serviceMs"] = round((time.monotonic() - self.arrived) * 1000, 3)

    def send_file(self, reply):
        size = reply.file.stat().st_size
        self.write_head(200, standard_reason(200), reply.headers + [("Content-Length", str(size))])
        if self.command != "HEAD":
            with open(reply.file, "rb") as source:
                while piece := source.read(FILE_PIECE_BYTES):
                    self.wfile.write(piece)
        self.wfile.flush()

    def send_scripted(self, reply):
        released = self.server.settings.state.released
        if reply.delay_seconds > 0 and released.wait(reply.delay_seconds):
            self.close_connection = True
            return
        wire_body = chunk(reply.body) if reply.chunked else reply.body
        names = {name.lower() for name, _ in reply.headers}
        headers = list(reply.headers)
        if reply.chunked and "transfer-encoding" not in names:
            headers.append(("Transfer-Encoding", "chunked"))
        elif not reply.chunked and "content-length" not in names:
            headers.append(("Content-Length", str(len(reply.body))))
        reason = standard_reason(reply.status) if reply.reason is None else reply.reason
        cut = reply.stall_after if reply.stall_after is not None else reply.cut_after
        sent = wire_body if cut is None or self.command == "HEAD" else wire_body[:cut]
        if self.command == "HEAD":
            sent = b""
        if reply.trickle_seconds > 0:
            self.write_head(reply.status, reason, headers)
            self.trickle(sent, reply, released)
        else:
            self.write_reply(reply.status, reason, headers, sent)
        if reply.stall_after is not None:
            released.wait(reply.stall_seconds)
            self.close_connection = True
        elif reply.cut_after is not None:
            self.close_connection = True

    def trickle(self, body, reply, released):
        for start in range(0, len(body), reply.trickle_bytes):
            self.wfile.write(body[start:start + reply.trickle_bytes])
            self.wfile.flush()
            if released.wait(reply.trickle_seconds):
                self.close_connection = True
                return


def chunk(body, size=4096):
    pieces = [b"%x\r\n%s\r\n" % (len(body[i:i + size]), body[i:i + size]) for i in range(0, len(body), size)]
    return b"".join(pieces) + b"0\r\n\r\n"


class ControlHandler(QuietHandler):
    def do_GET(self):
        settings = self.server.settings
        if self.path == "/health":
            self.write_json(200, {"status": "ok"})
        elif self.path == "/config":
            self.write_json(200, settings.description())
        elif self.path == "/requests":
            self.write_json(200, {"requests": settings.state.recorded()})
        else:
            self.write_json(404, {"error": "unknown control path " + self.path})

    def do_POST(self):
        state = self.server.settings.state
        body = self.read_body()
        if self.path == "/replies":
            try:
                reply = Reply(json.loads(body.decode("utf-8")))
            except (ValueError, TypeError, KeyError) as error:
                self.write_json(400, {"error": str(error)})
                return
            self.write_json(200, {"id": state.add_reply(reply)})
        elif self.path == "/reset":
            state.clear_replies()
            state.clear_requests()
            state.release_stalls()
            self.write_json(200, {"status": "ok"})
        else:
            self.write_json(404, {"error": "unknown control path " + self.path})

    def do_DELETE(self):
        state = self.server.settings.state
        if self.path == "/replies":
            state.clear_replies()
        elif self.path == "/requests":
            state.clear_requests()
        else:
            self.write_json(404, {"error": "unknown control path " + self.path})
            return
        self.write_json(200, {"status": "ok"})


class Settings:
    def __init__(self, arguments, certificates):
        self.state = State()
        self.packages = pathlib.Path(arguments.packages) if arguments.packages else None
        self.files = pathlib.Path(arguments.files) if arguments.files else None
        self.certificates = certificates
        self.ports = {}
        self.log_path = pathlib.Path(arguments.state_dir) / "server.log"
        self.log_lock = threading.Lock()

    def log(self, line):
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(time.strftime("%H:%M:%S ") + line + "\n")

    def service_base(self):
        return "https://127.0.0.1:%d" % self.ports["service"]

    def description(self):
        return {"ports": self.ports, "caCertificate": str(self.certificates.path("ca.pem")),
                "serviceBase": self.service_base()}

    def default_reply(self, method, path):
        """Answers of a service with no scripted reply: the package configuration and download
        information from --packages, telemetry accepted, other GETs served from --files."""
        if method == "GET" and path == "/api/v1/package-config/current":
            return self.json_file_reply(self.packages_file("package-config.json"), default=b"[]")
        if method == "GET" and path.startswith("/api/v1/packages/"):
            segments = path[len("/api/v1/packages/"):].split("/")
            if len(segments) == 2:
                package_id, version = (urllib.parse.unquote(s) for s in segments)
                found = self.packages_file("packages", package_id, version + ".json")
                if found is not None and found.is_file():
                    return self.json_file_reply(found)
            return json_reply(404, {"errorCode": 404, "message": "No such package"})
        if method == "POST" and path == "/api/v1/track":
            return Reply({"path": path, "status": 200})
        if method in ("GET", "HEAD"):
            found = inside(self.files, urllib.parse.unquote(path).lstrip("/"))
            if found is not None and found.is_file():
                return Reply.from_file(found, [("Content-Type", "application/octet-stream")])
        return json_reply(404, {"message": "Nothing at " + path})

    def packages_file(self, *parts):
        return inside(self.packages, "/".join(parts))

    def json_file_reply(self, path, default=None):
        if path is None or not path.is_file():
            if default is None:
                return json_reply(404, {"message": "Not found"})
            body = default
        else:
            body = path.read_bytes().replace(SERVICE_BASE_TOKEN.encode(), self.service_base().encode())
        return Reply({"path": "", "bodyBase64": base64.b64encode(body).decode("ascii"),
                      "headers": [["Content-Type", "application/json; charset=utf-8"]]})


def json_reply(status, document):
    return Reply({"path": "", "status": status, "body": json.dumps(document),
                  "headers": [["Content-Type", "application/json; charset=utf-8"]]})


def inside(root, relative):
    """The file below root that a relative path names; None when there is no root or it escapes it."""
    if root is None:
        return None
    base = root.resolve()
    candidate = (base / relative).resolve()
    return candidate if candidate == base or base in candidate.parents else None


def exit_with_parent(parent):
    # The test script's trap stops the service; this covers a script killed outright.
    while os.getppid() == parent:
        time.sleep(1)
    os._exit(0)


def write_ports_file(path, settings):
    lines = ["FENWIX_TEST_SERVICE_PORT=%d" % settings.ports["service"],
             "FENWIX_TEST_UNTRUSTED_PORT=%d" % settings.ports["untrusted"],
             "FENWIX_TEST_MISMATCHED_PORT=%d" % settings.ports["mismatched"],
             "FENWIX_TEST_CONTROL_PORT=%d" % settings.ports["control"],
             "FENWIX_TEST_CA_CERTIFICATE='%s'" % settings.certificates.path("ca.pem")]
    temporary = pathlib.Path(str(path) + ".tmp")
    temporary.write_text("\n".join(lines) + "\n")
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--state-dir", required=True, help="certificates and the log live here")
    parser.add_argument("--ports-file", help="written with the ports as shell assignments once listening")
    parser.add_argument("--packages", help="folder with package-config.json and packages/<id>/<version>.json")
    parser.add_argument("--files", help="folder whose files are served for any other GET path")
    arguments = parser.parse_args()

    certificates = Certificates(pathlib.Path(arguments.state_dir) / "certificates")
    certificates.ensure()
    settings = Settings(arguments, certificates)
    servers = {
        "service": Server(ServiceHandler, "service", settings, certificates.context("server")),
        "untrusted": Server(ServiceHandler, "untrusted", settings, certificates.context("untrusted")),
        "mismatched": Server(ServiceHandler, "mismatched", settings, certificates.context("mismatched")),
        "control": Server(ControlHandler, "control", settings),
    }
    settings.ports = {name: server.port for name, server in servers.items()}
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    if arguments.ports_file:
        write_ports_file(arguments.ports_file, settings)
    settings.log("listening: %s" % json.dumps(settings.ports))
    print(json.dumps(settings.description()), flush=True)
    exit_with_parent(os.getppid())


if __name__ == "__main__":
    sys.exit(main())

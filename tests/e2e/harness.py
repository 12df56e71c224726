"""Drives the real ferrowyn client in a pseudo-terminal against a real ferrowyn-server.

The client's screen is rebuilt from its output by a terminal emulator (pyte), so tests read
what a player would see; the raw output is kept too, for the texts printed on the normal
screen around play mode.
"""
import http.client
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time

import pexpect
import pyte

ANSI = re.compile(r"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[=>]")


def strip_ansi(text):
    return ANSI.sub("", text)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificate(folder):
    """A self-signed certificate for localhost and 127.0.0.1 that is also the CA to trust."""
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
         "-addext", "basicConstraints=critical,CA:TRUE"],
        check=True, capture_output=True)
    return cert, key


class Server:
    """A ferrowyn-server on a free loopback port with its own data folder."""

    def __init__(self, exe, folder, cert, key, port=None):
        self.exe, self.folder, self.cert, self.key = exe, folder, cert, key
        self.port = port or free_port()
        self.releases = os.path.join(folder, "releases")
        os.makedirs(self.releases, exist_ok=True)
        self.process = None
        self.log_path = os.path.join(folder, "server.log")

    @property
    def base(self):
        return f"https://127.0.0.1:{self.port}"

    def start(self):
        self.log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [self.exe, "--listen", f"127.0.0.1:{self.port}", "--cert", self.cert, "--key", self.key,
             "--data", self.folder, "--releases", self.releases],
            stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("ferrowyn-server exited: " + open(self.log_path).read())
            try:
                if self.request("GET", "/healthz")[0] == 200:
                    return self
            except OSError:
                pass
            time.sleep(0.05)
        raise RuntimeError("ferrowyn-server did not answer")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def request(self, method, path, body=None, token=None):
        context = ssl.create_default_context(cafile=self.cert)
        connection = http.client.HTTPSConnection("127.0.0.1", self.port, context=context, timeout=10)
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = "Bearer " + token
        connection.request(method, path, body=body, headers=headers)
        reply = connection.getresponse()
        return reply.status, reply.read().decode()


class Game:
    """The client in a 100x30 pseudo-terminal."""

    COLUMNS, ROWS = 100, 30

    def __init__(self, exe, home, server_base, ca_file, args=(), extra_env=None):
        env = {k: v for k, v in os.environ.items() if k not in ("APPDATA", "NO_COLOR")}
        env.update({"HOME": home, "TERM": "xterm-256color", "LANG": "C.UTF-8",
                    "FERROWYN_TEST_SERVER_BASE": server_base, "FERROWYN_TEST_CA_FILE": ca_file})
        env.update(extra_env or {})
        self.screen = pyte.Screen(self.COLUMNS, self.ROWS)
        self.stream = pyte.Stream(self.screen)
        self.raw = ""
        self.child = pexpect.spawn(exe, list(args), env=env, encoding="utf-8", codec_errors="replace",
                                   dimensions=(self.ROWS, self.COLUMNS), timeout=None)

    def _pump(self, timeout):
        try:
            data = self.child.read_nonblocking(65536, timeout=timeout)
        except pexpect.TIMEOUT:
            return False
        except pexpect.EOF:
            return None
        self.raw += data
        self.stream.feed(data)
        return True

    def text(self):
        return strip_ansi(self.raw)

    def display(self):
        return "\n".join(line.rstrip() for line in self.screen.display)

    def wait_for(self, needle, timeout=15, on_screen=False):
        deadline = time.monotonic() + timeout
        while True:
            haystack = self.display() if on_screen else self.text()
            if needle in haystack:
                return haystack
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{needle!r} not seen within {timeout}s; got:\n{haystack[-3000:]}")
            if self._pump(min(left, 0.2)) is None:
                haystack = self.display() if on_screen else self.text()
                if needle in haystack:
                    return haystack
                raise AssertionError(f"{needle!r} not seen before exit; got:\n{haystack[-3000:]}")

    def first_frame(self, timeout=15):
        """What the first frame of play wrote: from entering the alternate screen to the
        clear-below that ends a frame, once all of it has arrived."""
        deadline = time.monotonic() + timeout
        while True:
            after = self.raw.split("\x1b[?1049h", 1)
            if len(after) == 2 and "\x1b[J" in after[1]:
                return strip_ansi(after[1].split("\x1b[J", 1)[0])
            if time.monotonic() > deadline or self._pump(0.2) is None:
                raise AssertionError("no complete first frame; got:\n" + self.text()[-3000:])

    def send(self, keys):
        self.child.send(keys)

    def wait_exit(self, timeout=20):
        deadline = time.monotonic() + timeout
        while self._pump(0.2) is not None:
            if time.monotonic() > deadline:
                raise AssertionError("the game did not end; output:\n" + self.text()[-3000:])
        self.child.close()
        return self.child.exitstatus if self.child.exitstatus is not None else 128 + self.child.signalstatus

    def kill(self):
        if self.child.isalive():
            self.child.terminate(force=True)


def data_folder(home):
    return os.path.join(home, ".local", "share", "ferrowyn")
